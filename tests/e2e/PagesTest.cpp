// kadrel report and analyze --plot as a person sees them: each page opened from disk
// in headless Chromium with the network off, looked at and used (typing into the
// filter, clicking a heading and a bar of the chart), and compared with what the
// library and `analyze --trace --json` say.
//
// With KADREL_SCREENSHOTS=FOLDER set, the pages are also saved there as PNG files
// (scripts/screenshots makes the README's pictures so).

#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "host/cli/output/report/Page.h"
#include "tests/e2e/Tracks.h"
#include "tests/e2e/Workspace.h"

namespace e2e {
namespace {

using nlohmann::json;

constexpr const char* kXssName = "<img src=x onerror=alert(1)>.wav";

// What the page driver reports, or a skip when Chromium cannot start here.
struct Drive {
    bool skipped = false;
    std::string why;
    json results;
    json errors;
    json requests;
};

Drive drive(const Workspace& ws, const fs::path& page, const json& steps, const std::string& name) {
    const fs::path script = ws.root() / (name + "-steps.json");
    writeBytes(script, json{{"viewport", {1280, 900}}, {"steps", steps}}.dump());
    const RunResult r = runProgram({"python3", KADREL_PAGE_DRIVER, page.string(), script.string()}, ws.environment());
    Drive d;
    if (r.exitCode == 77) {
        d.skipped = true;
        d.why = r.err;
        return d;
    }
    if (r.exitCode != 0) throw std::runtime_error("the page driver failed: " + r.describe());
    const json out = json::parse(r.out);
    d.results = out.at("results");
    d.errors = out.at("errors");
    d.requests = out.at("requests");
    return d;
}

#define DRIVE_OR_SKIP(var, ...)     \
    Drive var = drive(__VA_ARGS__); \
    if (var.skipped) GTEST_SKIP() << "Chromium cannot start here: " << var.why

json eval(const std::string& expression) { return {{"eval", expression}}; }

// How many pixels of the canvas are (nearly) the colour given: a chart that drew
// its bars or lines has many of them, a blank canvas none.
json pixelsOf(const std::string& canvas, int r, int g, int b) {
    return eval("(() => { const c = document.getElementById('" + canvas +
                "');"
                " const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data; let n = 0;"
                " for (let i = 0; i < d.length; i += 4) if (Math.abs(d[i] - " +
                std::to_string(r) + ") < 12 && Math.abs(d[i + 1] - " + std::to_string(g) +
                ") < 12 && Math.abs(d[i + 2] - " + std::to_string(b) +
                ") < 12 && d[i + 3] > 200) n++;"
                " return n; })()");
}

// The table as the page shows it: one array of cell texts per row.
const char* kRows = "[...document.querySelectorAll('#rows tr')].map(r => [...r.children].map(c => c.textContent))";

json screenshotStep(const std::string& file) {
    const char* folder = std::getenv("KADREL_SCREENSHOTS");
    if (folder == nullptr || *folder == 0) return eval("true");
    return {{"screenshot", (fs::absolute(folder) / file).string()}};
}

// A small RFC 4180 reader: records of fields, quotes doubled inside quoted fields.
std::vector<std::vector<std::string>> parseCsv(const std::string& text) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                field += '"', ++i;
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"') {
            quoted = any = true;
        } else if (c == ',') {
            record.push_back(field), field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            record.push_back(field), field.clear();
            records.push_back(record), record.clear();
            any = false;
            ++i;
        } else {
            if (c == '\n') throw std::runtime_error("a bare line feed ends a CSV record");
            field += c, any = true;
        }
    }
    if (any || !field.empty() || !record.empty()) record.push_back(field), records.push_back(record);
    return records;
}

class PagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ws.kadrel({"register"}).exitCode, 0);
        const fs::path a = ws.music() / "Album A", b = ws.music() / "Album B";
        fs::create_directories(a);
        fs::create_directories(b);
        const fs::path loop = ws.root() / "loop.wav";
        writeDrumLoop(loop, {120, 10, 44100, 2, 16});
        convert(loop, a / "01 Kick.mp3", {"-metadata", "artist=Ann, Arbor", "-metadata", "title=Kick \"Loud\""});
        writeDrumLoop(ws.root() / "slow.wav", {96, 10, 44100, 2, 16});
        convert(ws.root() / "slow.wav", a / "02 Slow.flac", {"-metadata", "title=Slow"});
        writeDrumLoop(a / "10 Fast.wav", {140, 10, 44100, 2, 16});
        writeNoise(b / "01 Noise.wav", 6);
        writeDrumLoop(b / kXssName, {120, 8, 44100, 1, 16});
        writeDrumLoop(b / "gone.wav", {128, 8, 44100, 1, 16});
        const RunResult acquired = ws.kadrel({"acquire", ws.music().string()});
        ASSERT_EQ(acquired.exitCode, 0) << acquired.describe();
        fs::remove(b / "gone.wav");
        stored = ws.stored();
        ASSERT_EQ(stored.size(), 6u);
    }

    fs::path report(const std::vector<std::string>& names = {}) {
        const fs::path page = ws.root() / "report.html";
        std::vector<std::string> args = {"report", "-o", page.string()};
        args.insert(args.end(), names.begin(), names.end());
        const RunResult r = ws.kadrel(args);
        EXPECT_EQ(r.exitCode, 0) << r.describe();
        return page;
    }

    // The key of the stored item whose file name is `name`.
    std::string keyOf(const std::string& name) const {
        for (const auto& [key, item] : stored)
            if (fs::path(key).filename() == name) return key;
        throw std::runtime_error("no item " + name);
    }

    // The library as its user has worked on it: a track at 87 BPM added, the tempo of
    // the one that never settled set by hand, a confidence stored for the kick (as
    // acquire stores it, in the host's own attribute) and the tempo range 90-180.
    void workOnTheLibrary() {
        const fs::path low = ws.music() / "Album C" / "01 Low.wav";
        fs::create_directories(low.parent_path());
        writeDrumLoop(low, {87, 10, 44100, 2, 16});
        RunResult r = ws.kadrel({"acquire", low.string()});
        ASSERT_EQ(r.exitCode, 0) << r.describe();
        r = ws.kadrel({"set", "100", keyOf("01 Noise.wav")});
        ASSERT_EQ(r.exitCode, 0) << r.describe();
        r = runProgram({"sqlite3", ws.databaseFile().string(),
                        "INSERT OR IGNORE INTO attributes(key, display_name, type_code, flags)"
                        " VALUES ('Kadrel_Confidence', 'Kadrel_Confidence', 5, 0);"
                        " INSERT OR REPLACE INTO item_values(item_id, attribute_key, vt, value, payload)"
                        " SELECT id, 'Kadrel_Confidence', 5, 0.6, 4603579539098121011 FROM items WHERE key = '" +
                            keyOf("01 Kick.mp3") + "';"},
                       ws.environment());
        ASSERT_EQ(r.exitCode, 0) << r.describe();
        r = ws.kadrel({"config", "range", "90-180"});
        ASSERT_EQ(r.exitCode, 0) << r.describe();
        stored = ws.stored();
        ASSERT_EQ(stored.at(low.string()).tempo, 87.0) << "the 87 BPM loop was measured otherwise";
    }

    Workspace ws;
    std::map<std::string, StoredItem> stored;
};

