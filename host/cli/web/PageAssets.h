// The page of `kadrel serve`, built into the program from page/ beside this header:
// no file is read and nothing is fetched from elsewhere when it is served.
#pragma once

namespace kadrel::web {

extern const char* const kPageHtml;    // page/index.html
extern const char* const kPageScript;  // page/app.js
extern const char* const kPageStyle;   // page/app.css

}  // namespace kadrel::web
