// kadrel report: the library, or the items named, as an HTML page with a tempo chart
// and a table. [main process]
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace kadrel {

struct ReportOptions {
    std::string output = "kadrel-report.html";  // "-": standard output
    std::vector<std::string> names;             // keys, files and folders; empty: every item
    std::string where;                          // a query: only the items it matches
};

void addReportOptions(CLI::App& command, ReportOptions& options);
int runReport(const ReportOptions& options);

}  // namespace kadrel