TEST_F(PagesTest, ReportShowsEveryItemAsTextAndDrawsTheHistogramOffline) {
    const fs::path page = report();
    const std::string html = readBytes(page);
    EXPECT_EQ(html.find("<img"), std::string::npos) << "a name reached the page as markup";
    EXPECT_NE(html.find("Released under the MIT License"), std::string::npos) << "Chart.js came without its notice";

    DRIVE_OR_SKIP(d, ws, page,
                  {{{"wait", "document.body.dataset.ready === 'yes'"}},
                   eval(kRows),
                   eval("document.querySelectorAll('img').length"),
                   pixelsOf("histogram", 0x2f, 0x6f, 0xb0),
                   eval("['items', 'tempo', 'unsettled', 'handset', 'missing'].map(k => "
                        "document.getElementById('count-' + k).textContent)"),
                   screenshotStep("report.png")},
                  "report");
    EXPECT_TRUE(d.errors.empty()) << d.errors.dump(1);
    EXPECT_TRUE(d.requests.empty()) << d.requests.dump(1);

    // The rows are the library's items, in reading order, each with its stored tempo.
    std::vector<std::string> keys;
    for (const auto& [key, item] : stored) keys.push_back(key);
    std::sort(keys.begin(), keys.end());  // plain bytes order matches reading order for these names
    const json rows = d.results[1];
    ASSERT_EQ(rows.size(), keys.size()) << rows.dump(1);
    for (std::size_t n = 0; n < keys.size(); ++n) {
        SCOPED_TRACE(keys[n]);
        const StoredItem& item = stored.at(keys[n]);
        EXPECT_EQ(rows[n][0], keys[n]);  // the path, as text: the <img> name included
        const std::string tempo = *item.tempo < 0 ? "not settled" : std::to_string(static_cast<int>(*item.tempo));
        EXPECT_EQ(rows[n][2], tempo);
        EXPECT_EQ(rows[n][4], *item.tempo < 0 ? "no" : "yes");
        EXPECT_EQ(rows[n][6], fs::path(keys[n]).filename() == "gone.wav" ? "yes" : "no");
        EXPECT_EQ(rows[n][8], item.acquired.value_or(""));
    }
    EXPECT_EQ(rows[0][1], "Ann, Arbor \u2013 Kick \"Loud\"");  // artist – title from the tags
    EXPECT_EQ(rows[1][1], "Slow");                             // a title alone
    EXPECT_EQ(d.results[2], 0) << "the <img> name became an element";
    EXPECT_GT(d.results[3].get<int>(), 500) << "no bars drawn";
    EXPECT_EQ(d.results[4], json({"6", "5", "1", "0", "1"}));
}

TEST_F(PagesTest, FilterSortAndABarOfTheChartChangeTheRows) {
    const fs::path page = report();
    const std::string clickHeading =
        "(() => { const r = document.querySelector('th[data-key=tempo]').getBoundingClientRect();"
        " return {x: r.left + r.width / 2, y: r.top + r.height / 2}; })()";
    const std::string clickBar120 =
        "(() => { const c = kadrelReport.chart, i = c.data.labels.indexOf(120), bar = c.getDatasetMeta(0).data[i];"
        " const r = c.canvas.getBoundingClientRect(); return {x: r.left + bar.x, y: r.top + (bar.y + bar.base) / 2}; "
        "})()";
    const std::string paths = "[...document.querySelectorAll('#rows td.path')].map(c => c.textContent)";
    const std::string tempos = "[...document.querySelectorAll('#rows tr')].map(r => r.children[2].textContent)";
    DRIVE_OR_SKIP(d, ws, page,
                  {{{"wait", "document.body.dataset.ready === 'yes'"}},
                   {{"type", "#filter-text"}, {"text", "album b"}},
                   eval(paths),
                   {{"type", "#filter-text"}, {"text", "kick \"loud"}},  // artist – title counts too
                   eval(paths),
                   {{"click", "(() => { document.getElementById('filter-clear').click(); return {x: 0, y: 0}; })()"}},
                   {{"click", clickHeading}},
                   eval(tempos),
                   {{"click", clickHeading}},
                   eval(tempos),
                   {{"click", clickBar120}},
                   eval(paths),
                   eval("[document.getElementById('filter-min').value, document.getElementById('filter-max').value]"),
                   {{"type", "#filter-min"}, {"text", "100"}},
                   {{"type", "#filter-max"}, {"text", "150"}},
                   eval(tempos)},
                  "filter");
    EXPECT_TRUE(d.errors.empty()) << d.errors.dump(1);

    const std::string b = (ws.music() / "Album B").string();
    EXPECT_EQ(d.results[2], json({b + "/01 Noise.wav", b + "/" + kXssName, b + "/gone.wav"}));
    EXPECT_EQ(d.results[4], json({keyOf("01 Kick.mp3")}));

    // Ascending by tempo, not-settled last; descending, still last.
    std::vector<int> settled;
    for (const auto& [key, item] : stored)
        if (*item.tempo >= 0) settled.push_back(static_cast<int>(*item.tempo));
    std::sort(settled.begin(), settled.end());
    json up = json::array(), down = json::array();
    for (int t : settled) up.push_back(std::to_string(t));
    for (auto t = settled.rbegin(); t != settled.rend(); ++t) down.push_back(std::to_string(*t));
    up.push_back("not settled");
    down.push_back("not settled");
    EXPECT_EQ(d.results[7], up);
    EXPECT_EQ(d.results[9], down);

    // The bar at 120 BPM lists exactly the items stored at 120 and fills in the range.
    json at120 = json::array();
    for (const auto& [key, item] : stored)
        if (*item.tempo == 120) at120.push_back(key);
    ASSERT_FALSE(at120.empty());
    json shown = d.results[11];
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, at120);
    EXPECT_EQ(d.results[12], json({"120", "120"}));

    // The typed range 100-150 keeps the items there, still in descending tempo order.
    json ranged = json::array();
    for (const auto& t : down)
        if (t != "not settled" && std::stoi(t.get<std::string>()) >= 100 && std::stoi(t.get<std::string>()) <= 150)
            ranged.push_back(t);
    EXPECT_EQ(d.results[15], ranged);
}

