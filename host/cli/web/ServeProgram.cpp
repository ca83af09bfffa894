// The serve program: the library as a page in the browser, to listen, tap and correct
// (WebServer.h). The first line printed is the URL with the access token; Ctrl-C or
// SIGTERM stops the server cleanly, with exit status 0.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "host/cli/web/ServeProgram.h"
#include "host/cli/web/WebServer.h"

extern char** environ;

namespace kadrel {

namespace {

// A page of one's own, readable by this user only, that sends the browser on to `url`:
// the token then never stands in a command line, where every user of the machine could
// read it. Empty when it cannot be written.
std::string openerPage(const std::string& url) {
    char folder[] = "/tmp/kadrel-serve-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return {};
    const std::string page = std::string(folder) + "/open.html";
    const int fd = ::open(page.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return {};
    const std::string html =
        "<!DOCTYPE html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url=" + url +
        "\"><title>kadrel</title><a href=\"" + url + "\">kadrel serve</a>\n";
    const bool written = ::write(fd, html.data(), html.size()) == static_cast<ssize_t>(html.size());
    ::close(fd);
    return written ? page : std::string();
}

// Opens the page in the user's browser (xdg-open), without a shell in between.
void openBrowser(const std::string& url) {
    const std::string page = openerPage(url);
    if (page.empty()) {
        std::fprintf(stderr, "kadrel serve: cannot write the page that opens the browser; open the URL above\n");
        return;
    }
    std::string program = "xdg-open";
    char* argv[] = {program.data(), const_cast<char*>(page.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0)
        std::fprintf(stderr, "kadrel serve: cannot start xdg-open; open the URL above\n");
    else
        std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    // The page is left for the browser to read; it holds a token that dies with this server.
}

}  // namespace

int serveLibrary(int port, bool open) {
    // The signals that stop the server are taken by this thread alone, by sigwait,
    // so every thread the server starts has them blocked.
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGINT);
    sigaddset(&stopping, SIGTERM);
    sigaddset(&stopping, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);

    web::WebServer server(port);
    bool listened = true;
    std::thread serving([&] {
        listened = server.run();
        if (!listened) ::kill(::getpid(), SIGUSR1);
    });
    std::printf("%s\n", server.url().c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "kadrel serve: serving the library on 127.0.0.1 port %d; Ctrl-C stops\n", server.port());
    if (open) openBrowser(server.url());

    int received = 0;
    sigwait(&stopping, &received);
    server.stop();
    serving.join();
    if (!listened) {
        std::fprintf(stderr, "kadrel serve: the server stopped listening\n");
        return 1;
    }
    return 0;
}

}  // namespace kadrel
