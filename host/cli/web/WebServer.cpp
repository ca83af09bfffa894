#include "host/cli/web/WebServer.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "host/cli/play/ModuleHost.h"
#include "host/cli/batch/TrackScores.h"
#include "host/cli/files/FileIdentity.h"
#include "host/cli/files/PathOrder.h"
#include "host/cli/library/HandTempo.h"
#include "host/cli/library/Library.h"
#include "host/cli/library/ItemKeys.h"
#include "host/cli/library/ListedItems.h"
#include "host/cli/library/TempoRange.h"
#include "host/cli/output/JsonText.h"
#include "host/cli/web/AccessToken.h"
#include "host/cli/web/AudioFile.h"
#include "host/cli/web/ByteRange.h"
#include "host/cli/web/ItemsApi.h"
#include "host/cli/web/PageAssets.h"
#include "host/cli/web/RequestGate.h"

using nlohmann::json;

namespace kadrel::web {

namespace {

constexpr const char* kIdPattern = "([0-9a-f]{16})";
constexpr std::size_t kLargestBody = 64 * 1024;
constexpr std::size_t kAudioPiece = 64 * 1024;
constexpr const char* kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; media-src 'self'; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

httplib::Headers securityHeaders() {
    return {{"Content-Security-Policy", kPolicy},
            {"X-Content-Type-Options", "nosniff"},
            {"Referrer-Policy", "no-referrer"},
            {"X-Frame-Options", "DENY"},
            {"Cross-Origin-Resource-Policy", "same-origin"},
            {"Cross-Origin-Opener-Policy", "same-origin"},
            {"Cache-Control", "no-store"}};
}

void refuse(httplib::Response& res, int status, const std::string& reason) {
    res.status = status;
    res.set_content(reason + "\n", "text/plain; charset=utf-8");
}

void answerJson(httplib::Response& res, const json& value, int status = 200) {
    res.status = status;
    res.set_content(jsonText(value, -1), "application/json");
}

std::optional<std::string> parameter(const httplib::Request& req, const char* name) {
    if (!req.has_param(name)) return std::nullopt;
    return req.get_param_value(name);
}

GateInput gateInputOf(const httplib::Request& req) {
    return {req.method,
            req.get_header_value("Host"),
            req.get_header_value("Origin"),
            req.get_header_value("Sec-Fetch-Site"),
            req.get_header_value("Content-Type"),
            req.get_header_value("Cookie"),
            req.get_header_value(kTokenHeader),
            parameter(req, "token")};
}

// What a POST to /api/items/ID/tempo asks for; nullopt, with `why`, for anything else.
std::optional<HandEdit> editOf(const std::string& body, std::string& why) {
    const json j = json::parse(body, nullptr, false);
    if (!j.is_object() || j.size() != 1) {
        why = "give one change as a JSON object, e.g. {\"tempo\": 121} or {\"double\": true}";
        return std::nullopt;
    }
    const auto member = j.begin();
    const std::string& name = member.key();
    const json& value = member.value();
    if (name == "tempo" && value.is_number()) return HandEdit{HandEdit::Kind::Tempo, value.get<double>()};
    static const std::pair<const char*, HandEdit::Kind> kFlags[] = {{"double", HandEdit::Kind::Double},
                                                                    {"half", HandEdit::Kind::Half},
                                                                    {"alternative", HandEdit::Kind::Alternative},
                                                                    {"clear", HandEdit::Kind::Clear},
                                                                    {"confirm", HandEdit::Kind::Keep}};
    for (const auto& [flag, kind] : kFlags)
        if (name == flag && value == true) return HandEdit{kind, 0, kind == HandEdit::Kind::Keep};
    why = "unknown change \"" + name + "\": give tempo, double, half, alternative, confirm or clear";
    return std::nullopt;
}

// What the library's files look like on disk: the database and its write-ahead log.
// Every commit of any process writes the log (or, after a checkpoint, the database),
// which moves its size or its change time, so an equal stamp taken before a read means
// the read's result still stands.
struct LibraryStamp {
    std::optional<FileIdentity> database, log;  // empty while a file is not there
    bool operator==(const LibraryStamp&) const = default;
};

LibraryStamp stampOfLibrary(const std::string& database) {
    return {identityOf(database), identityOf(database + "-wal")};
}

}  // namespace

struct WebServer::State {
    AccessToken token = AccessToken::fresh();
    int port = 0;
    httplib::Server v4;
    std::unique_ptr<httplib::Server> v6;  // where the machine has ::1

