// The two pages kadrel draws: the library report and one track's tempo plot. Each
// page is one HTML file that needs nothing beside it: the data, the page's code and
// the charting library (Chart.js, read from where its package installs it) are all
// inside. Names and paths reach the page only as JSON data that the page's code puts
// into the document as text, never as markup.
// [main process]: report, analyze --plot.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/cli/output/report/LibrarySummary.h"

namespace kadrel::report {

class PageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One row of the library report. The texts are made by the rules `kadrel show`
// follows, so the page shows and exports what show prints.
struct ReportItem {
    std::string path;                  // the item key (a file's absolute path)
    std::string name;                  // "Artist – Title" as lists show it; empty without a title tag
    std::optional<double> tempo;       // as shown (in the user's tempo range); empty without a settled tempo
    std::string tempoText;             // the table's text: "120", "72.5", "not settled" or "-"
    std::optional<double> confidence;  // as stored
    std::string confidenceText;        // "0.87", or "-" when none is stored
    std::optional<bool> settled;       // empty when the library does not say
    bool handSet = false;
    bool missing = false;                    // the file is gone
    std::optional<double> alternative;       // the detector's competing tempo, as shown
    std::optional<double> alternativeRatio;  // its score over the chosen tempo's
    bool tentative = false;                  // the alternative scores at least the threshold
    bool confirmed = false;                  // the tempo was checked by ear
    std::optional<std::string> tag;          // the file's BPM tag, as text
    std::optional<double> tagNumber;         // its value, where the text is a number
    std::optional<std::string> acquired;     // "YYYY-MM-DD HH:MM:SS"
    // Its entry in each of the model's downloads, by the download's name; empty where the
    // download leaves it out.
    std::vector<std::pair<std::string, std::optional<std::string>>> exports;
};

// A download the page offers: the rows on view in one export format.
struct ReportDownload {
    std::string name;        // "csv": the link's id is "download-csv", its note's "csv-note"
    std::string label;       // the link's text
    std::string fileName;    // what the browser saves it as
    std::string mediaType;   // its type, with its charset
    std::string header;      // its text before the first entry
    std::string leftOutWhy;  // the note's reason when rows are left out
};

// The user's tempo range: the octave the tempos are shown in.
struct ReportRange {
    double low = 0;
    double high = 0;
    std::string text;  // "90-180"
};

struct ReportModel {
    std::string database;              // the database file, for the heading
    std::string generated;             // when the page was made
    std::optional<ReportRange> range;  // when one is set
    std::vector<ReportDownload> downloads;
    std::vector<ReportItem> items;
    LibrarySummary summary;  // of `items`, shown beside the table and as the histogram
};

// Where Chart.js is read from: $KADREL_CHART_JS when set, else the file its
// package installed (found when kadrel was built).
std::string chartJsPath();
// The library's source with its licence notice, ready to go inside a <script>
// element. Throws PageError when it cannot be read or cannot be inlined safely.
std::string chartJsScript();

// `value` as JSON that can stand inside a <script> element: '<', '>' and '&' are
// written as \u escapes, so no text in it can end the element. Bytes that are not
// UTF-8 appear as U+FFFD.
std::string scriptJson(const nlohmann::json& value);

nlohmann::json toJson(const ReportItem& item);

std::string reportPage(const ReportModel& model, const std::string& chartScript);

// `analysis` is the object `kadrel analyze --trace --json` prints: file, sampleRate,
// channels, tempo, settled and "estimates" (frame, seconds, tempo, confidence,
// settled, and "scores", the 73 candidate scores from 73 BPM up, where known); and,
// where they apply, "shownTempoText" (the tempo as kadrel shows it) and "range" (the
// user's range text, when it folds the tempo).
// `threshold` is the confidence at which the tempo settles.
std::string plotPage(const nlohmann::json& analysis, double threshold, const std::string& chartScript);

// Writes the page to `path` (through a temporary file beside it, so that a page
// that cannot be written completely leaves no half page). Throws PageError.
void writePage(const std::string& path, const std::string& html);

}  // namespace kadrel::report
