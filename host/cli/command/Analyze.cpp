// kadrel analyze: plays one file through the registered Kadrel module with acquire's
// track worker (in this process), but never commits: nothing is stored. The result and, with --trace or --plot,
// every estimate come from the module's filter through its progress interface, so the
// code that runs is the code that stores tempos.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <vector>

#include "contract/KadrelProgress.h"
#include "host/cli/command/Analyze.h"
#include "host/cli/command/Command.h"
#include "host/cli/library/Failure.h"
#include "host/cli/play/SampleFramesOption.h"
#include "host/cli/library/RangeSetting.h"
#include "host/cli/library/TempoRange.h"
#include "host/cli/output/AnalysisJson.h"
#include "host/cli/batch/TrackWorker.h"
#include "host/cli/play/ModuleHost.h"
#include "host/cli/output/TerminalText.h"
#include "host/cli/output/report/Page.h"

// analyze's options, each with its help.
namespace kadrel {

void addAnalyzeOptions(CLI::App& an, AnalyzeOptions& analyze) {
    an.add_option("file", analyze.file, "The audio file")->required();
    an.add_flag("--trace", analyze.trace, "List every estimate: frames, seconds, tempo, confidence, settled");
    an.add_flag("--json", analyze.json, "Print one JSON object");
    an.add_option("--sample-frames", analyze.sampleFrames,
                  "Audio frames per media sample, " + sampleFramesBoundText() + " (default: a tenth of a second)")
        ->check(sampleFramesBound());
    an.add_option("--plot", analyze.plot,
                  "Also draw the estimates, the settle point and the candidate scores as an HTML page in this file")
        ->check(CLI::Validator(
            [](const std::string& page) {
                // Standard output carries analyze's own lines.
                if (page == "-") throw CommandFailure(FailureKind::Usage, "--plot needs a file to write the page to");
                return std::string();
            },
            ""));
}

}  // namespace kadrel

namespace kadrel {

namespace {

// Keeps every estimate the filter reports. Called on the streaming thread; read
// only after playback has ended.
class TraceRecorder final : public IKadrelEstimateObserver {
public:
    void OnEstimate(const KadrelEstimate& estimate) override { estimates.push_back(estimate); }
    std::vector<KadrelEstimate> estimates;
};

// A failure as a person or a program reads it: one line on stderr, or with --json one
// object on stdout, as acquire reports a failed track.
int failed(const AnalyzeOptions& o, const std::string& why) {
    if (o.json)
        std::printf("%s\n", analysisFailureJson(o.file, why).c_str());
    else
        std::fprintf(stderr, "%s\n", printable(o.file + ": " + why).c_str());
    return kExitFailed;
}

// The line a person reads: the tempo as show shows it (in the user's range), and what
// the file was. `tempo` is what a commit would store, -1 when it did not settle.
void printResult(const std::string& file, double tempo, const std::optional<TempoRange>& range, const PcmFormat& format,
                 double seconds) {
    const bool settled = tempo >= 0;
    const std::string folded = settled && shownTempo(tempo, range) != tempo
                                   ? "; stored as " + tempoNumberText(tempo) + ", shown in the range " + range->text()
                                   : std::string();
    std::printf("%s: %s (%u Hz, %u channel%s, %u bits, %.1f s)%s\n", printable(file).c_str(),
                settled ? (shownTempoText(tempo, range) + " BPM").c_str() : "not settled (-1)", format.sampleRate,
                format.channels, format.channels == 1 ? "" : "s", format.bitsPerSample, seconds, folded.c_str());
}

}  // namespace

int runAnalyze(const AnalyzeOptions& o) {
    // Read first: a plot without its charting library is not worth the playing.
    const std::string chart = o.plot.empty() ? std::string() : report::chartJsScript();
    // The tempo is shown as show and acquire show it: in the user's range.
    const std::optional<TempoRange> range = effectiveRange(std::nullopt);
    TraceRecorder trace;
    TrackWorker worker;
    const Analysis analysis = worker.analyze(
        o.file, o.sampleFrames,
        [] {
            return ensureRegistered(
                [](const std::string& m) { std::fprintf(stderr, "kadrel: %s\n", printable(m).c_str()); });
        },
        &trace);
    if (!analysis.warning.empty())
        std::fprintf(stderr, "%s\n", printable(o.file + ": warning: " + analysis.warning).c_str());
    if (analysis.failure) return failed(o, *analysis.failure);
    // Exactly what a commit would store: the settled tempo as stored, else -1.
    const KadrelProgress& result = analysis.result;
    const AnalyzedFile analyzed{o.file, analysis.format, result.commitTempo};
    if (!o.plot.empty())
        report::writePage(o.plot, analysisPlotPage(analyzed, trace.estimates, result.settleThreshold, range, chart));
    if (o.json) {
        std::printf("%s\n", analysisJson(analyzed, o.trace ? &trace.estimates : nullptr).c_str());
        return kExitOk;
    }
    if (o.trace) {
        std::printf("%8s %9s %7s %11s %s\n", "FRAME", "SECONDS", "TEMPO", "CONFIDENCE", "SETTLED");
        for (const KadrelEstimate& e : trace.estimates)
            std::printf("%8llu %9.2f %7.0f %11.2f %s\n", static_cast<unsigned long long>(e.framesProcessed),
                        e.audioSeconds, e.tempo, e.confidence, e.settled != 0 ? "yes" : "no");
    }
    printResult(o.file, analyzed.tempo, range, analyzed.format, analysis.audioSeconds);
    return kExitOk;
}

CommandBinding analyzeBinding() { return commandOf(addAnalyzeOptions, runAnalyze); }

}  // namespace kadrel