    std::mutex libraryLock;  // one request at a time uses the library and `keys`
    std::unique_ptr<Library> library;
    std::unordered_map<std::string, std::string> keys;  // item id -> key, as last listed
    // The items as last read, in path order, and the library's files as they were just
    // before: a listing reads the library again only when those have changed since.
    std::vector<ListedItem> listed;
    std::optional<LibraryStamp> listedStamp;
    std::pair<std::string, double> listedRules;  // the range and tentative threshold they were listed by

    // The module the per-track scores are measured with, loaded at the first request for
    // them; one measurement at a time.
    std::mutex scoresLock;
    std::unique_ptr<ModuleHost> module;

    std::mutex runLock;
    std::condition_variable runEnded;
    bool running = false;  // run() is under way
    bool stopped = false;  // stop() was called

    // The library, opened when it was not yet there at the last request. [libraryLock]
    Library& openLibrary() {
        if (!library || !library->isOpen()) library = std::make_unique<Library>(false);
        return *library;
    }

    // Every item, with the tempo in the user's range and whether its file is there as
    // it is now; `keys` follows. [libraryLock]
    const std::vector<ListedItem>& listing() {
        Library& open = openLibrary();
        const LibraryStamp stamp = stampOfLibrary(open.path());
        const ListingRules rules = listingRules();
        const std::pair<std::string, double> rulesSeen{rules.range ? rules.range->text() : "", rules.tentativeRatio};
        if (stamp != listedStamp || rulesSeen != listedRules) {
            listed.clear();
            keys.clear();
            for (StoredTrack& t : open.all()) {
                keys[itemId(t.key)] = t.key;
                listed.push_back(listedItem(std::move(t), true, rules));
            }
            std::stable_sort(listed.begin(), listed.end(), [](const ListedItem& a, const ListedItem& b) {
                return readingOrderLess(a.stored.key, b.stored.key);
            });
            listedStamp = stamp;
            listedRules = rulesSeen;
            return listed;
        }
        for (ListedItem& i : listed) i.file = fileStateOf(i.stored.key);
        return listed;
    }

    // The key of the item with this id, as it is in the library now. [libraryLock]
    std::optional<std::string> keyOf(const std::string& id) {
        auto found = keys.find(id);
        if (found == keys.end()) {
            listedStamp.reset();
            listing();
            found = keys.find(id);
        }
        if (found == keys.end() || !openLibrary().find(found->second)) return std::nullopt;
        return found->second;
    }

    std::optional<ListedItem> item(const std::string& key) {
        const std::optional<StoredTrack> t = openLibrary().find(key);
        if (!t) return std::nullopt;
        return listedItem(*t, true, listingRules());
    }