TEST_F(PagesTest, DownloadsAreThePlaylistAndTableOfTheVisibleRows) {
    const fs::path page = report();
    const std::string fetchLink = "fetch(document.getElementById('download-%s').href).then(r => r.text())";
    auto fetchOf = [&](const char* which) {
        char b[200];
        std::snprintf(b, sizeof b, fetchLink.c_str(), which);
        return eval(b);
    };
    const json note =
        eval("(() => { const n = document.getElementById('m3u-note'); return n.hidden ? null : n.textContent; })()");
    DRIVE_OR_SKIP(d, ws, page,
                  {{{"wait", "document.body.dataset.ready === 'yes'"}},
                   fetchOf("csv"),
                   fetchOf("m3u"),
                   note,
                   {{"type", "#filter-text"}, {"text", "album a"}},
                   fetchOf("m3u"),
                   note},
                  "downloads");
    EXPECT_TRUE(d.errors.empty()) << d.errors.dump(1);
    const std::string csv = d.results[1], m3u = d.results[2], filtered = d.results[5];

    // The CSV reads back: a header and one record per item, with the awkward
    // artist (a comma) and title (quotes) intact.
    const auto records = parseCsv(csv);
    ASSERT_EQ(records.size(), stored.size() + 1) << csv;
    const std::vector<std::string>& header = records[0];
    auto column = [&](const std::string& name) {
        const auto at = std::find(header.begin(), header.end(), name);
        if (at == header.end()) throw std::runtime_error("no column " + name + " in " + csv);
        return static_cast<std::size_t>(at - header.begin());
    };
    EXPECT_EQ(header[0], "key");
    for (std::size_t n = 1; n < records.size(); ++n) {
        ASSERT_EQ(records[n].size(), header.size()) << csv;
        EXPECT_TRUE(stored.count(records[n][0])) << records[n][0];
    }
    EXPECT_EQ(records[1][0], keyOf("01 Kick.mp3"));
    EXPECT_EQ(records[1][column("artist")], "Ann, Arbor");
    EXPECT_EQ(records[1][column("title")], "Kick \"Loud\"");

    // The playlist: #EXTM3U, then an #EXTINF with the length and name before each path
    // of a file that is there; the deleted one is left out, and the page says so.
    const std::vector<std::string> lines = splitLines(m3u);
    ASSERT_EQ(lines.size(), 1 + 2 * (stored.size() - 1)) << m3u;
    EXPECT_EQ(lines[0], "#EXTM3U");
    for (std::size_t n = 1; n < lines.size(); n += 2) {
        EXPECT_EQ(lines[n].rfind("#EXTINF:", 0), 0u) << lines[n];
        EXPECT_TRUE(stored.count(lines[n + 1])) << lines[n + 1];
        EXPECT_TRUE(fs::exists(lines[n + 1])) << lines[n + 1];
    }
    EXPECT_EQ(lines[1], "#EXTINF:10,Ann, Arbor \u2013 Kick \"Loud\"");
    EXPECT_EQ(d.results[3], "(leaves out 1 row: file gone or not a path)");
    EXPECT_EQ(splitLines(filtered).size(), 1u + 2 * 3) << "the playlist is not the filtered rows: " << filtered;
    EXPECT_EQ(d.results[6], nullptr);
}

