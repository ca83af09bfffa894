// kadrel serve as its users meet it: the real server on 127.0.0.1, asked in raw HTTP
// (every refusal the gate must make, none of which may give away a byte of a file;
// ranged audio; corrections that `kadrel show` then reports), and its page in headless
// Chromium (listing, playing with a Range request, tapping a tempo, doubling it).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "tests/e2e/Tracks.h"
#include "tests/e2e/Workspace.h"

namespace e2e {
namespace {

using nlohmann::json;

// One parsed HTTP answer. The status stays 0 when the text was not a complete HTTP/1.1 head, so a
// comparison with an expected status fails, and raw is there to show what came instead.
struct Answer {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string raw;

    // A missing header reads as an empty string, so a test can demand its absence by comparing
    // with "".
    std::string header(const std::string& name) const {
        const auto found = headers.find(name);
        return found == headers.end() ? "" : found->second;
    }
};

std::string lowered(std::string s) {
    // tolower is undefined for negative values, which a plain char above 127 may have, hence the
    // cast to unsigned char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Cuts the answer at the first blank line: status and headers before it, the body after it, taken
// as it is with no transfer coding undone.
Answer parseAnswer(const std::string& raw) {
    Answer a;
    a.raw = raw;
    const std::size_t end = raw.find("\r\n\r\n");
    if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return a;
    // "HTTP/1.1 " is nine characters long, so the three digits of the status start at position 9.
    a.status = std::stoi(raw.substr(9, 3));
    std::size_t at = raw.find("\r\n") + 2;
    while (at < end) {
        const std::size_t line = raw.find("\r\n", at), colon = raw.find(':', at);
        // Expects one space after the colon: in "Age: 5" the value starts two past the colon and
        // is one character long. Names are lowered because HTTP ignores their case. A line without
        // a colon is passed over, and a repeated header keeps its last value.
        if (colon < line) a.headers[lowered(raw.substr(at, colon - at))] = raw.substr(colon + 2, line - colon - 2);
        at = line + 2;
    }
    a.body = raw.substr(end + 4);
    return a;
}

// Sends `request` as it is to 127.0.0.1:port and reads the answer until the server
// closes the connection.
Answer exchangeWith(int port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to the server");
    // write may take only part of the request, so the loop goes on from what was sent. If it
    // fails, sending stops and whatever the server has answered is still read.
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::write(fd, request.data() + sent, request.size() - sent);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string raw;
    char buffer[65536];
    // Ends when the server closes the connection, which is why ServeTest::send asks for
    // "Connection: close"; on a connection kept open this would go on waiting.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) raw.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return parseAnswer(raw);
}

struct Request {
    std::string method = "GET";
    std::string target;
    std::vector<std::string> headers;  // "Name: value"; a Host given here replaces ours
    std::string body;
};

// Gives each test its own library and a running server. The library holds three items in one
// album: a WAV file, a FLAC file with tags, and one whose file was deleted after it was acquired.
// Requests go through send, while shown asks the command line, so a test can compare what the
// server answers with what the library holds.
class ServeTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeDrumLoop(ws.root() / "120.wav", {120, 10, 44100, 2, 16});
        fs::create_directories(ws.music() / "Album");
        fs::copy_file(ws.root() / "120.wav", loop());
        // Made from the same loop, so all three items have a detected tempo of 120; only this one
        // is given an artist and a title.
        convert(ws.root() / "120.wav", flac(), {"-metadata", "artist=The Band", "-metadata", "title=Mid"});
        fs::copy_file(ws.root() / "120.wav", gone());
        ASSERT_EQ(ws.kadrel({"register"}).exitCode, 0);
        const RunResult r = ws.kadrel({"acquire", ws.music().string()});
        ASSERT_EQ(r.exitCode, 0) << r.describe();
        // Removed only after acquire, so the library keeps an item with a tempo but without a
        // file.
        fs::remove(gone());
        start();
    }