    void install(httplib::Server& server);
    httplib::Server::HandlerResponse gate(const httplib::Request& req, httplib::Response& res);
    void page(const httplib::Request& req, httplib::Response& res);
    void items(const httplib::Request& req, httplib::Response& res);
    void oneItem(const httplib::Request& req, httplib::Response& res);
    void edit(const httplib::Request& req, httplib::Response& res);
    void audio(const httplib::Request& req, httplib::Response& res);
};

httplib::Server::HandlerResponse WebServer::State::gate(const httplib::Request& req, httplib::Response& res) {
    // The library applies a Range header to every answer on its own (a slice of a JSON
    // answer, of a refusal). Only the audio answers ranges, and it does so itself. Nor
    // is anything compressed: on loopback that only costs time (brotli took 8 s for a
    // listing of 20 000 items that is sent in 10 ms).
    auto& request = const_cast<httplib::Request&>(req);
    request.ranges.clear();
    request.headers.erase("Accept-Encoding");
    if (const std::optional<Refusal> no = refusalOf(gateInputOf(req), token, port)) {
        refuse(res, no->status, no->reason);
        return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

void WebServer::State::page(const httplib::Request& req, httplib::Response& res) {
    // The first load brings the token in the URL; from then on the cookie does (the
    // page also drops the token from the address bar).
    if (const std::optional<std::string> t = parameter(req, "token"); t && token.matches(*t))
        res.set_header("Set-Cookie",
                       tokenCookieName(port) + "=" + token.text() + "; HttpOnly; SameSite=Strict; Path=/");
    res.set_content(kPageHtml, "text/html; charset=utf-8");
}

void WebServer::State::items(const httplib::Request& req, httplib::Response& res) {
    ListingRequest request;
    try {
        request = listingRequestOf(parameter(req, "q"), parameter(req, "sort"), parameter(req, "offset"),
                                   parameter(req, "limit"));
    } catch (const std::invalid_argument& e) {
        return refuse(res, 400, e.what());
    } catch (const QueryError& e) {
        return refuse(res, 400, "the query: " + e.text());
    }
    std::lock_guard hold(libraryLock);
    res.set_content(listingText(listing(), request), "application/json");
}

void WebServer::State::oneItem(const httplib::Request& req, httplib::Response& res) {
    json answer;
    {
        std::lock_guard hold(libraryLock);
        const std::optional<std::string> key = keyOf(req.matches[1]);
        const std::optional<ListedItem> found = key ? item(*key) : std::nullopt;
        if (!found) return refuse(res, 404, "no such item in the library");
        answer = itemJson(*found);
    }
    // The candidate scores are measured anew (nothing stores them): only when asked.
    if (parameter(req, "scores") == "1" && answer["file"] == "present") {
        std::lock_guard hold(scoresLock);
        if (!module) module = std::make_unique<ModuleHost>(moduleWithoutRegistering());
        answer["scores"] = trackScores(*module, answer["key"].get<std::string>());
    }
    answerJson(res, answer);
}

void WebServer::State::edit(const httplib::Request& req, httplib::Response& res) {
    std::string why;
    const std::optional<HandEdit> change = editOf(req.body, why);
    if (!change) return refuse(res, 400, why);
    std::lock_guard hold(libraryLock);
    const std::optional<std::string> key = keyOf(req.matches[1]);
    if (!key) return refuse(res, 404, "no such item in the library");
    const HandEditResult r = applyHandEdit(openLibrary(), *key, *change);
    listedStamp.reset();
    if (r.outcome == HandEditResult::Outcome::Refused) return refuse(res, 409, r.why);
    const std::optional<ListedItem> now = item(*key);
    if (!now) return answerJson(res, {{"id", std::string(req.matches[1])}, {"removed", true}});
    answerJson(res, itemJson(*now));
}

void WebServer::State::audio(const httplib::Request& req, httplib::Response& res) {
    std::optional<std::string> key;
    {
        std::lock_guard hold(libraryLock);
        key = keyOf(req.matches[1]);
    }
    if (!key) return refuse(res, 404, "no such item in the library");
    std::string why;
    std::optional<AudioFile> file = AudioFile::open(*key, why);
    if (!file) return refuse(res, 404, why);
    const std::uint64_t size = file->size();
    const ByteRange range = byteRangeOf(req.get_header_value("Range"), size);
    res.set_header("Accept-Ranges", "bytes");
    if (range.kind == ByteRange::Kind::Unsatisfiable) {
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return refuse(res, 416, "bad range");
    }
    const std::uint64_t first = range.kind == ByteRange::Kind::Part ? range.first : 0;
    const std::uint64_t length = range.kind == ByteRange::Kind::Part ? range.length() : size;
    if (range.kind == ByteRange::Kind::Part) {
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(range.last) + "/" +
                                            std::to_string(size));
    }
    auto shared = std::make_shared<AudioFile>(std::move(*file));
    res.set_content_provider(length, audioMediaType(*key),
                             [shared, first, piece = std::vector<char>(kAudioPiece)](
                                 std::size_t offset, std::size_t wanted, httplib::DataSink& sink) mutable {
                                 const long n =
                                     shared->read(first + offset, piece.data(), std::min(wanted, piece.size()));
                                 return n > 0 && sink.write(piece.data(), static_cast<std::size_t>(n));
                             });
}

void WebServer::State::install(httplib::Server& server) {
    server.set_default_headers(securityHeaders());
    server.set_payload_max_length(kLargestBody);
    server.set_pre_routing_handler([this](const auto& req, auto& res) { return gate(req, res); });
    // The library answers some requests before routing (a Range header it cannot parse:
    // 416); the gate's refusal goes first there too, so nothing is answered past it.
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([this](const httplib::Request& req, httplib::Response& res) {
            if (const std::optional<Refusal> no = refusalOf(gateInputOf(req), token, port)) {
                refuse(res, no->status, no->reason);
                return httplib::Server::HandlerResponse::Handled;
            }
            if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            refuse(res, res.status,
                   res.status == 404   ? "no such page"
                   : res.status == 416 ? "bad range"
                                       : "request refused");
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            refuse(res, 503, std::string("the library cannot be used: ") + e.what());
        }
    });
    const std::string id = kIdPattern;
    server.Get("/", [this](const auto& req, auto& res) { page(req, res); });
    server.Get("/app.js",
               [](const auto&, auto& res) { res.set_content(kPageScript, "text/javascript; charset=utf-8"); });
    server.Get("/app.css", [](const auto&, auto& res) { res.set_content(kPageStyle, "text/css; charset=utf-8"); });
    // Browsers ask for an icon by themselves; the page has none.
    server.Get("/favicon.ico", [](const auto&, auto& res) { res.status = 204; });
    server.Get("/api/items", [this](const auto& req, auto& res) { items(req, res); });
    server.Get("/api/items/" + id, [this](const auto& req, auto& res) { oneItem(req, res); });
    server.Get("/api/items/" + id + "/audio", [this](const auto& req, auto& res) { audio(req, res); });
    server.Post("/api/items/" + id + "/tempo", [this](const auto& req, auto& res) { edit(req, res); });
}

WebServer::WebServer(int port) : state_(std::make_unique<State>()) {
    state_->install(state_->v4);
    state_->port = port == 0 ? state_->v4.bind_to_any_port("127.0.0.1") : port;
    if (state_->port <= 0 || (port != 0 && !state_->v4.bind_to_port("127.0.0.1", port)))
        throw std::runtime_error("cannot listen on 127.0.0.1 port " + std::to_string(port) + " (is it taken?)");
    auto v6 = std::make_unique<httplib::Server>();
    state_->install(*v6);
    // A machine without IPv6 on loopback is served on 127.0.0.1 alone.
    if (v6->bind_to_port("::1", state_->port)) state_->v6 = std::move(v6);
}

WebServer::~WebServer() = default;

int WebServer::port() const { return state_->port; }

std::string WebServer::url() const {
    return "http://127.0.0.1:" + std::to_string(state_->port) + "/?token=" + state_->token.text();
}

bool WebServer::run() {
    {
        std::lock_guard hold(state_->runLock);
        if (state_->stopped) return true;
        state_->running = true;
    }
    std::atomic<bool> v6Done = false;
    std::thread v6;
    if (state_->v6)
        v6 = std::thread([&] {
            state_->v6->listen_after_bind();
            v6Done = true;
        });
    const bool ok = state_->v4.listen_after_bind();
    // A stop said before a listener had started would be lost: it is said again
    // until the listener has returned.
    while (v6.joinable() && !v6Done) {
        state_->v6->stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (v6.joinable()) v6.join();
    std::lock_guard hold(state_->runLock);
    state_->running = false;
    state_->runEnded.notify_all();
    return ok;
}

void WebServer::stop() {
    std::unique_lock hold(state_->runLock);
    state_->stopped = true;
    while (state_->running) {
        state_->v4.stop();
        if (state_->v6) state_->v6->stop();
        state_->runEnded.wait_for(hold, std::chrono::milliseconds(20));
    }
}

}  // namespace kadrel::web
