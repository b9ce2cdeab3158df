/*
 * Runs a scripted Modbus RTU slave on one background thread, either on the master end of a
 * pseudo-terminal pair or behind a loopback TCP listener. The constructors set up the descriptors
 * and then start the thread in Impl::serve. It gathers bytes until a request's CRC holds, asks the
 * script for the answer frames and their delays, and writes them out from a time-ordered queue as
 * they fall due. The Impl destructor sets quitting and signals the eventfd; the thread member,
 * destroyed before the descriptors, then joins.
 */
#include "ScriptedRtuSlave.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

#include "wire/Frame.h"
#include "wire/UniqueFd.h"

namespace testsupport {

namespace {

// Steady-clock microseconds, so delays do not follow wall-clock changes.
Micros steadyMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

struct ScriptedRtuSlave::Impl {
    Script script;
    wire::UniqueFd master, slave, wake, listener;
    std::string device;
    // Counts whole requests; the script gets the count before the increment, so the first request
    // is 0.
    std::atomic<int> seen{0};
    std::atomic<bool> quitting{false};
    // Last: stopped and joined before the descriptors it reads go.
    std::jthread thread;

    ~Impl() {
        // Only wakes the thread; the join happens when the thread member is destroyed, after this
        // body runs.
        quitting = true;
        if (wake) {
            std::uint64_t one = 1;
            ssize_t n = ::write(wake.get(), &one, sizeof one);
            (void)n;
        }
    }

    // Over TCP: the one connection of the master.
    bool accept() {
        pollfd p[2] = {{listener.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
        while (!quitting) {
            if (::poll(p, 2, -1) <= 0) continue;
            // A write to wake means shutdown before any master connected.
            if (p[1].revents) return false;
            master.reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!master) continue;
            // A device server passes each frame on as it comes off its wire.
            const int one = 1;
            ::setsockopt(master.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return true;
        }
        return false;
    }

    void serve() {
        if (listener && !accept()) return;
        // Frames waiting to go out, keyed by due time; the multimap keeps frames due at the same
        // microsecond in the order the script gave them.
        std::multimap<Micros, Bytes> due;
        Bytes request;
        while (!quitting) {
            const Micros now = steadyMicros();
            while (!due.empty() && due.begin()->first <= now) {
                const Bytes& f = due.begin()->second;
                ssize_t n = ::write(master.get(), f.data(), f.size());  // one write: one frame
                (void)n;
                due.erase(due.begin());
            }
            int waitMs = -1;
            // Rounds up so poll never wakes before the frame is due: 1500 µs left waits 2 ms.
            if (!due.empty()) waitMs = static_cast<int>((due.begin()->first - now + 999) / 1000);
            pollfd p[2] = {{master.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
            if (::poll(p, 2, waitMs) <= 0) continue;
            if (p[1].revents) break;
            if (!(p[0].revents & POLLIN)) {  // nobody has the line open: rest a little
                // poll returns at once on such an event, so without the pause the loop would spin.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            std::uint8_t buf[512];
            const ssize_t n = ::read(master.get(), buf, sizeof buf);
            if (n <= 0) continue;
            request.insert(request.end(), buf, buf + n);
            // A request is whole when its CRC holds (the master writes it in one go).
            if (!wire::frame::rtuChecksumHolds(request.data(), request.size())) {
                // An RTU frame is at most 256 bytes, so a longer buffer without a valid CRC is
                // thrown away rather than left to grow.
                if (request.size() > 256) request.clear();
                continue;
            }
            const Micros at = steadyMicros();
            // Delays count from the moment the request was complete.
            for (Arrival& a : script(request, seen++, at)) due.emplace(at + a.delay, std::move(a.bytes));
            request.clear();
        }
    }
};

// Raw 9600 baud on the pair; the thread serves the master end, and devicePath() names the other
// end for the component.
ScriptedRtuSlave::ScriptedRtuSlave(Script script) : impl_(std::make_unique<Impl>()) {
    impl_->script = std::move(script);
    termios raw{};
    cfmakeraw(&raw);
    cfsetspeed(&raw, B9600);
    char name[128];
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, name, &raw, nullptr) != 0)
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    impl_->master.reset(master);
    impl_->slave.reset(slave);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    impl_->device = name;
    impl_->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // Started last, once every descriptor it polls exists.
    impl_->thread = std::jthread([this] { impl_->serve(); });
}

// Binds port 0 so the system picks a free port, read back by getsockname.
ScriptedRtuSlave::ScriptedRtuSlave(Script script, OverTcp) : impl_(std::make_unique<Impl>()) {
    impl_->script = std::move(script);
    impl_->listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (!impl_->listener || ::bind(impl_->listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(impl_->listener.get(), 1) != 0 ||
        ::getsockname(impl_->listener.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
    impl_->device = "tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    impl_->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    impl_->thread = std::jthread([this] { impl_->serve(); });
}

ScriptedRtuSlave::~ScriptedRtuSlave() = default;

std::string ScriptedRtuSlave::devicePath() const {
    return impl_->device;
}

int ScriptedRtuSlave::requests() const {
    return impl_->seen.load();
}

}  // namespace testsupport
