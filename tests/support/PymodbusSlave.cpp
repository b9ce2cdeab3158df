#include "PymodbusSlave.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "wire/UniqueFd.h"

extern char** environ;

namespace testsupport {

namespace {

using wire::UniqueFd;

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("pymodbus slave: " + what +
                             (errno ? std::string(": ") + std::strerror(errno) : ""));
}

// One pseudo-terminal pair in raw mode; the device side is kept open as well, so that
// the master side never reads a hang-up while the far end reopens it.
struct Pty {
    UniqueFd master, device;
    std::string path;

    Pty() {
        termios raw{};
        cfmakeraw(&raw);
        cfsetspeed(&raw, B9600);
        char name[128];
        int m = -1, s = -1;
        if (openpty(&m, &s, name, &raw, nullptr) != 0) fail("openpty");
        master = UniqueFd(m);
        device = UniqueFd(s);
        fcntl(m, F_SETFD, FD_CLOEXEC);
        fcntl(s, F_SETFD, FD_CLOEXEC);
        fcntl(m, F_SETFL, O_NONBLOCK);
        path = name;
    }
};

}  // namespace

struct PymodbusSlave::Impl {
    pid_t pid = -1;
    UniqueFd output;  // the process's standard output
    int port = 0;
    std::unique_ptr<Pty> component, pymodbus;
    UniqueFd stop;  // the bridge's wake-up: a pipe closed to end it
    UniqueFd stopWrite;
    std::thread bridge;

    ~Impl() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
        stopWrite = UniqueFd();
        if (bridge.joinable()) bridge.join();
    }

    void start(const std::string& kind, const std::string& where, const std::vector<int>& units,
               const std::vector<std::string>& values) {
        std::string unitList, valueList;
        for (int u : units) unitList += (unitList.empty() ? "" : ",") + std::to_string(u);
        for (const std::string& v : values) valueList += (valueList.empty() ? "" : " ") + v;
        const std::string script = KRV_PYMODBUS_SLAVE;
        std::vector<std::string> args{"/usr/bin/python3", script, kind, where, unitList, valueList};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) fail("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        output = UniqueFd(out[0]);
        if (err != 0) {
            errno = err;
            fail("spawn /usr/bin/python3");
        }
        // "ready PORT" once it serves; pymodbus takes a second or so to import.
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (line.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{output.get(), POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
                fail("no \"ready\" in time");
            char buf[256];
            const ssize_t n = read(output.get(), buf, sizeof buf);
            if (n <= 0) fail("it ended before it served");
            line.append(buf, static_cast<std::size_t>(n));
        }
        if (line.rfind("ready ", 0) != 0) fail("it said " + line);
        if (kind == "tcp") port = std::stoi(line.substr(6));
    }

    // Whatever one master side reads goes out of the other's at once.
    void runBridge() {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) fail("pipe");
        stop = UniqueFd(pipeFds[0]);
        stopWrite = UniqueFd(pipeFds[1]);
        bridge = std::thread([this] {
            const int a = component->master.get(), b = pymodbus->master.get();
            for (;;) {
                pollfd p[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {stop.get(), POLLIN, 0}};
                if (poll(p, 3, -1) < 0 && errno != EINTR) return;
                if (p[2].revents != 0) return;
                for (int i = 0; i < 2; ++i) {
                    if ((p[i].revents & POLLIN) == 0) continue;
                    char buf[512];
                    const ssize_t n = read(p[i].fd, buf, sizeof buf);
                    if (n <= 0) continue;
                    const int to = i == 0 ? b : a;
                    for (ssize_t done = 0; done < n;) {
                        const ssize_t w = write(to, buf + done, static_cast<std::size_t>(n - done));
                        if (w < 0) {
                            if (errno != EAGAIN) break;
                            pollfd out{to, POLLOUT, 0};
                            poll(&out, 1, 10);
                            continue;
                        }
                        done += w;
                    }
                }
                // A side whose device end hung up only; the device ends are kept open.
                if ((p[0].revents | p[1].revents) & (POLLHUP | POLLERR))
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
};

PymodbusSlave::PymodbusSlave(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PymodbusSlave::~PymodbusSlave() = default;

std::unique_ptr<PymodbusSlave> PymodbusSlave::tcp(const std::vector<int>& units,
                                                  const std::vector<std::string>& values) {
    auto impl = std::make_unique<Impl>();
    impl->start("tcp", "0", units, values);
    return std::unique_ptr<PymodbusSlave>(new PymodbusSlave(std::move(impl)));
}

std::unique_ptr<PymodbusSlave> PymodbusSlave::rtu(const std::vector<int>& units,
                                                  const std::vector<std::string>& values) {
    auto impl = std::make_unique<Impl>();
    impl->component = std::make_unique<Pty>();
    impl->pymodbus = std::make_unique<Pty>();
    impl->runBridge();
    impl->start("rtu", impl->pymodbus->path, units, values);
    return std::unique_ptr<PymodbusSlave>(new PymodbusSlave(std::move(impl)));
}

int PymodbusSlave::port() const {
    return impl_->port;
}

std::string PymodbusSlave::devicePath() const {
    return impl_->component ? impl_->component->path : std::string();
}

}  // namespace testsupport