// The page's downloads are byte for byte what `kadrel show --format` writes, every one
// the page offers: for the library as acquired and as its user has worked on it, in the
// table's own order and sorted by tempo.
TEST_F(PagesTest, DownloadsEqualWhatShowExports) {
    const std::string sortByTempo = "(() => { document.querySelector('th[data-key=tempo]').click(); return true; })()";
    const std::string everyDownload =
        "Promise.all([...document.querySelectorAll('#downloads a')].map(a => fetch(a.href).then(r => r.text())"
        ".then(t => [a.id.replace(/^download-/, ''), t]))).then(Object.fromEntries)";
    auto compare = [&](const std::string& label, const json& before, std::vector<std::string> showArgs) {
        SCOPED_TRACE(label);
        DRIVE_OR_SKIP(d, ws, report(),
                      {{{"wait", "document.body.dataset.ready === 'yes'"}}, before, eval(everyDownload)}, "show");
        EXPECT_TRUE(d.errors.empty()) << d.errors.dump(1);
        const json& downloads = d.results[2];
        EXPECT_TRUE(downloads.contains("csv") && downloads.contains("m3u")) << downloads.dump(1);
        for (const auto& [format, text] : downloads.items()) {
            std::vector<std::string> args = {"show", "--format", format};
            args.insert(args.end(), showArgs.begin(), showArgs.end());
            const RunResult shown = ws.kadrel(args);
            ASSERT_EQ(shown.exitCode, 0) << shown.describe();
            EXPECT_EQ(text, shown.out) << format;
        }
    };
    compare("as acquired", eval("true"), {});
    compare("as acquired, by tempo", eval(sortByTempo), {"--sort", "tempo"});
    workOnTheLibrary();
    if (HasFatalFailure()) return;
    compare("worked on", eval("true"), {});
    compare("worked on, by tempo", eval(sortByTempo), {"--sort", "tempo"});
}