    void TearDown() override {
        // A test that has stopped the server itself leaves the pointer empty; otherwise each test
        // also checks here that SIGTERM ends it with status 0.
        if (server) {
            EXPECT_EQ(stop(SIGTERM).exitCode, 0);
        }
    }

    void start() {
        // Port 0 lets the system pick a free one, so the real port has to be read from the line
        // the server prints.
        server = ws.startKadrel({"serve", "--port", "0"});
        const std::optional<std::string> line = server->readLine();
        ASSERT_TRUE(line && line->rfind("http://127.0.0.1:", 0) == 0) << (line ? *line : "no line");
        url = *line;
        port = std::stoi(url.substr(17));
        // Seven is the length of "?token="; the token is the rest of the line, so the size check
        // below also catches anything printed after it.
        token = url.substr(url.find("?token=") + 7);
        ASSERT_EQ(token.size(), 64u);
    }

    RunResult stop(int signal) {
        server->signalGroup(signal);
        RunResult r = server->wait();
        // Emptied so that TearDown does not stop it a second time and start can put a new server
        // in its place.
        server.reset();
        return r;
    }

    std::string loop() const { return (ws.music() / "Album" / "01 Loop.wav").string(); }
    std::string flac() const { return (ws.music() / "Album" / "02 Mid.flac").string(); }
    std::string gone() const { return (ws.music() / "Album" / "03 Gone.wav").string(); }
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
    std::string tokenHeader() const { return "X-Kadrel-Token: " + token; }

    Answer send(const Request& r) {
        std::string text = r.method + " " + r.target + " HTTP/1.1\r\n";
        // Host is added only when the request brings none, compared without regard to case, so a
        // test can send a wrong one without the right one beside it.
        if (std::none_of(r.headers.begin(), r.headers.end(),
                         [](const std::string& h) { return lowered(h).rfind("host:", 0) == 0; }))
            text += "Host: " + host() + "\r\n";
        for (const std::string& h : r.headers) text += h + "\r\n";
        // A POST states its length even when the body is empty, so the server need not guess
        // whether one follows.
        if (!r.body.empty() || r.method == "POST") text += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
        return exchangeWith(port, text + "Connection: close\r\n\r\n" + r.body);
    }

    // The id the listing gives the item with this key.
    std::string idOf(const std::string& key) {
        const Answer a = send({"GET", "/api/items", {tokenHeader()}, ""});
        const json listing = json::parse(a.body);
        for (const json& i : listing.at("items"))
            if (i.at("key") == key) return i.at("id");
        // ASSERT macros return without a value and cannot be used in a function that returns one,
        // so the failure is recorded and an empty id goes back.
        ADD_FAILURE() << "no item " << key << " in " << a.body;
        return "";
    }

    // Asks a separate kadrel process, so the result comes from the stored library and not from
    // anything the server keeps in memory. The JSON is an array, and one key gives its first
    // element.
    json shown(const std::string& key) {
        const RunResult r = ws.kadrel({"show", "--json", key});
        EXPECT_EQ(r.exitCode, 0) << r.describe();
        return json::parse(r.out).at(0);
    }

