/*
 * Checks a request in a fixed order and gives the first refusal that applies: host, then token,
 * then method, with further checks for a POST. The order decides which status a client sees, and a
 * request without a valid token learns nothing about the later checks. It depends on its arguments
 * alone, so the server can ask again for the same request and get the same answer.
 */
#include "host/cli/web/RequestGate.h"

#include <cctype>

namespace kadrel::web {

namespace {

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool loopbackHost(const std::string& host, int port) {
    const std::string suffix = ":" + std::to_string(port);
    const std::string h = lowered(host);
    // The port is part of the comparison, so a Host without one does not match.
    return h == "127.0.0.1" + suffix || h == "localhost" + suffix || h == "[::1]" + suffix;
}

// The media type of a Content-Type header, without parameters or case.
std::string mediaType(const std::string& header) {
    // "Application/JSON ; charset=utf-8" becomes "application/json"; the blank before the
    // semicolon is dropped below.
    std::string type = lowered(header.substr(0, header.find(';')));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
    return type;
}

std::optional<Refusal> changeRefusal(const GateInput& r) {
    // The Host was already checked against the loopback names, so equality with it ties the Origin
    // to this server and port. An Origin of "null" fails here.
    if (!r.origin.empty() && lowered(r.origin) != "http://" + lowered(r.host))
        return Refusal{403, "changes are taken from this page only (Origin " + r.origin + ")"};
    if (!r.fetchSite.empty() && r.fetchSite != "same-origin" && r.fetchSite != "none")
        return Refusal{403, "changes are taken from this page only (Sec-Fetch-Site " + r.fetchSite + ")"};
    if (mediaType(r.contentType) != "application/json") return Refusal{415, "changes are taken as JSON only"};
    return std::nullopt;
}

}  // namespace

std::optional<std::string> cookieValue(const std::string& header, const std::string& name) {
    std::size_t at = 0;
    while (at < header.size()) {
        // The last pair has no semicolon after it, so its end is the header's end.
        const std::size_t end = std::min(header.find(';', at), header.size());
        std::size_t begin = at;
        while (begin < end && header[begin] == ' ') ++begin;
        const std::string pair = header.substr(begin, end - begin);
        const std::size_t equals = pair.find('=');
        if (equals != std::string::npos && pair.compare(0, equals, name) == 0 && equals == name.size())
            return pair.substr(equals + 1);
        at = end + 1;
    }
    return std::nullopt;
}

std::optional<Refusal> refusalOf(const GateInput& r, const AccessToken& token, int port) {
    if (!loopbackHost(r.host, port)) return Refusal{403, "this server answers to 127.0.0.1 and localhost only"};
    const std::optional<std::string> cookie = cookieValue(r.cookie, tokenCookieName(port));
    const bool anyToken = !r.tokenHeader.empty() || cookie || r.tokenParameter;
    if (!anyToken) return Refusal{401, "no access token: open the URL that kadrel serve printed"};
    // One matching token is enough: an old cookie from an earlier run does not block a load with
    // the right token in the URL.
    const bool admitted = (!r.tokenHeader.empty() && token.matches(r.tokenHeader)) ||
                          (cookie && token.matches(*cookie)) || (r.tokenParameter && token.matches(*r.tokenParameter));
    if (!admitted) return Refusal{403, "wrong access token: open the URL that kadrel serve printed"};
    if (r.method == "POST") return changeRefusal(r);
    if (r.method != "GET" && r.method != "HEAD") return Refusal{405, "only GET and POST are served"};
    return std::nullopt;
}

}  // namespace kadrel::web