// What the page shows of a hand-set tempo, a stored confidence, the settled flag and
// the user's tempo range: the same as show, in the table and in the histogram.
TEST_F(PagesTest, ReportShowsHandSetConfidenceSettledAndTheTempoRange) {
    workOnTheLibrary();
    if (HasFatalFailure()) return;
    const std::string low = (ws.music() / "Album C" / "01 Low.wav").string();
    const std::string clickBar174 =
        "(() => { const c = kadrelReport.chart, i = c.data.labels.indexOf(174), bar = c.getDatasetMeta(0).data[i];"
        " const r = c.canvas.getBoundingClientRect(); return {x: r.left + bar.x, y: r.top + (bar.y + bar.base) / 2}; "
        "})()";
    DRIVE_OR_SKIP(d, ws, report(),
                  {{{"wait", "document.body.dataset.ready === 'yes'"}},
                   eval(kRows),
                   eval("['items', 'tempo', 'unsettled', 'handset', 'missing'].map(k => "
                        "document.getElementById('count-' + k).textContent)"),
                   eval("(() => { const c = kadrelReport.chart.data; return {first: c.labels[0], last: "
                        "c.labels[c.labels.length - 1],"
                        " at87: c.labels.indexOf(87), at174: c.datasets[0].data[c.labels.indexOf(174)]}; })()"),
                   {{"click", clickBar174}},
                   eval("[...document.querySelectorAll('#rows td.path')].map(c => c.textContent)"),
                   eval("document.getElementById('generated').textContent")},
                  "wired");
    EXPECT_TRUE(d.errors.empty()) << d.errors.dump(1);

    // Columns: path, name, tempo, confidence, settled, hand-set, missing, tag, acquired.
    std::map<std::string, json> rows;
    for (const json& row : d.results[1]) rows[row[0].get<std::string>()] = row;
    ASSERT_EQ(rows.size(), stored.size());
    // The confidence acquire stored, as show gives it ("-" where none is stored).
    std::map<std::string, std::string> confidence;
    for (const json& item : json::parse(ws.kadrel({"show", "--json"}).out)) {
        char text[32] = "-";
        if (item.at("confidence").is_number())
            std::snprintf(text, sizeof text, "%.2f", item.at("confidence").get<double>());
        confidence[item.at("key").get<std::string>()] = text;
    }
    struct Expected {
        std::string key, tempo, confidence, settled, handSet;
    };
    for (const Expected& e : std::vector<Expected>{
             {low, "174", confidence.at(low), "yes", "no"},  // 87 in the range 90-180
             {keyOf("02 Slow.flac"), "96", confidence.at(keyOf("02 Slow.flac")), "yes", "no"},  // already in it
             {keyOf("01 Kick.mp3"), "120", "0.60", "yes", "no"},  // the confidence written in
             {keyOf("01 Noise.wav"), "100", confidence.at(keyOf("01 Noise.wav")), "no",
              "yes"},  // set by hand; never settled
         }) {
        SCOPED_TRACE(e.key);
        const json& row = rows.at(e.key);
        EXPECT_EQ(row[2], e.tempo);
        EXPECT_EQ(row[3], e.confidence);
        EXPECT_EQ(row[4], e.settled);
        EXPECT_EQ(row[5], e.handSet);
    }
    EXPECT_EQ(d.results[2], json({"7", "7", "1", "1", "1"}));  // items, with a tempo, not settled, hand-set, missing

    // The histogram spans the range, with the 87 in the bin of 174.
    EXPECT_EQ(d.results[3], json({{"first", 90}, {"last", 180}, {"at87", -1}, {"at174", 1}}));
    EXPECT_EQ(d.results[5], json({low}));
    EXPECT_NE(d.results[6].get<std::string>().find("tempos shown in 90-180 BPM"), std::string::npos) << d.results[6];
}

TEST_F(PagesTest, ReportOfNamedItemsAndFolders) {
    const fs::path page = report({(ws.music() / "Album A").string(), keyOf("01 Noise.wav")});
    DRIVE_OR_SKIP(d, ws, page, {{{"wait", "document.body.dataset.ready === 'yes'"}}, eval(kRows)}, "named");
    std::vector<std::string> shown;
    for (const json& row : d.results[1]) shown.push_back(row[0]);
    EXPECT_EQ(shown, (std::vector<std::string>{keyOf("01 Kick.mp3"), keyOf("02 Slow.flac"), keyOf("10 Fast.wav"),
                                               keyOf("01 Noise.wav")}));
    // A deleted file named by a relative path, as show finds it.
    const fs::path before = fs::current_path();
    fs::current_path(ws.music());
    const RunResult relative = ws.kadrel({"report", "-o", (ws.root() / "gone.html").string(), "Album B/gone.wav"});
    fs::current_path(before);
    EXPECT_EQ(relative.exitCode, 0) << relative.describe();
    EXPECT_EQ(relative.out, (ws.root() / "gone.html").string() + ": 1 item\n");
    const RunResult unknown = ws.kadrel({"report", "-o", (ws.root() / "none.html").string(), "/nowhere/at/all.mp3"});
    EXPECT_EQ(unknown.exitCode, 1) << unknown.describe();
    EXPECT_FALSE(linesWith(unknown.errLines(), "/nowhere/at/all.mp3: not in the library").empty()) << unknown.err;
}

