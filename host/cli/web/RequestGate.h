// Who may talk to `kadrel serve`, decided for every request before it is routed. The
// server listens on loopback only, yet any web page the same person has open in a
// browser can send requests there, and a hostile DNS name can be made to point at
// 127.0.0.1. So a request passes only when
// - its Host header names the loopback address and our port ("127.0.0.1:P",
//   "localhost:P" or "[::1]:P"), which a rebound foreign name never does;
// - it carries the access token: the X-Kadrel-Token header the page sends, the
//   HttpOnly SameSite=Strict cookie the first load set, or (to load the page) the
//   `token` parameter of the URL printed at the start;
// - a change (POST) comes with Origin absent or our own origin, is not marked
//   cross-site by Sec-Fetch-Site, and has a JSON body: a form of another site can post
//   only form or plain-text bodies, and a script of another site cannot send JSON
//   without our consent, which we never give.
// [any thread; no state]
#pragma once

#include <optional>
#include <string>

#include "host/cli/web/AccessToken.h"

namespace kadrel::web {

inline constexpr const char* kTokenCookie = "kadrel_token";
// The cookie's name for the server on `port`: a browser keeps cookies per host, not
// per port, so two servers on one machine would otherwise overwrite each other's.
inline std::string tokenCookieName(int port) { return std::string(kTokenCookie) + "_" + std::to_string(port); }
inline constexpr const char* kTokenHeader = "X-Kadrel-Token";

// The parts of a request the gate looks at; an absent header is empty.
struct GateInput {
    std::string method;                         // "GET", "POST", ...
    std::string host;                           // Host
    std::string origin;                         // Origin
    std::string fetchSite;                      // Sec-Fetch-Site
    std::string contentType;                    // Content-Type
    std::string cookie;                         // Cookie
    std::string tokenHeader;                    // X-Kadrel-Token
    std::optional<std::string> tokenParameter;  // ?token=
};

struct Refusal {
    int status;          // 4xx
    std::string reason;  // a short sentence for the answer's body
};

// Why the request may not pass; nullopt when it may.
std::optional<Refusal> refusalOf(const GateInput& request, const AccessToken& token, int port);

// The value of cookie `name` in a Cookie header ("a=1; kadrel_token=..."), if any.
std::optional<std::string> cookieValue(const std::string& header, const std::string& name);

}  // namespace kadrel::web
