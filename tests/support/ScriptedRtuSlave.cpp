#include "ScriptedRtuSlave.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

#include "wire/Frame.h"

namespace testsupport {

namespace {

Micros steadyMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

struct ScriptedRtuSlave::Impl {
    Script script;
    int master = -1, slave = -1, wake = -1;
    std::string device;
    std::atomic<int> seen{0};
    std::atomic<bool> quitting{false};
    std::thread thread;

    ~Impl() {
        quitting = true;
        if (wake != -1) {
            std::uint64_t one = 1;
            ssize_t n = ::write(wake, &one, sizeof one);
            (void)n;
        }
        if (thread.joinable()) thread.join();
        for (int fd : {master, slave, wake})
            if (fd != -1) ::close(fd);
    }

    void serve() {
        std::multimap<Micros, Bytes> due;
        Bytes request;
        while (!quitting) {
            const Micros now = steadyMicros();
            while (!due.empty() && due.begin()->first <= now) {
                const Bytes& f = due.begin()->second;
                ssize_t n = ::write(master, f.data(), f.size());  // one write: one frame
                (void)n;
                due.erase(due.begin());
            }
            int waitMs = -1;
            if (!due.empty()) waitMs = static_cast<int>((due.begin()->first - now + 999) / 1000);
            pollfd p[2] = {{master, POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(p, 2, waitMs) <= 0) continue;
            if (p[1].revents) break;
            if (!(p[0].revents & POLLIN)) {  // nobody has the line open: rest a little
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            std::uint8_t buf[512];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) continue;
            request.insert(request.end(), buf, buf + n);
            // A request is whole when its CRC holds (the master writes it in one go).
            if (!wire::frame::rtuChecksumHolds(request.data(), request.size())) {
                if (request.size() > 256) request.clear();
                continue;
            }
            const Micros at = steadyMicros();
            for (Arrival& a : script(request, seen++, at)) due.emplace(at + a.delay, std::move(a.bytes));
            request.clear();
        }
    }
};

ScriptedRtuSlave::ScriptedRtuSlave(Script script) : impl_(std::make_unique<Impl>()) {
    impl_->script = std::move(script);
    termios raw{};
    cfmakeraw(&raw);
    cfsetspeed(&raw, B9600);
    char name[128];
    if (::openpty(&impl_->master, &impl_->slave, name, &raw, nullptr) != 0)
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    ::fcntl(impl_->master, F_SETFD, FD_CLOEXEC);
    ::fcntl(impl_->slave, F_SETFD, FD_CLOEXEC);
    impl_->device = name;
    impl_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    impl_->thread = std::thread([this] { impl_->serve(); });
}

ScriptedRtuSlave::~ScriptedRtuSlave() = default;

std::string ScriptedRtuSlave::devicePath() const {
    return impl_->device;
}

int ScriptedRtuSlave::requests() const {
    return impl_->seen.load();
}

}  // namespace testsupport
