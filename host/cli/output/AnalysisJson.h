// What `kadrel analyze` prints as JSON and what its plot page is drawn from.
//
// The result is one object on one line, members in name order: "bitsPerSample",
// "channels", "file", "sampleRate", "settled", "tempo" (a whole number: what a commit
// would store, -1 when the tempo did not settle) and, with --trace, "estimates": one
// object per estimate with "confidence", "frame", "scores" (the 73 candidate scores,
// from 73 BPM up), "seconds", "settled" and "tempo". A failure is {"error", "file",
// "status": "failed"}, as acquire reports a failed track. Names that are not UTF-8 get
// their exact bytes beside them (JsonText.h).
// [main process]: analyze.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "contract/KadrelProgress.h"
#include "host/cli/decode/DecoderEngine.h"
#include "host/cli/library/TempoRange.h"

namespace kadrel {

// One file as analyze measured it.
struct AnalyzedFile {
    std::string file;   // as the user named it
    PcmFormat format;   // what was played
    double tempo = -1;  // what a commit would store: the settled tempo, or -1
};

// The result line, without its newline; with the estimates when `estimates` is given.
std::string analysisJson(const AnalyzedFile& analyzed, const std::vector<KadrelEstimate>* estimates = nullptr);

// The line of a file that could not be measured, without its newline.
std::string analysisFailureJson(const std::string& file, const std::string& why);

// The plot page (report/Page.h) of the result and every estimate. It names the tempo as
// analyze's line does: in the user's `range`, saying the range where it folds the tempo.
// `threshold` is the confidence at which the tempo settles.
std::string analysisPlotPage(const AnalyzedFile& analyzed, const std::vector<KadrelEstimate>& estimates,
                             double threshold, const std::optional<TempoRange>& range, const std::string& chartScript);

}  // namespace kadrel
