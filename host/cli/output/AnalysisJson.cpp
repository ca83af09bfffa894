#include "host/cli/output/AnalysisJson.h"

#include <iterator>
#include <nlohmann/json.hpp>

#include "host/cli/output/JsonText.h"
#include "host/cli/output/report/Page.h"

namespace kadrel {

namespace {

using nlohmann::json;

json estimateJson(const KadrelEstimate& e) {
    return {{"frame", e.framesProcessed}, {"seconds", e.audioSeconds},
            {"tempo", e.tempo},           {"confidence", e.confidence},
            {"settled", e.settled != 0},  {"scores", std::vector<float>(std::begin(e.scores), std::end(e.scores))}};
}

json estimatesJson(const std::vector<KadrelEstimate>& estimates) {
    json out = json::array();
    for (const KadrelEstimate& e : estimates) out.push_back(estimateJson(e));
    return out;
}

// The tempo as the result carries it: a whole number.
int resultTempo(const AnalyzedFile& a) { return static_cast<int>(a.tempo); }

json resultJson(const AnalyzedFile& a) {
    return {{"file", a.file},
            {"sampleRate", a.format.sampleRate},
            {"channels", a.format.channels},
            {"bitsPerSample", a.format.bitsPerSample},
            {"tempo", resultTempo(a)},
            {"settled", a.tempo >= 0}};
}

}  // namespace

std::string analysisJson(const AnalyzedFile& analyzed, const std::vector<KadrelEstimate>* estimates) {
    json out = resultJson(analyzed);
    if (estimates) out["estimates"] = estimatesJson(*estimates);
    return jsonText(out);
}

std::string analysisFailureJson(const std::string& file, const std::string& why) {
    return jsonText(json{{"file", file}, {"status", "failed"}, {"error", why}});
}

std::string analysisPlotPage(const AnalyzedFile& analyzed, const std::vector<KadrelEstimate>& estimates,
                             double threshold, const std::optional<TempoRange>& range, const std::string& chartScript) {
    json analysis = resultJson(analyzed);
    analysis["estimates"] = estimatesJson(estimates);
    const double tempo = resultTempo(analyzed);
    if (tempo >= 0) analysis["shownTempoText"] = shownTempoText(tempo, range);
    if (tempo >= 0 && shownTempo(tempo, range) != tempo) analysis["range"] = range->text();
    return report::plotPage(analysis, threshold, chartScript);
}

}  // namespace kadrel
