// kadrel analyze: plays one file through the tempo filter, as acquire does, but
// stores nothing. It links the filter directly so that it can watch the tracker's
// estimates; the filter code that runs is the module's own.

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "beat/BeatTrackerNode.h"
#include "filter/TempoFilter.h"
#include "graph/PluginNode.h"
#include "host/cli/Commands.h"
#include "host/cli/JsonText.h"
#include "host/cli/TerminalText.h"
#include "host/cli/TrackPlayer.h"
#include "host/cli/decode/AudioDecoder.h"
#include "host/cli/report/Page.h"
#include "platform/com/ComPtr.h"

using nlohmann::json;

namespace kadrel {

namespace {

struct TraceEntry {
    EstimateReport report;
    double seconds;  // audio analysed when the estimate ran
};

// The tempo filter with the tracker's estimate observer attached to every chain it builds.
class TracingTempoFilter final : public TempoFilter {
public:
    TracingTempoFilter(std::vector<TraceEntry>* trace, HRESULT* result) : TempoFilter(nullptr, result), m_trace(trace) {}

    HRESULT StartStreaming() override {
        const HRESULT hr = TempoFilter::StartStreaming();
        m_trace->clear();
        if (plugin != nullptr && plugin->trackerChild != nullptr) {
            BeatTrackerNode* tracker = plugin->trackerChild;
            m_threshold = tracker->confidenceThreshold;
            std::vector<TraceEntry>* trace = m_trace;
            tracker->setEstimateObserver([trace, tracker](const EstimateReport& r) {
                const double seconds = tracker->sampleRate > 0 ? static_cast<double>(r.framesProcessed) * tracker->hopSize / tracker->sampleRate : 0.0;
                trace->push_back({r, seconds});
            });
        }
        return hr;
    }

    // The confidence at which the tracker counts its tempo as settled.
    float threshold() const { return m_threshold; }

private:
    std::vector<TraceEntry>* m_trace;
    float m_threshold = 0.0f;
};

// One estimate as `--trace --json` prints it and the plot draws it.
json traceEstimate(const TraceEntry& e) {
    const EstimateReport& r = e.report;
    return {{"frame", r.framesProcessed},
            {"seconds", e.seconds},
            {"tempo", r.tempo},
            {"confidence", r.confidence},
            {"settled", r.settled}};
}

// The value a commit would store: the tempo cut toward zero, or -1 without one.
double committedTempo(float tempo) {
    if (!(tempo > -2147483648.0f && tempo < 2147483648.0f)) return -1.0;
    return static_cast<double>(static_cast<std::int32_t>(tempo));
}

// A failure as a person or a program reads it: one line on stderr, or with --json one
// object on stdout, as acquire reports a failed track.
int failed(const AnalyzeOptions& o, const std::string& why) {
    if (o.json) std::printf("%s\n", jsonText(json{{"file", o.file}, {"status", "failed"}, {"error", why}}).c_str());
    else std::fprintf(stderr, "%s\n", printable(o.file + ": " + why).c_str());
    return ExitFailed;
}

}  // namespace

int runAnalyze(const AnalyzeOptions& o) {
    // Read first: a plot without its charting library is not worth the playing.
    const std::string chart = o.plot.empty() ? std::string() : report::chartJsScript();
    AudioDecoder decoder;
    if (auto why = decoder.open(o.file)) return failed(o, *why);
    const PcmFormat format = decoder.format();

    std::vector<TraceEntry> trace;
    HRESULT hr = S_OK;
    auto* object = new TracingTempoFilter(&trace, &hr);
    ComPtr<IBaseFilter> filter(static_cast<IBaseFilter*>(object));
    PlayResult played = playTrack(filter.Get(), decoder, o.sampleFrames);
    if (!played.ok) return failed(o, played.error);
    if (decoder.damaged())
        std::fprintf(stderr, "%s\n", printable(o.file + ": warning: " + decoder.damageReport()).c_str());

    // Exactly what a commit would take: the tracker's tempo if it settled, else -1.
    const double tempo = committedTempo(object->takeTempoForCommit());
    const bool settled = tempo >= 0;

    json out = {{"file", o.file},
                {"sampleRate", format.sampleRate},
                {"channels", format.channels},
                {"bitsPerSample", format.bitsPerSample},
                {"tempo", static_cast<int>(tempo)},
                {"settled", settled}};
    json estimates = json::array();
    for (const TraceEntry& e : trace) estimates.push_back(traceEstimate(e));
    if (!o.plot.empty()) {
        json analysis = out;
        analysis["estimates"] = estimates;
        report::writePage(o.plot, report::plotPage(analysis, object->threshold(), chart));
    }
    if (o.json) {
        if (o.trace) out["estimates"] = estimates;
        std::printf("%s\n", jsonText(out).c_str());
        return ExitOk;
    }
    if (o.trace) {
        std::printf("%8s %9s %7s %11s %s\n", "FRAME", "SECONDS", "TEMPO", "CONFIDENCE", "SETTLED");
        for (const TraceEntry& e : trace)
            std::printf("%8llu %9.2f %7.0f %11.2f %s\n", static_cast<unsigned long long>(e.report.framesProcessed),
                        e.seconds, e.report.tempo, e.report.confidence, e.report.settled ? "yes" : "no");
    }
    std::printf("%s: %s (%u Hz, %u channel%s, %u bits, %.1f s)\n", printable(o.file).c_str(),
                settled ? (std::to_string(static_cast<int>(tempo)) + " BPM").c_str() : "not settled (-1)", format.sampleRate,
                format.channels, format.channels == 1 ? "" : "s", format.bitsPerSample, played.audioSeconds);
    return ExitOk;
}

}  // namespace kadrel
