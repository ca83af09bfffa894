// Enumerators a filter and a pin hand out: snapshots taken when they are made.
#pragma once

#include <vector>

#include "platform/com/Unknown.h"
#include "platform/dshow/Interfaces.h"

class CEnumMediaTypes final : public CUnknown, public IEnumMediaTypes {
public:
    explicit CEnumMediaTypes(std::vector<CMediaType> types);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

    HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
    HRESULT Skip(ULONG count) override;
    HRESULT Reset() override;

    // A new enumerator over types with one reference, or E_OUTOFMEMORY.
    static HRESULT Create(std::vector<CMediaType> types, IEnumMediaTypes** out);

private:
    std::vector<CMediaType> m_types;
    std::size_t m_position = 0;
};

class CEnumPins final : public CUnknown, public IEnumPins {
public:
    // Takes a reference on every pin for the life of the enumerator.
    explicit CEnumPins(std::vector<IPin*> pins);
    ~CEnumPins() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

    HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override;
    HRESULT Skip(ULONG count) override;
    HRESULT Reset() override;

    static HRESULT Create(std::vector<IPin*> pins, IEnumPins** out);

private:
    std::vector<IPin*> m_pins;
    std::size_t m_position = 0;
};
