// `kadrel serve`'s HTTP server: the page, its script and style, and the JSON API over
// the library (ItemsApi.h), on the loopback addresses only (127.0.0.1, and ::1 where
// the machine has it), behind the request gate (RequestGate.h). Every answer carries a
// Content-Security-Policy that allows this origin's own script and nothing inline or
// from elsewhere, nosniff and no-referrer; every refusal is a 4xx with a short reason
// and never a byte of a file.
//
// Threads: the constructor and url()/port() [main process]; run() blocks its caller
// while it serves, each request on a thread of the server's pool; stop() [any thread]
// makes run() return. The library is opened once and used by one request at a time;
// it reads what other kadrel processes committed at each request.
#pragma once

#include <memory>
#include <string>

namespace kadrel::web {

class WebServer {
public:
    // Binds to `port` on loopback (0: a free port the system picks), with a fresh
    // access token. Throws std::runtime_error when the port cannot be had.
    explicit WebServer(int port);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    int port() const;
    // "http://127.0.0.1:PORT/?token=TOKEN": what a person opens.
    std::string url() const;

    // Serves until stop(); false when listening failed.
    bool run();
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kadrel::web
