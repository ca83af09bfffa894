// TempoFilter: the in-place audio filter that measures the tempo of the PCM
// flowing through it.
//
// It accepts 8- and 16-bit integer PCM (WAVEFORMATEX, tag 1) at any rate and
// channel count and never alters the audio: every sample goes on downstream in
// its own buffer. Each start of streaming builds a fresh node chain
//   "Adapter1" (AdapterNode) -> "BPMPlugin" (PluginNode) {
//       "Input" (InputNode) -> "Analysis" (AnalysisNode) -> "BeatTracker" }
// and every sample is widened to 16 bits (16-bit samples that are already in
// this machine's order go as they are) and pushed into "Adapter1", which runs
// the whole chain inside the push. Once the beat tracker reports a settled
// tempo, samples pass untouched. The commit takes the result through
// takeTempoForCommit() and, on success, calls teardown(). The chain is
// assembled by BuildTempoChain (filter/TempoChain.h).
//
// Progress: after every media sample and every estimate the streaming thread
// publishes where the measurement stands (settled, tempo, confidence); any
// thread reads that copy with progress(), which never waits for the chain.
// An estimate observer, when set, hears every estimate with its candidate
// scores (see contract/KadrelProgress.h for its thread rules).
//
// Threads and locks:
//  - [graph thread] CheckInputType, SetMediaType, and StartStreaming /
//    StopStreaming (called by the base with the state and receive locks held).
//  - [streaming thread] Transform, with the receive lock held.
//  - [host thread] takeTempoForCommit, hasChain, teardown, destruction.
//  - [any thread] progress, setEstimateObserver.
//  The chain pointers (plugin, adapter) are changed only with both the receive
//  lock and the GraphLock held, and read with either held. teardown takes the
//  receive lock before the GraphLock, so a sample in progress finishes before
//  the chain goes, and no sample reaches a destroyed chain. The three flags are
//  single bytes, atomic because two threads write them.
//  The filter holds one use of the process-wide graph resources (GraphLock and
//  theBufferPool) while it has a chain, so a second TempoFilter's chain keeps
//  working when this one tears down.
//
// Extending: NonDelegatingQueryInterface stays virtual; a derived class adds its
// own interfaces and ends with TempoFilter::NonDelegatingQueryInterface.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "contract/KadrelIdentity.h"
#include "contract/KadrelProgress.h"
#include "filter/TempoChain.h"
#include "platform/dshow/TransInPlaceFilter.h"

struct EstimateReport;

class TempoFilter : public CTransInPlaceFilter {
public:
    // outer: the controlling unknown when aggregated, else null. *phr receives a
    // failure of the base (the pins could not be made). [any thread]
    TempoFilter(IUnknown* outer, HRESULT* phr);
    // teardown(), then the base. [host thread]
    ~TempoFilter() override;

    // S_OK for audio with a wave format header (at least 16 bytes of it), tag
    // WAVE_FORMAT_PCM and 8 or 16 bits; else VFW_E_TYPE_NOT_ACCEPTED. The tests
    // run in that order. [graph thread]
    HRESULT CheckInputType(const CMediaType* type) override;
    // Records channels, sampleRate, bitsPerSample and blockAlign (computed, not
    // read) from the wave format header. When both pins are connected, the
    // filter is in a graph, the direction is the output and the type differs from
    // the input pin's, asks the graph to reconnect the input pin. S_OK. [graph thread]
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* type) override;
    // buildChain(). [graph thread, state and receive locks held]
    HRESULT StartStreaming() override;
    // The base's; the chain stays. S_OK. [graph thread, state and receive locks held]
    HRESULT StopStreaming() override;
    // The sample handler: widens and pushes the sample unless the tempo has
    // settled or there is nothing to push. Always S_OK, so the sample goes on
    // downstream unchanged. [streaming thread, receive lock held]
    HRESULT Transform(IMediaSample* sample) override;

    // Replaces any earlier chain with a fresh one, the tracker at 120 BPM and
    // unsettled, the three flags clear. S_OK, or E_OUTOFMEMORY with no chain.
    // [graph thread, receive lock held]
    HRESULT buildChain();
    // Destroys the chain and gives back the filter's use of the graph
    // resources (the last use takes theBufferPool and the GraphLock with it).
    // Waits for a sample in progress. [host thread]
    void teardown();

    // Whether a chain exists ("plugin" is set). [host thread]
    bool hasChain() const;
    // The commit's reading of the result: -1 unless this is the first reading
    // of this chain and the tempo has settled, in which case the tracker's tempo
    // (0.0 reads as -1). The first reading also cuts "Input" off "Analysis", so
    // no further audio is analysed. [host thread]
    float takeTempoForCommit();

    // Where the measurement stands: settled, what a commit would store now
    // (the settled tempo as stored, or -1) and the latest smoothed confidence.
    // [any thread; waits only for another reader or the publishing copy]
    KadrelProgress progress() const;
    // The observer of every estimate, or null for none; see KadrelProgress.h.
    // [any thread; waits for an observer call in progress]
    void setEstimateObserver(IKadrelEstimateObserver* observer);

    // Media format of the connection, from the last type set on either pin.
    std::int32_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::int32_t bitsPerSample = 0;
    std::int32_t blockAlign = 0;  // channels x bitsPerSample / 8

    std::atomic<std::uint8_t> stopped{0};      // settled: samples are no longer pushed
    std::atomic<std::uint8_t> resultTaken{0};  // the commit has read the tempo
    std::atomic<std::uint8_t> settled{0};      // the tracker has reported isSettled()

    std::unique_ptr<PluginNode> plugin;    // the "BPMPlugin" container, or null
    std::unique_ptr<AdapterNode> adapter;  // the "Adapter1" node, or null

private:
    void destroyChain();
    void buildNodes();
    void pushSample(const BYTE* data, LONG length);
    // The sample's bytes as 16-bit samples when they already are those (16 bits,
    // this machine little-endian, the buffer aligned for them), else null.
    const std::int16_t* nativePcm16(const BYTE* data) const;
    bool inputTypeDiffers(const CMediaType* type) const;
    void publishEstimate(const EstimateReport& report);

    bool holdsGraphUse = false;  // one use of the graph resources while a chain exists
    // Samples widened to 16 bits, the buffer kept from sample to sample and grown
    // when a sample needs more. [streaming thread]
    std::unique_ptr<std::int16_t[]> m_widened;
    std::uint32_t m_widenedCapacity = 0;

    // The streaming thread's latest tempo and confidence, for other threads.
    mutable std::mutex m_progressLock;
    float m_publishedTempo = 0.0f;
    float m_publishedConfidence = 0.0f;
    float m_publishedThreshold = 0.0f;
    // The estimate observer; its lock is held around every call of it.
    std::mutex m_observerLock;
    IKadrelEstimateObserver* m_observer = nullptr;
};
