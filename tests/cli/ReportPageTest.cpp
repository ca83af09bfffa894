// The report and plot pages as text: whatever a name holds, the data inside the page
// reads back exactly and cannot end its <script> element or pull in other parts.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "host/cli/output/report/Page.h"

namespace kadrel::report {
namespace {

using nlohmann::json;

// The JSON between the data element's tags, as the page's code reads it.
json embeddedData(const std::string& page) {
    const std::string open = "<script type=\"application/json\" id=\"kadrel-data\">";
    const std::size_t from = page.find(open);
    EXPECT_NE(from, std::string::npos);
    const std::size_t start = from + open.size();
    const std::size_t end = page.find("</script>", start);
    EXPECT_NE(end, std::string::npos);
    return json::parse(page.substr(start, end - start));
}

const std::vector<std::string> kAwkwardNames = {
    "/music/</script><script>alert(1)</script>.mp3",  "/music/<!--<script>.flac",
    "/music/@KADREL_CHART_JS@ and @KADREL_DATA@.ogg", "/music/R&B \u2028 line\u2029separators.wav",
    "/music/\"quoted\" 'single' `back`.mp3",
};

TEST(ReportPageText, AwkwardNamesReadBackExactlyFromTheReport) {
    ReportModel model;
    for (const std::string& name : kAwkwardNames) {
        ReportItem i;
        i.path = name;
        i.name = name;
        // the downloads carry the names too
        i.exports = {{"csv", name + ",120\r\n"}, {"m3u", "#EXTINF:-1," + name + "\n" + name + "\n"}};
        model.items.push_back(i);
    }
    model.database = kAwkwardNames[0];
    model.generated = "2026-12-24 17:45:12";
    model.downloads = {{"csv", "Download CSV", "kadrel.csv", "text/csv", "key,tempo\r\n", ""},
                       {"m3u", "Download M3U8", "kadrel.m3u8", "audio/x-mpegurl", "#EXTM3U\n", "file gone"}};
    model.range = ReportRange{90, 180, "90-180"};
    model.summary.items = 5;
    model.summary.withTempo = 3;
    model.summary.unsettled = 1;
    model.summary.handSet = 2;
    model.summary.missing = 4;
    model.summary.binLow = 90;
    model.summary.bins = {1, 0, 2};
    const std::string page = reportPage(model, "/*chart*/");
    const json data = embeddedData(page);
    EXPECT_EQ(data["database"], kAwkwardNames[0]);
    EXPECT_EQ(data["generated"], model.generated);
    ASSERT_EQ(data["downloads"].size(), 2u);
    EXPECT_EQ(data["downloads"][0]["header"], "key,tempo\r\n");
    EXPECT_EQ(data["downloads"][1]["name"], "m3u");
    EXPECT_EQ(data["downloads"][1]["leftOutWhy"], "file gone");
    EXPECT_EQ(data["range"], (json{{"low", 90}, {"high", 180}, {"text", "90-180"}}));
    // The counts and bins as kadrel made them: the page computes none of them.
    EXPECT_EQ(data["counts"], (json{{"items", 5}, {"withTempo", 3}, {"unsettled", 1}, {"handSet", 2}, {"missing", 4}}));
    EXPECT_EQ(data["bins"], (json{{"low", 90}, {"counts", {1, 0, 2}}}));
    EXPECT_EQ(data.size(), 7u);  // nothing else beside items
    ASSERT_EQ(data["items"].size(), kAwkwardNames.size());
    for (std::size_t n = 0; n < kAwkwardNames.size(); ++n) {
        EXPECT_EQ(data["items"][n]["path"], kAwkwardNames[n]);
        EXPECT_EQ(data["items"][n]["name"], kAwkwardNames[n]);
        EXPECT_EQ(data["items"][n]["exports"]["csv"], kAwkwardNames[n] + ",120\r\n");
        EXPECT_EQ(data["items"][n]["exports"]["m3u"],
                  "#EXTINF:-1," + kAwkwardNames[n] + "\n" + kAwkwardNames[n] + "\n");
    }
    // The charting library went in once, where the template has it, and nowhere else.
    EXPECT_EQ(page.find("/*chart*/"), page.rfind("/*chart*/"));
}

// Every field of an item reaches the page as toJson gives it, filled in or empty.
TEST(ReportPageText, ItemsReadBackAsTheirJson) {
    ReportItem full;
    full.path = "/music/a.flac";
    full.name = "Ann \u2013 Kick";
    full.tempo = 120.5;
    full.tempoText = "120.5";
    full.confidence = 33.67;
    full.confidenceText = "33.67";
    full.settled = false;
    full.handSet = true;
    full.missing = true;
    full.tag = "120";
    full.tagNumber = 120;
    full.acquired = "2026-12-24 17:45:12";
    full.exports = {{"m3u", "#EXTINF:10,Ann\n/music/a.flac\n"}, {"csv", "/music/a.flac,120\r\n"}, {"none", {}}};
    ReportItem notUtf8 = full;
    notUtf8.path = "/music/Caf\xE9.flac";
    notUtf8.exports = {{"csv", notUtf8.path + ",120\r\n"}};
    ReportModel model;
    model.items = {full, ReportItem{}, notUtf8};
    const json data = embeddedData(reportPage(model, "/*chart*/"));
    ASSERT_EQ(data["items"].size(), 3u);
    EXPECT_EQ(data["items"][0], toJson(full));
    EXPECT_EQ(data["items"][1], toJson(ReportItem{}));
    EXPECT_EQ(data["items"][2]["pathBytes"], "/music/Caf%E9.flac");  // the exact name beside the shown one
    EXPECT_EQ(data["items"][2]["exports"]["csvBytes"], "/music/Caf%E9.flac,120%0D%0A");
}

TEST(ReportPageText, AwkwardNamesReadBackExactlyFromThePlot) {
    for (const std::string& name : kAwkwardNames) {
        const json analysis = {{"file", name}, {"tempo", -1}, {"settled", false}, {"estimates", json::array()}};
        const json data = embeddedData(plotPage(analysis, 30.0, "/*chart*/"));
        EXPECT_EQ(data["file"], name);
        EXPECT_EQ(data["threshold"], 30.0);
    }
}

TEST(ReportPageText, ChartingLibraryThatWouldEndItsElementIsRefused) {
    // A folder of this run's own, so that two runs on one machine never share the file.
    std::string folder = ::testing::TempDir() + "kadrel-report-XXXXXX";
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    struct Removed {
        std::string path;
        ~Removed() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } removed{folder};
    struct Case {
        const char* text;
        bool accepted;
    } cases[] = {
        {"var a = 1; /* plain */", true}, {"var a = '</SCRIPT>';", false}, {"x = '<!-- y';", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string file = folder + "/chart-under-test.js";
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(c.text, f);
        std::fclose(f);
        ::setenv("KADREL_CHART_JS", file.c_str(), 1);
        if (c.accepted) {
            const std::string script = chartJsScript();
            EXPECT_NE(script.find(c.text), std::string::npos);
            EXPECT_NE(script.find("MIT License"), std::string::npos);
        } else {
            EXPECT_THROW(chartJsScript(), PageError);
        }
        ::unsetenv("KADREL_CHART_JS");
    }
}

}  // namespace
}  // namespace kadrel::report
