/*
 * Builds a pseudo-terminal set up as a raw serial line, points a symbolic link at its slave path,
 * and uses inotify to count opens of that path. The constructor opens both sides and sets the line
 * settings on the slave. It makes the master raw and non-blocking, adds the inotify watch, and
 * creates the link last. watch turns pending inotify events into an opener count, then flushes the
 * slave's input while the count is zero. The destructor removes the link only while it still
 * points at this slave.
 */
#include "Pty.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "Serial.h"
#include "System.h"

namespace krvsim {

Pty::Pty(const std::string& link, int baud, int dataBits, int stopBits) : link_(link) {
    const speed_t speed = speedOf(baud);
    int m = -1, s = -1;
    if (openpty(&m, &s, nullptr, nullptr, nullptr) != 0) throw Fatal(sysError("openpty"));
    // Wrapping the descriptors at once means any later throw in this constructor closes both.
    master_ = wire::UniqueFd(m);
    slave_ = wire::UniqueFd(s);
    // openpty does not set close-on-exec, so it is set here to keep child processes from
    // inheriting either side.
    fcntl(m, F_SETFD, FD_CLOEXEC);
    fcntl(s, F_SETFD, FD_CLOEXEC);
    const char* path = ptsname(m);
    if (!path) throw Fatal(sysError("ptsname"));
    name_ = path;
    termios t{};
    if (tcgetattr(s, &t) != 0) throw Fatal(sysError("tcgetattr " + name_));
    cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CSTOPB | CSIZE | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD;
    // Any dataBits other than 5, 6 or 7 gives 8 data bits.
    t.c_cflag |= dataBits == 5 ? CS5 : dataBits == 6 ? CS6 : dataBits == 7 ? CS7 : CS8;
    if (stopBits == 2) t.c_cflag |= CSTOPB;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    if (tcsetattr(s, TCSANOW, &t) != 0) throw Fatal(sysError("tcsetattr " + name_));
    termios mt{};
    // The master is made raw when its settings can be read; a failure here is ignored.
    if (tcgetattr(m, &mt) == 0) {
        cfmakeraw(&mt);
        tcsetattr(m, TCSANOW, &mt);
    }
    setNonBlocking(m);
    // Who has the other side open: a reply sent while nobody has is lost, as on a real line.
    notify_ = wire::UniqueFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    // slave_ was opened before this watch existed, so our own open is never counted and openers_
    // starts at 0.
    if (!notify_ || inotify_add_watch(notify_.get(), name_.c_str(), IN_OPEN | IN_CLOSE) < 0)
        throw Fatal(sysError("inotify " + name_));
    makeLink();
}

Pty::~Pty() {
    char buf[PATH_MAX];
    const ssize_t n = readlink(link_.c_str(), buf, sizeof buf - 1);
    // readlink writes no terminator, so the name is built from its length n.
    if (n > 0 && std::string(buf, static_cast<std::size_t>(n)) == name_) ::unlink(link_.c_str());
}

void Pty::watch() {
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = ::read(notify_.get(), buf, sizeof buf)) > 0;) {
        for (char* p = buf; p < buf + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            if (e->mask & IN_OPEN) ++openers_;
            if ((e->mask & IN_CLOSE) && openers_ > 0) --openers_;
            if (e->mask & IN_Q_OVERFLOW) openers_ = 1;  // unknown: keep what is sent
            // Events vary in length: the header plus e->len bytes of name.
            p += sizeof(inotify_event) + e->len;
        }
    }
    dropIfNobodyListens();
}

void Pty::dropIfNobodyListens() {
    // TCIFLUSH on the slave discards bytes written on the master that no one has read yet.
    if (openers_ == 0) tcflush(slave_.get(), TCIFLUSH);
}

void Pty::makeLink() {
    struct stat st {};
    if (lstat(link_.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
        throw Fatal(link_ + " exists and is not a symbolic link; refusing to replace it");
    // The link is made under a temporary name and renamed over `link_`, which replaces an old link
    // in one step. The pid keeps two simulators from sharing a temporary name.
    const std::string tmp = link_ + ".krv-sim." + std::to_string(getpid());
    ::unlink(tmp.c_str());
    if (symlink(name_.c_str(), tmp.c_str()) != 0) throw Fatal(sysError("cannot create the link " + link_));
    if (rename(tmp.c_str(), link_.c_str()) != 0) {
        // The message is built before unlink so that errno still describes the rename failure.
        const std::string e = sysError("cannot create the link " + link_);
        ::unlink(tmp.c_str());
        throw Fatal(e);
    }
}

}  // namespace krvsim
