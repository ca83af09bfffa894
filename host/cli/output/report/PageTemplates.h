// The page templates, built into the program from the files beside this header.
// Constants only: [any thread].
#pragma once

namespace kadrel::report {

extern const char* const ReportPageTemplate;  // ReportPage.html
extern const char* const PlotPageTemplate;    // PlotPage.html
extern const char* const RowsScript;          // Rows.js

}  // namespace kadrel::report
