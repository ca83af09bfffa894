// `kadrel serve` runs as a program of its own, kadrel-serve, kept in the program's
// library folder: the HTTP library and what it links (TLS, compression) are then
// loaded only by the server, never by the kadrel runs that measure and list.
// [main process] of kadrel-serve.
#pragma once

namespace kadrel {

// Serves the library on loopback at `port` (0: a free one), opening the page in the
// user's browser when `open` is set, until SIGINT or SIGTERM. The exit status: 0 when
// stopped, 1 when the server could not listen or stopped listening.
int serveLibrary(int port, bool open);

}  // namespace kadrel
