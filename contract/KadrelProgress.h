// IKadrelProgress: Kadrel's own interface on its filter object, beside the host maker's
// two. A host that plays a track through the filter asks it whether the tempo has
// settled (and stops playing there), what a commit would store now, and can hear every
// tempo estimate as it is made. Found with QueryInterface(IID_IKadrelProgress); a filter
// of another build may not offer it, and a host then plays each track to its end.
//
// Threads:
//  - GetProgress: [any thread]. It never waits for the chain: the streaming thread
//    publishes its state after every media sample and every estimate, and GetProgress
//    reads that copy under a lock held only for the copy.
//  - SetEstimateObserver: [any thread]. The observer is called on the streaming thread,
//    inside the filter's sample handler, while the chain is locked: it must return
//    quickly, and must not call into the filter other than GetProgress (no commit, no
//    Release of the last reference, no SetEstimateObserver). Once SetEstimateObserver
//    returns, the observer it replaced is never called again (a call in progress ends
//    first). The filter holds no reference to the observer; keep it alive until it is
//    replaced or the filter is gone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/ComTypes.h"

// {5D1E8A73-94C2-4B6F-A0D8-3C7B21E94F60}
inline constexpr IID IID_IKadrelProgress = {
    0x5D1E8A73, 0x94C2, 0x4B6F, {0xA0, 0xD8, 0x3C, 0x7B, 0x21, 0xE9, 0x4F, 0x60}};

// The whole tempos an estimate scores: 73, 74, … 145 BPM.
inline constexpr std::size_t KadrelCandidateCount = 73;
inline constexpr float KadrelLowestCandidateBpm = 73.0f;

// Where the measurement stands.
struct KadrelProgress {
    std::int32_t settled;   // 1 once the tempo has settled for this stream: no later
                            // sample is analysed, and the rest of the track may be skipped
    double commitTempo;     // what a commit would store as "Tempo" now: the settled tempo
                            // cut toward zero, or -1 (not settled, or already committed)
    float confidence;       // the smoothed confidence of the latest estimate
    float settleThreshold;  // the confidence at which the tempo counts as settled
};

// One tempo estimate, as the tracker made it.
struct KadrelEstimate {
    std::uint64_t framesProcessed;       // spectral frames the tracker had processed
    double audioSeconds;                 // the audio those frames cover
    float tempo;                         // the tempo after this estimate, BPM (not rounded)
    float confidence;                    // the smoothed confidence after this estimate
    std::int32_t settled;                // 1 when that confidence reached the threshold
    float scores[KadrelCandidateCount];  // scores[i]: this estimate's score of 73 + i BPM
};

struct IKadrelEstimateObserver {
    // [streaming thread, chain locked] After every estimate; see the thread rules above.
    virtual void OnEstimate(const KadrelEstimate& estimate) = 0;

protected:
    ~IKadrelEstimateObserver() = default;
};

struct IKadrelProgress : IUnknown {
    // [any thread] The state now. E_POINTER for a null out; else S_OK.
    virtual HRESULT GetProgress(KadrelProgress* out) = 0;
    // [any thread] Installs `observer` (null: none) in place of the previous one. S_OK.
    virtual HRESULT SetEstimateObserver(IKadrelEstimateObserver* observer) = 0;

protected:
    ~IKadrelProgress() = default;
};