    // Declared before server: members are destroyed in reverse order, so a server still running is
    // killed before its workspace goes.
    Workspace ws;
    std::unique_ptr<BackgroundRun> server;
    std::string url, token;
    int port = 0;
};

TEST_F(ServeTest, EveryRefusalIsA4xxWithAReasonAndNoByteOfAFile) {
    const std::string id = idOf(loop()), goneId = idOf(gone());
    const std::string audio = "/api/items/" + id + "/audio", tempo = "/api/items/" + id + "/tempo";
    const std::string asJson = "Content-Type: application/json", good = tokenHeader();
    const std::string port_ = std::to_string(port);
    std::string escaped = loop();
    // A plain space would end the target in the request line, so "01 Loop.wav" is sent as
    // "01%20Loop.wav". The loop ends because the replacement contains no space.
    for (std::size_t at; (at = escaped.find(' ')) != std::string::npos;) escaped.replace(at, 1, "%20");
    struct Case {
        const char* what;
        Request request;
        int status;
    };
    // A missing token gives 401, a wrong one 403. The unreadable range "bytes=abc" gives 416 only
    // when token and Host are right, so the two early cases that combine it with a bad one show
    // that access is decided before the range is looked at. In the case with a path as a
    // parameter, 416 shows that the parameters were ignored: the range was judged against the file
    // of the id.
    const Case cases[] = {
        {"no token", {"GET", audio, {}, ""}, 401},
        {"no token for the listing", {"GET", "/api/items", {}, ""}, 401},
        {"no token, with a range the server cannot read", {"GET", audio, {"Range: bytes=abc"}, ""}, 401},
        {"a foreign Host, with a range the server cannot read",
         {"GET", audio, {good, "Host: attacker.example", "Range: bytes=abc"}, ""},
         403},
        {"a wrong token", {"GET", audio, {"X-Kadrel-Token: " + std::string(64, '0')}, ""}, 403},
        {"a wrong token in the URL", {"GET", "/?token=" + std::string(64, 'f'), {}, ""}, 403},
        {"a wrong cookie", {"GET", audio, {"Cookie: kadrel_token_" + port_ + "=" + token.substr(1) + "0"}, ""}, 403},
        {"a foreign Host", {"GET", audio, {good, "Host: attacker.example:" + port_}, ""}, 403},
        {"another port in Host", {"GET", audio, {good, "Host: 127.0.0.1:1"}, ""}, 403},
        {"a cross-origin POST",
         {"POST", tempo, {good, asJson, "Origin: http://attacker.example"}, "{\"tempo\":99}"},
         403},
        {"a POST another site sent",
         {"POST", tempo, {good, asJson, "Sec-Fetch-Site: cross-site"}, "{\"tempo\":99}"},
         403},
        {"a form-encoded POST",
         {"POST", tempo, {good, "Content-Type: application/x-www-form-urlencoded"}, "tempo=99"},
         415},
        {"a plain-text POST", {"POST", tempo, {good, "Content-Type: text/plain"}, "{\"tempo\":99}"}, 415},
        {"a change by GET's neighbour", {"PUT", tempo, {good, asJson}, "{\"tempo\":99}"}, 405},
        {"dot-dot in the path", {"GET", "/api/items/../../../../etc/passwd", {good}, ""}, 404},
        {"escaped slashes", {"GET", "/api/items/..%2f..%2f..%2fetc%2fpasswd/audio", {good}, ""}, 404},
        {"an absolute path", {"GET", "/api/items/" + escaped + "/audio", {good}, ""}, 404},
        {"an escaped absolute path", {"GET", "/api/items/%2Fetc%2Fpasswd/audio", {good}, ""}, 404},
        {"a path as a parameter",
         {"GET", audio + "?path=/etc/passwd&file=" + escaped, {good, "Range: bytes=999999999-"}, ""},
         416},
        {"an id not in the library", {"GET", "/api/items/0123456789abcdef/audio", {good}, ""}, 404},
        {"an id not in the library, changed",
         {"POST", "/api/items/0123456789abcdef/tempo", {good, asJson}, "{\"tempo\":99}"},
         404},
        {"a missing file", {"GET", "/api/items/" + goneId + "/audio", {good}, ""}, 404},
        {"a range past the end", {"GET", audio, {good, "Range: bytes=999999999-"}, ""}, 416},
        {"a range that is not one", {"GET", audio, {good, "Range: bytes=abc"}, ""}, 416},
        {"several ranges", {"GET", audio, {good, "Range: bytes=0-1,5-9"}, ""}, 416},
        {"a range of another unit", {"GET", audio, {good, "Range: lines=0-1"}, ""}, 416},
    };
    // The opening bytes of both files, to look for in the refusals.
    const std::string head = readBytes(loop()).substr(0, 44), flacHead = readBytes(flac()).substr(0, 42);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Answer a = send(c.request);
        EXPECT_EQ(a.status, c.status) << a.raw;
        EXPECT_GT(a.body.size(), 4u) << "a refusal says why";
        // The first twelve bytes of a WAV file carry its RIFF and WAVE marks, the first four of a
        // FLAC file its own mark. If any part of either file's start came along with a refusal,
        // these would find it.
        EXPECT_EQ(a.body.find(head.substr(0, 12)), std::string::npos);
        EXPECT_EQ(a.body.find(flacHead.substr(0, 4)), std::string::npos);
        // The first line of /etc/passwd normally begins with this, so it would show up if one of
        // the path cases had reached that file.
        EXPECT_EQ(a.body.find("root:"), std::string::npos);
        EXPECT_EQ(a.header("content-type").rfind("audio/", 0), std::string::npos);
        // These headers have to be on refusals too, not only on answers that succeed.
        EXPECT_EQ(a.header("x-content-type-options"), "nosniff");
        EXPECT_EQ(a.header("referrer-policy"), "no-referrer");
        EXPECT_NE(a.header("content-security-policy").find("script-src 'self'"), std::string::npos);
    }
    EXPECT_EQ(send({"GET", audio, {good, "Range: bytes=999999999-"}, ""}).header("content-range"),
              "bytes */" + std::to_string(fs::file_size(loop())));
    // Every refused POST carried a tempo of 99; had one been stored, the item would count as set
    // by hand.
    EXPECT_FALSE(shown(loop()).at("handSet").get<bool>()) << "no refused change was stored";
}