// The per-track page draws the very estimates `analyze --trace --json` prints.
TEST_F(PagesTest, PlotDrawsTheTraceTheThresholdAndTheSettleMoment) {
    for (const std::string& name : {std::string("01 Kick.mp3"), std::string(kXssName)}) {
        SCOPED_TRACE(name);
        const std::string track = keyOf(name);
        const RunResult traced = ws.kadrel({"analyze", "--trace", "--json", track});
        ASSERT_EQ(traced.exitCode, 0) << traced.describe();
        const json trace = json::parse(traced.out);
        const fs::path page = ws.root() / "plot.html";
        const RunResult plotted = ws.kadrel({"analyze", "--plot", page.string(), track});
        ASSERT_EQ(plotted.exitCode, 0) << plotted.describe();
        EXPECT_EQ(readBytes(page).find("<img"), std::string::npos);

        DRIVE_OR_SKIP(d, ws, page,
                      {{{"wait", "document.body.dataset.ready === 'yes'"}},
                       eval("kadrelPlot.timeline.data.datasets.map(s => s.data)"),
                       eval("document.getElementById('track').textContent"),
                       eval("document.querySelectorAll('img').length"),
                       pixelsOf("timeline", 0x2f, 0x6f, 0xb0),
                       eval("document.getElementById('scores-note').hidden ? '' : "
                            "document.getElementById('scores-note').textContent"),
                       name == kXssName ? eval("true") : screenshotStep("plot.png")},
                      "plot");
        EXPECT_TRUE(d.errors.empty()) << d.errors.dump(1);
        EXPECT_TRUE(d.requests.empty()) << d.requests.dump(1);

        const json& estimates = trace.at("estimates");
        ASSERT_FALSE(estimates.empty());
        const json sets = d.results[1];
        ASSERT_EQ(sets.size(), 4u) << "tempo, confidence, threshold and the settle moment";
        ASSERT_EQ(sets[0].size(), estimates.size());
        for (std::size_t n = 0; n < estimates.size(); ++n) {
            EXPECT_EQ(sets[0][n]["x"], estimates[n]["seconds"]);
            EXPECT_EQ(sets[0][n]["y"], estimates[n]["tempo"]);
            EXPECT_EQ(sets[1][n]["y"], estimates[n]["confidence"]);
        }
        EXPECT_EQ(sets[2][0]["y"], 30);
        json firstSettled;
        for (const json& e : estimates)
            if (e["settled"] == true) {
                firstSettled = e;
                break;
            }
        ASSERT_FALSE(firstSettled.is_null());
        EXPECT_EQ(sets[3][0]["x"], firstSettled["seconds"]);
        EXPECT_EQ(d.results[2], track);
        EXPECT_EQ(d.results[3], 0);
        EXPECT_GT(d.results[4].get<int>(), 50) << "no tempo line drawn";
        if (!trace.at("estimates")[0].contains("scores")) {
            EXPECT_NE(d.results[5].get<std::string>().find("Candidate scores not available"), std::string::npos);
        }
    }
}

// A name with a direction control (U+202E turns "flac.exe" into what reads as
// "exe.calf") shows on both pages as it is spelt, the control written out, and each
// name sits in an element of its own direction, so it cannot reorder what is beside it.
TEST(PagesNames, DirectionControlsShowSpeltOutAndNamesStayIsolated) {
    Workspace ws;
    const std::string override = "\u202E";
    const fs::path file = ws.music() / ("evil" + override + "lac.exe.flac");
    writeDrumLoop(ws.root() / "loop.wav", {120, 8, 44100, 1, 16});
    convert(ws.root() / "loop.wav", file,
            {"-metadata", "title=" + override + "eltit", "-metadata", "artist=\u05D0\u05D1"});
    ASSERT_EQ(ws.kadrel({"acquire", ws.music().string()}).exitCode, 0);
    const fs::path reportPage = ws.root() / "report.html", plotPage = ws.root() / "plot.html";
    ASSERT_EQ(ws.kadrel({"report", "-o", reportPage.string()}).exitCode, 0);
    ASSERT_EQ(ws.kadrel({"analyze", "--plot", plotPage.string(), file.string()}).exitCode, 0);
    const std::string spelt = (ws.music() / "evil\\u202Elac.exe.flac").string();
    // Each cell's text and the tag of the element holding it.
    const std::string cells =
        "[...document.querySelectorAll('#rows tr')[0].children].slice(0, 2)"
        ".map(c => [c.textContent, c.firstElementChild ? c.firstElementChild.tagName : ''])";
    DRIVE_OR_SKIP(report, ws, reportPage, {{{"wait", "document.body.dataset.ready === 'yes'"}}, eval(cells)}, "report");
    EXPECT_TRUE(report.errors.empty()) << report.errors.dump(1);
    EXPECT_EQ(report.results[1],
              json::array({json::array({spelt, "BDI"}), json::array({"\u05D0\u05D1 \u2013 \\u202Eeltit", "BDI"})}));
    DRIVE_OR_SKIP(plot, ws, plotPage,
                  {{{"wait", "document.body.dataset.ready === 'yes'"}},
                   eval("[document.getElementById('track').textContent, "
                        "document.getElementById('track').firstElementChild.tagName]")},
                  "plot");
    EXPECT_TRUE(plot.errors.empty()) << plot.errors.dump(1);
    EXPECT_EQ(plot.results[1], json({spelt, "BDI"}));
}

