/*
 * Lets a caller walk a fixed list of media types or pins, a few entries at a time. Create moves
 * the list into a new object and hands it out through an interface query; Next, Skip and Reset
 * then only move m_position, which stays between 0 and the size of the list. Media types go out as
 * new copies, pins as the same objects with a reference added for the caller.
 */
#include "platform/dshow/Enumerators.h"

#include <new>
#include <utility>

CEnumMediaTypes::CEnumMediaTypes(std::vector<CMediaType> types)
    : CUnknown("CEnumMediaTypes", nullptr), m_types(std::move(types)) {}

HRESULT CEnumMediaTypes::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IEnumMediaTypes) return GetInterface(static_cast<IEnumMediaTypes*>(this), out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
    if (types == nullptr) return E_POINTER;
    ULONG given = 0;
    while (given < count && m_position < m_types.size()) {
        AM_MEDIA_TYPE* copy = CreateMediaType(&m_types[m_position]);
        // The position advances only after a successful copy, so a type that could not be copied
        // is offered again by the next call.
        if (copy == nullptr) break;
        types[given++] = copy;
        ++m_position;
    }
    if (fetched != nullptr) *fetched = given;
    // With three types, position 2 and count 2, one type is given and the result is S_FALSE. A
    // count of 0 gives S_OK.
    return given == count ? S_OK : S_FALSE;
}

HRESULT CEnumMediaTypes::Skip(ULONG count) {
    // Cannot wrap below zero, as the position never passes the size. With five types and position
    // 3, Skip(2) ends at 5 with S_OK; Skip(3) also ends at 5 but returns S_FALSE.
    const std::size_t left = m_types.size() - m_position;
    if (count > left) {
        m_position = m_types.size();
        return S_FALSE;
    }
    m_position += count;
    return S_OK;
}

HRESULT CEnumMediaTypes::Reset() {
    m_position = 0;
    return S_OK;
}

HRESULT CEnumMediaTypes::Create(std::vector<CMediaType> types, IEnumMediaTypes** out) {
    if (out == nullptr) return E_POINTER;
    auto* e = new (std::nothrow) CEnumMediaTypes(std::move(types));
    if (e == nullptr) {
        *out = nullptr;
        return E_OUTOFMEMORY;
    }
    // The query adds the one reference the caller receives.
    return e->NonDelegatingQueryInterface(IID_IEnumMediaTypes, reinterpret_cast<void**>(out));
}

CEnumPins::CEnumPins(std::vector<IPin*> pins)
    : CUnknown("CEnumPins", nullptr), m_pins(std::move(pins)) {
    // A reference on a CBasePin moves its filter's count, so the enumerator keeps those filters
    // alive as well.
    for (IPin* pin : m_pins) pin->AddRef();
}

CEnumPins::~CEnumPins() {
    for (IPin* pin : m_pins) pin->Release();
}

HRESULT CEnumPins::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IEnumPins) return GetInterface(static_cast<IEnumPins*>(this), out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CEnumPins::Next(ULONG count, IPin** pins, ULONG* fetched) {
    if (pins == nullptr) return E_POINTER;
    ULONG given = 0;
    while (given < count && m_position < m_pins.size()) {
        IPin* pin = m_pins[m_position++];
        // This reference belongs to the caller and is separate from the one the enumerator drops
        // in its destructor.
        pin->AddRef();
        pins[given++] = pin;
    }
    if (fetched != nullptr) *fetched = given;
    return given == count ? S_OK : S_FALSE;
}

HRESULT CEnumPins::Skip(ULONG count) {
    const std::size_t left = m_pins.size() - m_position;
    if (count > left) {
        m_position = m_pins.size();
        return S_FALSE;
    }
    m_position += count;
    return S_OK;
}

HRESULT CEnumPins::Reset() {
    m_position = 0;
    return S_OK;
}

HRESULT CEnumPins::Create(std::vector<IPin*> pins, IEnumPins** out) {
    if (out == nullptr) return E_POINTER;
    auto* e = new (std::nothrow) CEnumPins(std::move(pins));
    if (e == nullptr) {
        *out = nullptr;
        return E_OUTOFMEMORY;
    }
    return e->NonDelegatingQueryInterface(IID_IEnumPins, reinterpret_cast<void**>(out));
}
