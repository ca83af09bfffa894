// What analyze prints as JSON and hands to its plot page, pinned to the byte: scripts
// and the page read these members.

#include "host/cli/output/AnalysisJson.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kadrel {
namespace {

using nlohmann::json;

constexpr PcmFormat kStereo{44100, 2, 16, 4, std::nullopt};

KadrelEstimate estimate() {
    KadrelEstimate e{};
    e.framesProcessed = 172;
    e.audioSeconds = 2.5;
    e.tempo = 120.5f;
    e.confidence = 0.25f;
    e.settled = 1;
    e.scores[0] = 0.5f;
    e.scores[KadrelCandidateCount - 1] = -0.125f;
    return e;
}

// The estimate's "scores" as printed: 0.5, then zeros, then -0.125.
std::string scoresText() {
    std::string text = "[0.5";
    for (std::size_t n = 1; n + 1 < KadrelCandidateCount; ++n) text += ",0.0";
    return text + ",-0.125]";
}

TEST(AnalysisJson, ResultAndFailureLines) {
    const std::vector<KadrelEstimate> estimates = {estimate()};
    const std::vector<KadrelEstimate> none;
    const PcmFormat mono{8000, 1, 8, 1, 3.0};
    struct Case {
        const char* file;
        const PcmFormat& format;
        double tempo;
        const std::vector<KadrelEstimate>* estimates;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"/m/a.wav", kStereo, 120, nullptr,
         R"({"bitsPerSample":16,"channels":2,"file":"/m/a.wav","sampleRate":44100,"settled":true,"tempo":120})"},
        {"/m/caf\xe9.wav", mono, -1, nullptr,
         R"({"bitsPerSample":8,"channels":1,"file":"/m/caf�.wav","fileBytes":"/m/caf%E9.wav","sampleRate":8000,)"
         R"("settled":false,"tempo":-1})"},
        {"/m/a.wav", kStereo, 120, &none,
         R"({"bitsPerSample":16,"channels":2,"estimates":[],"file":"/m/a.wav","sampleRate":44100,"settled":true,)"
         R"("tempo":120})"},
        {"/m/a.wav", kStereo, 120, &estimates,
         R"({"bitsPerSample":16,"channels":2,"estimates":[{"confidence":0.25,"frame":172,"scores":)" + scoresText() +
             R"(,"seconds":2.5,"settled":true,"tempo":120.5}],"file":"/m/a.wav","sampleRate":44100,"settled":true,)"
             R"("tempo":120})"},
    };
    for (const Case& c : cases) EXPECT_EQ(analysisJson({c.file, c.format, c.tempo}, c.estimates), c.line);
    EXPECT_EQ(analysisFailureJson("/m/b\xff.mp3", "not an audio file"),
              R"({"error":"not an audio file","file":"/m/b�.mp3","fileBytes":"/m/b%FF.mp3","status":"failed"})");
}

// The JSON between the page's data element's tags, as the page's code reads it.
json plotData(const std::string& page) {
    const std::string open = "<script type=\"application/json\" id=\"kadrel-data\">";
    const std::size_t start = page.find(open);
    EXPECT_NE(start, std::string::npos);
    const std::size_t end = page.find("</script>", start);
    return json::parse(page.substr(start + open.size(), end - start - open.size()));
}

// The plot gets the result, every estimate and the threshold, and names the tempo in
// the user's range, with the range only where it folds the tempo.
TEST(AnalysisJson, PlotNamesTheTempoInTheUsersRange) {
    struct Case {
        double tempo;
        const char* range;  // empty: none set
        json shownTempoText, rangeText;
    };
    const std::vector<KadrelEstimate> estimates = {estimate()};
    const std::vector<Case> cases = {
        {120, "", "120", nullptr},       {120, "90-180", "120", nullptr},   {120, "150-300", "240", "150-300"},
        {137, "40-80", "68.5", "40-80"}, {-1, "150-300", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tempo) + " in " + c.range);
        const std::optional<TempoRange> range = *c.range ? TempoRange::parse(c.range) : std::nullopt;
        const json data = plotData(analysisPlotPage({"/m/a.wav", kStereo, c.tempo}, estimates, 30, range, ""));
        EXPECT_EQ(data.value("shownTempoText", json()), c.shownTempoText);
        EXPECT_EQ(data.value("range", json()), c.rangeText);
        EXPECT_EQ(data.at("tempo"), static_cast<int>(c.tempo));
        EXPECT_EQ(data.at("threshold"), 30.0);
        EXPECT_EQ(data.at("estimates"), json::parse(analysisJson({}, &estimates)).at("estimates"));
    }
}

}  // namespace
}  // namespace kadrel