// The plot names the tempo as show and analyze's line do: in the user's range.
TEST(PagesNames, PlotShowsTheTempoInTheUsersRange) {
    Workspace ws;
    const fs::path file = ws.root() / "loop.wav", page = ws.root() / "plot.html";
    writeDrumLoop(file, {120, 8, 44100, 1, 16});
    ASSERT_EQ(ws.kadrel({"config", "range", "150-300"}).exitCode, 0);
    const RunResult r = ws.kadrel({"analyze", "--plot", page.string(), file.string()});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    ASSERT_NE(r.out.find(": 240 BPM ("), std::string::npos) << r.out;
    DRIVE_OR_SKIP(
        d, ws, page,
        {{{"wait", "document.body.dataset.ready === 'yes'"}}, eval("document.getElementById('summary').textContent")},
        "plot");
    EXPECT_TRUE(d.errors.empty()) << d.errors.dump(1);
    const std::string summary = d.results[1].get<std::string>();
    EXPECT_EQ(summary.rfind("240 BPM (stored as 120, shown in the range 150-300), settled after ", 0), 0u) << summary;
}

// The candidate scores, where the trace carries them: the bars are the scores of
// the estimate that settled, the chosen tempo's bar stands out.
TEST_F(PagesTest, PlotDrawsTheCandidateScoresOfTheSettlingEstimate) {
    auto scores = [](int peak) {
        json s = json::array();
        for (int bpm = 73; bpm <= 145; ++bpm) s.push_back(bpm == peak ? 9.5 : 1.0 + (bpm % 7) * 0.25);
        return s;
    };
    const json analysis = {{"file", "/music/" + std::string(kXssName)},
                           {"sampleRate", 44100},
                           {"channels", 2},
                           {"bitsPerSample", 16},
                           {"tempo", 120},
                           {"settled", true},
                           {"estimates",
                            {{{"frame", 172},
                              {"seconds", 2.0},
                              {"tempo", 90.0},
                              {"confidence", 10.0},
                              {"settled", false},
                              {"scores", scores(90)}},
                             {{"frame", 258},
                              {"seconds", 3.0},
                              {"tempo", 120.0},
                              {"confidence", 31.0},
                              {"settled", true},
                              {"scores", scores(120)}},
                             {{"frame", 344},
                              {"seconds", 4.0},
                              {"tempo", 121.0},
                              {"confidence", 40.0},
                              {"settled", true},
                              {"scores", scores(121)}}}}};
    const fs::path page = ws.root() / "scores.html";
    kadrel::report::writePage(page.string(), kadrel::report::plotPage(analysis, 30.0, kadrel::report::chartJsScript()));
    DRIVE_OR_SKIP(d, ws, page,
                  {{{"wait", "document.body.dataset.ready === 'yes'"}},
                   eval("kadrelPlot.scores.data.datasets[0].data"),
                   eval("kadrelPlot.scores.data.datasets[0].backgroundColor.map((c, i) => c === '#e0812b' ? 73 + i : "
                        "0).filter(Boolean)"),
                   pixelsOf("scores", 0x2f, 0x6f, 0xb0),
                   eval("document.getElementById('scores-note').hidden")},
                  "scores");
    EXPECT_TRUE(d.errors.empty()) << d.errors.dump(1);
    EXPECT_EQ(d.results[1], scores(120));
    EXPECT_EQ(d.results[2], json({120}));
    EXPECT_GT(d.results[3].get<int>(), 500);
    EXPECT_EQ(d.results[4], true);
}

}  // namespace
}  // namespace e2e