TEST_F(ServeTest, AudioIsServedByIdInTheRangesAsked) {
    const std::string bytes = readBytes(loop()), audio = "/api/items/" + idOf(loop()) + "/audio";
    const std::string size = std::to_string(bytes.size());
    struct Case {
        std::string range;
        int status;
        std::size_t first, length;
        std::string contentRange;
    };
    // For a file of 1000 bytes, "bytes=-16" means the last sixteen, 984-999, and
    // "bytes=996-99999999" is cut to 996-999, four bytes. "bytes=0-" covers the whole file but is
    // still a range, so it gets 206 and a Content-Range; only a request without the header gets
    // 200.
    const Case cases[] = {
        {"", 200, 0, bytes.size(), ""},
        {"bytes=0-", 206, 0, bytes.size(), "bytes 0-" + std::to_string(bytes.size() - 1) + "/" + size},
        {"bytes=10-109", 206, 10, 100, "bytes 10-109/" + size},
        {"bytes=-16", 206, bytes.size() - 16, 16,
         "bytes " + std::to_string(bytes.size() - 16) + "-" + std::to_string(bytes.size() - 1) + "/" + size},
        {"bytes=" + std::to_string(bytes.size() - 4) + "-99999999", 206, bytes.size() - 4, 4,
         "bytes " + std::to_string(bytes.size() - 4) + "-" + std::to_string(bytes.size() - 1) + "/" + size},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        Request r{"GET", audio, {tokenHeader()}, ""};
        // The first case sends no Range header at all, which is not the same as sending an empty
        // one.
        if (!c.range.empty()) r.headers.push_back("Range: " + c.range);
        const Answer a = send(r);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.header("content-type"), "audio/wav");
        EXPECT_EQ(a.header("accept-ranges"), "bytes");
        EXPECT_EQ(a.header("content-range"), c.contentRange);
        // Compared inside EXPECT_TRUE so that a failure prints the size and not the binary
        // contents of both strings.
        EXPECT_TRUE(a.body == bytes.substr(c.first, c.length)) << a.body.size() << " bytes";
    }
    // Another cookie comes first, so the server has to find its own by name. The name includes the
    // port because browsers do not keep cookies of one host apart by port.
    const Answer viaCookie =
        send({"GET", audio, {"Cookie: other=1; kadrel_token_" + std::to_string(port) + "=" + token}, ""});
    EXPECT_EQ(viaCookie.status, 200) << "the player's own requests carry the cookie only";
    EXPECT_EQ(send({"GET", "/api/items/" + idOf(flac()) + "/audio", {tokenHeader(), "Range: bytes=0-3"}, ""})
                  .header("content-type"),
              "audio/flac");
}

