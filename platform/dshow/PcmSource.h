// A source filter that plays PCM audio from a provider: after Run it delivers
// samples of a fixed number of frames from its own streaming thread, then end of
// stream. A host wraps its decoder as a provider; tests use a memory buffer.
// A host that plays many tracks may lend the source a kept streaming thread
// (StreamingThread.h), which then runs the loop in place of a new thread.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/BasePin.h"
#include "platform/dshow/StreamingThread.h"

// Where the source's audio comes from.
struct IPcmProvider {
    virtual ~IPcmProvider() = default;
    // [streaming thread] Writes up to maxBytes of audio (whole frames of the
    // source's format) into buffer and returns the bytes written: 0 at the end
    // of the audio, negative on a failure (which ends the stream with EC_ERRORABORT).
    virtual long ReadFrames(BYTE* buffer, long maxBytes) = 0;
};

// Plays a copy of a byte buffer once.
class CMemoryPcmProvider final : public IPcmProvider {
public:
    explicit CMemoryPcmProvider(std::vector<BYTE> data) : m_data(std::move(data)) {}
    long ReadFrames(BYTE* buffer, long maxBytes) override;

private:
    std::vector<BYTE> m_data;
    std::size_t m_position = 0;
};

class CPcmSourceFilter;

class CPcmSourceOutputPin final : public CBaseOutputPin {
public:
    CPcmSourceOutputPin(CPcmSourceFilter* source, HRESULT* phr);

    // Only the source's own type.
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

private:
    CPcmSourceFilter* const m_source;
};

class CPcmSourceFilter final : public CBaseFilter {
public:
    // type: the one media type offered (a FORMAT_WaveFormatEx block gives the
    // frame size; any other type counts one byte per frame). framesPerSample: the
    // frames in each delivered sample, at least 1.
    CPcmSourceFilter(const AM_MEDIA_TYPE& type, std::unique_ptr<IPcmProvider> provider,
                     LONG framesPerSample, HRESULT* phr);
    // The media type of a wave format header.
    CPcmSourceFilter(const WAVEFORMATEX& format, std::unique_ptr<IPcmProvider> provider,
                     LONG framesPerSample, HRESULT* phr);
    ~CPcmSourceFilter() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    // [graph thread] Stop ends the streaming thread; Pause holds it; Run starts
    // or resumes it. A new Run after end of stream reads on from the provider.
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;

    // [graph thread, while stopped] The thread the next Run streams on, or null
    // for one of the source's own. A lent thread still busy with another loop
    // when Run comes is passed over for one of the source's own.
    void UseStreamingThread(std::shared_ptr<CStreamingThread> thread);
    // Whether the loop running now (or last run) is on the lent thread.
    bool StreamsOnLentThread() const { return m_onLent; }

    const CMediaType& OfferedType() const { return m_type; }
    LONG BytesPerSample() const { return m_framesPerSample * m_blockAlign; }
    LONG SamplesDelivered() const { return m_delivered.load(); }

private:
    void StreamingLoop();
    // Waits while paused; false once asked to stop.
    bool WaitUntilRunning();
    bool StopRequested();
    // One sample; false when the stream has ended or failed.
    bool DeliverOne();
    void StopThread();

    CCritSec m_csFilter;
    std::unique_ptr<CPcmSourceOutputPin> m_pin;
    CMediaType m_type;
    std::unique_ptr<IPcmProvider> m_provider;
    LONG m_framesPerSample = 1;
    LONG m_blockAlign = 1;
    std::atomic<LONG> m_delivered{0};

    std::thread m_thread;                      // the source's own, when it has one
    std::shared_ptr<CStreamingThread> m_lent;  // lent by the host, or null
    bool m_streaming = false;                  // a loop was started and not yet ended
    bool m_onLent = false;                     // that loop runs on m_lent
    std::mutex m_threadMutex;
    std::condition_variable m_wake;
    bool m_stopRequested = false;
    bool m_holding = false;
};
