// The two pages kadrel draws: the library report and one track's tempo plot. Each
// page is one HTML file that needs nothing beside it: the data, the page's code and
// the charting library (Chart.js, read from where its package installs it) are all
// inside. Names and paths reach the page only as JSON data that the page's code puts
// into the document as text, never as markup.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kadrel::report {

class PageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One row of the library report.
struct ReportItem {
    std::string path;                   // the item key (a file's absolute path)
    std::optional<std::string> artist;  // from the file's tags
    std::optional<std::string> title;
    std::optional<double> duration;     // seconds, from the file
    std::optional<double> tempo;        // as shown (after the user's tempo range); empty when not settled
    std::optional<double> confidence;
    std::optional<bool> settled;        // empty when the library does not say
    bool handSet = false;
    bool missing = false;               // the file is gone
    nlohmann::json tag;                 // the file's BPM tag: a number, its text, or null
    std::optional<std::string> acquired;  // "YYYY-MM-DD HH:MM:SS"
};

struct ReportModel {
    std::string database;                      // the database file, for the heading
    std::string generated;                     // when the page was made
    std::optional<std::pair<int, int>> range;  // the user's tempo range, when one is set
    std::vector<ReportItem> items;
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
// settled, and "scores", the 73 candidate scores from 73 BPM up, where known).
// `threshold` is the confidence at which the tempo settles.
std::string plotPage(const nlohmann::json& analysis, double threshold, const std::string& chartScript);

// Writes the page to `path` (through a temporary file beside it, so that a page
// that cannot be written completely leaves no half page). Throws PageError.
void writePage(const std::string& path, const std::string& html);

}  // namespace kadrel::report