TEST_F(ServeTest, TheListingCarriesWhatAcquireStoredInTheOrdersAsked) {
    // Gives the FLAC item a tempo of 90 set by hand, so it differs from the two at 120 both in
    // tempo and in being hand-set.
    ASSERT_EQ(ws.kadrel({"set", "90", flac()}).exitCode, 0);
    struct Case {
        std::string parameters;
        std::vector<std::string> keys;
    };
    // Without parameters the items come in the order of their paths, and the two equal tempos of
    // 120 keep that order under sort=tempo. Terms joined by %20 must all match: "path:album" fits
    // all three items, and "MID", whatever its case, leaves only the FLAC one. Offset and limit
    // apply after sorting: 90, 120, 120 from offset 1 with limit 1 gives the loop.
    const Case cases[] = {
        {"", {loop(), flac(), gone()}},
        {"?sort=tempo", {flac(), loop(), gone()}},
        {"?sort=check", {loop(), gone(), flac()}},  // the hand-set one was heard already
        {"?q=path:album%20MID", {flac()}},
        {"?q=tempo:100..130%20-handset", {loop(), gone()}},
        {"?sort=tempo&offset=1&limit=1", {loop()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters);
        const Answer a = send({"GET", "/api/items" + c.parameters, {tokenHeader()}, ""});
        ASSERT_EQ(a.status, 200) << a.raw;
        const json listing = json::parse(a.body);
        std::vector<std::string> keys;
        for (const json& i : listing.at("items")) keys.push_back(i.at("key"));
        EXPECT_EQ(keys, c.keys);
    }
    const json listing = json::parse(send({"GET", "/api/items?q=mid", {tokenHeader()}, ""}).body);
    const json& mid = listing.at("items").at(0);
    EXPECT_EQ(mid.at("artist"), "The Band");
    EXPECT_EQ(mid.at("title"), "Mid");
    // The hand-set tempo is the one in force, while the detected one stays beside it, so clearing
    // the correction can bring it back.
    EXPECT_EQ(mid.at("tempo"), 90);
    EXPECT_EQ(mid.at("detectedTempo"), 120);
    EXPECT_EQ(mid.at("file"), "present");
    // The item stays listed though its file is gone; only this field tells the two states apart.
    EXPECT_EQ(json::parse(send({"GET", "/api/items?q=gone", {tokenHeader()}, ""}).body).at("items").at(0).at("file"),
              "missing");
    EXPECT_EQ(send({"GET", "/api/items?sort=size", {tokenHeader()}, ""}).status, 400);
    // The first term is well formed and the second is not, so the message has to pick out the
    // right one.
    const Answer wrong = send({"GET", "/api/items?q=artist:x%20tempo:1x0", {tokenHeader()}, ""});
    EXPECT_EQ(wrong.status, 400);
    EXPECT_NE(wrong.body.find("tempo:1x0"), std::string::npos) << "the error names the term: " << wrong.body;
}

TEST_F(ServeTest, OneItemComesWithTheCandidateScoresItsTempoCameFrom) {
    const json item = json::parse(send({"GET", "/api/items/" + idOf(loop()) + "?scores=1", {tokenHeader()}, ""}).body);
    EXPECT_EQ(item.at("key"), loop());
    const json& scores = item.at("scores");
    ASSERT_TRUE(scores.contains("scores")) << scores;
    const std::vector<float> s = scores.at("scores");
    // Entry i is the score of 73 + i BPM, so 73 entries cover 73 to 145, and 120 is entry 47.
    ASSERT_EQ(s.size(), 73u);
    EXPECT_EQ(scores.at("firstTempo"), 73);
    EXPECT_TRUE(scores.at("settled").get<bool>());
    EXPECT_EQ(73 + (std::max_element(s.begin(), s.end()) - s.begin()), 120) << "the best score is the tempo stored";
    // Scores come only when asked for with scores=1, and an item whose file is missing has none
    // even then.
    EXPECT_FALSE(json::parse(send({"GET", "/api/items/" + idOf(loop()), {tokenHeader()}, ""}).body).contains("scores"));
    EXPECT_FALSE(json::parse(send({"GET", "/api/items/" + idOf(gone()) + "?scores=1", {tokenHeader()}, ""}).body)
                     .contains("scores"));
}

TEST_F(ServeTest, ChangesGoThroughSetSoShowReportsThemAtOnce) {
    const std::string tempo = "/api/items/" + idOf(loop()) + "/tempo";
    struct Case {
        std::string body;
        int status;
        std::optional<double> shownTempo;  // what show reports afterwards
        bool handSet;
    };
    // The cases build on each other and must stay in this order: 100 is set, doubled to 200 and
    // halved to 100 again, and each refusal must leave that 100 alone. A tempo that is well formed
    // but not accepted gives 409, a body that makes no sense gives 400. Clearing returns to the
    // detected 120, and doing it twice is no error.
    const Case cases[] = {
        {"{\"tempo\": 100}", 200, 100, true},
        {"{\"double\": true}", 200, 200, true},
        {"{\"half\": true}", 200, 100, true},
        {"{\"tempo\": 500}", 409, 100, true},
        {"{\"tempo\": \"fast\"}", 400, 100, true},
        {"{\"double\": false}", 400, 100, true},
        {"{}", 400, 100, true},
        {"{\"tempo\": 90, \"half\": true}", 400, 100, true},
        {"not json", 400, 100, true},
        {"{\"clear\": true}", 200, 120, false},
        {"{\"clear\": true}", 200, 120, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // The charset parameter is there on purpose: the type must be recognised as JSON with it
        // too.
        const Answer a =
            send({"POST", tempo, {tokenHeader(), "Content-Type: application/json; charset=utf-8"}, c.body});
        EXPECT_EQ(a.status, c.status) << a.raw;
        // Looked up after refusals as well, which shows that a refused change left the library as
        // it was.
        const json item = shown(loop());
        EXPECT_EQ(item.at("tempo").get<double>(), *c.shownTempo);
        EXPECT_EQ(item.at("handSet").get<bool>(), c.handSet);
        if (a.status == 200) {
            EXPECT_EQ(json::parse(a.body).at("tempo").get<double>(), *c.shownTempo) << "the answer is the stored item";
        }
    }
    // A change another kadrel makes shows at the server's next answer, in the listing
    // (which the server keeps while the library is unchanged) and for the one item.
    const std::string id = idOf(loop());
    // idOf has just fetched the listing, so the server has one from before this change and must
    // notice that it is out of date.
    ASSERT_EQ(ws.kadrel({"set", "133", loop()}).exitCode, 0);
    const json listing = json::parse(send({"GET", "/api/items?q=Loop", {tokenHeader()}, ""}).body);
    EXPECT_EQ(listing.at("items").at(0).at("tempo").get<double>(), 133);
    const Answer a = send({"GET", "/api/items/" + id, {tokenHeader()}, ""});
    EXPECT_EQ(json::parse(a.body).at("tempo").get<double>(), 133);
}

// What the page driver reports, or nullopt (with `why`) when Chromium cannot start here.
std::optional<json> drivePage(const Workspace& ws, const std::string& url, const json& steps, std::string& why) {
    const fs::path script = ws.root() / "serve-steps.json";
    // The steps go through a file because they are long JavaScript expressions; the driver gets
    // its path and the page's URL as arguments.
    writeBytes(script, json{{"viewport", {1280, 900}}, {"steps", steps}}.dump());
    const RunResult r = runProgram({"python3", KADREL_PAGE_DRIVER, url, script.string()}, ws.environment());
    // Status 77 is set apart from failure: the caller skips the test, whereas any other status but
    // 0 throws.
    if (r.exitCode == 77) {
        why = r.err;
        return std::nullopt;
    }
    if (r.exitCode != 0) throw std::runtime_error("the page driver failed: " + r.describe());
    return json::parse(r.out);
}

// Each of these three builds one step, an object with a single entry whose name tells the driver
// what to do. nlohmann::json turns a braced list of name and value pairs into an object, so the
// double braces matter.
json eval(const std::string& expression) { return {{"eval", expression}}; }
json wait(const std::string& expression) { return {{"wait", expression}}; }
json key(const std::string& name) { return {{"key", name}}; }

// The row of the item whose key ends in `name`, as a JavaScript expression.
std::string rowOf(const std::string& name) {
    // The sixth cell of a row holds the item's key. The expression is evaluated in the page when
    // its step runs, so it finds the current row even after the table was drawn again. `name` is
    // put in single quotes as it is and must contain none.
    return "[...document.querySelectorAll('#rows tr[data-id]')].find(r => r.children[5].textContent.endsWith('" + name +
           "'))";
}
std::string centreOf(const std::string& element) {
    // A box at x = 10 that is 100 wide gives x = 60. The position is worked out when the click is
    // made, not when the steps are written.
    return "(() => { const b = (" + element +
           ").getBoundingClientRect(); return {x: b.x + b.width / 2, y: b.y + b.height / 2}; })()";
}

TEST_F(ServeTest, ThePageListsPlaysTapsDoublesTakesTheAlternativeAndConfirms) {
    // A 90 BPM beat under clicks at 120 reads as 120, with 90 as the competing tempo.
    const std::string lock = (ws.music() / "Album" / "04 Lock.wav").string();
    writeLockOn(lock, 90, 120, 0.3, 30);
    // Acquired while the server is already running, so the page must also list an item added after
    // the start.
    ASSERT_EQ(ws.kadrel({"acquire", lock}).exitCode, 0);
    // The "l" step further down needs this competing tempo to take over.
    ASSERT_EQ(shown(lock).at("alternative"), 90);
    // The results come back one for each step in the same order, and the checks below pick them by
    // position, so a step added or removed here shifts their numbers.
    json steps = {
        wait("document.body.dataset.ready === 'yes'"),
        eval("[...document.querySelectorAll('#rows tr[data-id]')].map(r => r.children[5].textContent)"),
        eval("location.href"),
        {{"click", centreOf(rowOf("01 Loop.wav"))}},
        wait("document.getElementById('scores').dataset.scoresFor === " + rowOf("01 Loop.wav") + ".dataset.id"),
        {{"click", centreOf("document.getElementById('play')")}},
        wait("document.getElementById('audio').currentTime > 0"),
        // The taps' clock is the test's own: four taps 600 ms apart are 100 BPM.
        eval("(() => { window.fakeNow = 0; kadrel.clock = () => window.fakeNow; return true; })()"),
    };
    for (int n = 0; n < 4; ++n) {
        // The clock moves on before each tap, so four taps span three gaps of 600 ms, and 60000 /
        // 600 is 100 BPM.
        steps.push_back(eval("window.fakeNow += 600"));
        steps.push_back(key("t"));
    }
    // Step 16 counted from zero: eight steps above, then two for each of the four taps.
    steps.push_back(eval("document.getElementById('tapped').textContent"));
    steps.push_back(key("Enter"));
    // Each change is waited for before the next key, since doubling must start from the stored 100
    // to arrive at 200.
    steps.push_back(wait(rowOf("01 Loop.wav") + ".children[0].textContent === '100'"));
    steps.push_back(key("d"));
    steps.push_back(wait(rowOf("01 Loop.wav") + ".children[0].textContent === '200'"));
    steps.push_back({{"click", centreOf(rowOf("04 Lock.wav"))}});
    steps.push_back(key("l"));
    steps.push_back(wait(rowOf("04 Lock.wav") + ".children[0].textContent === '90'"));
    steps.push_back(key("v"));
    steps.push_back(wait(rowOf("04 Lock.wav") + ".children[3].textContent.includes('confirmed')"));
    // The comma expression makes the step's result a plain true.
    steps.push_back(eval("location.reload(), true"));
    // What the page shows after a reload has to come from the server again, so this tells a stored
    // confirmation from one that was only drawn.
    steps.push_back(wait("document.body.dataset.ready === 'yes' && " + rowOf("04 Lock.wav") +
                         ".children[3].textContent.includes('confirmed')"));
    std::string why;
    const std::optional<json> out = drivePage(ws, url, steps, why);
    // Skipping returns from the test body, but TearDown still runs and stops the server.
    if (!out) GTEST_SKIP() << "Chromium cannot start here: " << why;
    const json& results = out->at("results");
    // A step that failed is reported as an object with an "error" entry, so this shows which one
    // went wrong.
    for (const json& r : results) EXPECT_FALSE(r.is_object() && r.contains("error")) << r;
    EXPECT_EQ(out->at("errors"), json::array()) << "no script error and no blocked resource";
    // The fourth item sorts last by its path, after the one whose file is missing.
    EXPECT_EQ(results[1], json::array({loop(), flac(), gone(), lock}));
    EXPECT_EQ(results[2], "http://" + host() + "/") << "the token leaves the address bar";
    EXPECT_EQ(results[16], "100.0 BPM");

    bool rangedAudio = false;
    for (const json& x : out->at("exchanges")) {
        // The page may load things only from its own server; a request to any other host fails
        // here.
        EXPECT_EQ(x.at("url").get<std::string>().rfind("http://" + host() + "/", 0), 0u) << x;
        // Audio requests without a Range header do not count; one with it that was answered 206 is
        // enough.
        if (x.at("url").get<std::string>().find("/audio") != std::string::npos &&
            x.at("requestHeaders").contains("range"))
            rangedAudio = rangedAudio || x.at("status") == 206;
    }
    EXPECT_TRUE(rangedAudio) << "play fetched the audio with a Range request: " << out->at("exchanges");

    // The tapped 100 was doubled to 200, and the detected 120 must have survived both changes.
    const json item = shown(loop());
    EXPECT_EQ(item.at("tempo").get<double>(), 200);
    EXPECT_TRUE(item.at("handSet").get<bool>());
    EXPECT_EQ(item.at("detectedTempo").get<double>(), 120);
    const json locked = shown(lock);
    EXPECT_EQ(locked.at("tempo").get<double>(), 90) << "the alternative, stored";
    EXPECT_TRUE(locked.at("handSet").get<bool>());
    EXPECT_TRUE(locked.at("confirmed").get<bool>()) << "confirmed by ear, and it survives a reload";
}

TEST_F(ServeTest, CtrlCAndSigtermStopItCleanly) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        // The first round uses the server SetUp started; stop has emptied the pointer by the
        // second, which starts its own.
        if (!server) start();
        const RunResult r = stop(signal);
        EXPECT_EQ(r.exitCode, 0) << r.describe();
        // Signal 0 means the server caught the signal and exited by itself; had it been killed,
        // this would hold the signal's number and the exit code would be -1.
        EXPECT_EQ(r.signal, 0);
    }
    // Checked after both stops, so neither of them may have left the database damaged.
    EXPECT_EQ(ws.integrityCheck(), "ok");
}

}  // namespace
}  // namespace e2e
