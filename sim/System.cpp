/*
 * Shared helpers: errno texts, "krv-sim: " lines (standard output flushed at once), non-blocking
 * descriptors and the stop-signal set.
 */
#include "System.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>

namespace krvsim {

std::string sysError(const std::string& what, int err) {
    return what + ": " + std::strerror(err);
}

void info(const std::string& line) {
    std::fputs(("krv-sim: " + line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void warn(const std::string& line) {
    std::fputs(("krv-sim: " + line + "\n").c_str(), stderr);
}

void setNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    // The flags are read first so that O_NONBLOCK is added, not substituted; either call failing
    // throws Fatal.
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) throw Fatal(sysError("fcntl"));
}

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace krvsim
