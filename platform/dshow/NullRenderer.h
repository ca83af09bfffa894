// A renderer that accepts any media type and throws the data away, counting
// what it received. It can keep a copy of every byte and the buffer address of
// every sample, so a test can compare what arrived with what was sent. It sends
// EC_COMPLETE to its graph on end of stream (once running).
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/BasePin.h"

class CNullRenderer;

class CNullRendererInputPin final : public CBaseInputPin {
public:
    CNullRendererInputPin(CNullRenderer* renderer, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;

private:
    CNullRenderer* const m_renderer;
};

class CNullRenderer final : public CBaseFilter {
public:
    CNullRenderer(IUnknown* outer, HRESULT* phr);
    ~CNullRenderer() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    // Sends an end of stream that arrived while paused.
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT Stop() override;

    // Keep a copy of the data and the buffer address of every sample from now on.
    void SetKeepData(bool keep);
    LONG SampleCount() const;
    LONGLONG ByteCount() const;
    LONG EndOfStreamCount() const;
    std::vector<BYTE> ReceivedData() const;
    std::vector<const BYTE*> SamplePointers() const;
    void ResetCounts();

private:
    friend class CNullRendererInputPin;
    // [streaming thread]
    void Record(IMediaSample* sample);
    HRESULT OnEndOfStream();

    CCritSec m_csFilter;
    std::unique_ptr<CNullRendererInputPin> m_pin;

    mutable std::mutex m_dataMutex;
    bool m_keep = false;
    bool m_completionPending = false;
    LONG m_samples = 0;
    LONGLONG m_bytes = 0;
    LONG m_endOfStreams = 0;
    std::vector<BYTE> m_data;
    std::vector<const BYTE*> m_pointers;
};
