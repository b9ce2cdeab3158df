// krv-sim: a Modbus slave that behaves like the controller of a septage receiving station, over TCP,
// a serial line or a pseudo-terminal, with faults on request. One thread; poll() drives everything.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "Control.h"
#include "Serial.h"
#include "SimOptions.h"
#include "SimulatedStation.h"
#include "Slave.h"
#include "System.h"
#include "Transport.h"
#include "wire/UniqueFd.h"

namespace krvsim {
namespace {

// The station's process moves once a second.
constexpr auto kTick = std::chrono::seconds(1);
// Knuth's multiplicative hash: seeds taken a second apart lie far apart.
constexpr std::uint64_t kSeedSpread = 2654435761u;

int localMinutes() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm.tm_hour * 60 + tm.tm_min;
}

// How long poll may wait: until the next tick or the next late reply, rounded up so as not to wake
// just before it, and never longer than one tick.
int pollTimeout(Clock::time_point nextTick, const LateReplies& late) {
    auto wake = nextTick;
    if (const auto due = late.nextDue()) wake = std::min(wake, *due);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
    const long long longest = std::chrono::milliseconds(kTick).count();
    return static_cast<int>(std::clamp<long long>(wait + 1, 0, longest));
}

// Serves until a stop signal comes; throws Fatal when the device, port or link cannot be used.
void serve(const Options& opts) {
    Station station(opts.station);
    Slave slave(station, opts.fault, opts.verbose);
    std::unique_ptr<ControlChannel> control;
    if (!opts.control.empty()) control = std::make_unique<ControlChannel>(opts.control);
    std::unique_ptr<Transport> transport = openTransport(opts);
    transport->onGone([&](ClientId id) { slave.late().forget(id); });
    const sigset_t stop = stopSignals();
    wire::UniqueFd signals(signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signals) throw Fatal(sysError("signalfd"));

    const auto commands = [&] {
        if (!control) return;
        for (const std::string& line : control->drain())
            if (auto ack = runCommand(line, station, slave.fault())) info(*ack);
    };
    const Transport::Handler handle = [&](const std::uint8_t* req, int length, ClientId client) {
        commands();  // a command written before this request arrived applies to it
        const Bytes out = slave.handle(transport->context(), req, length, client, Clock::now());
        if (!out.empty()) transport->send(client, out);
    };

    info("ready");
    auto nextTick = Clock::now() + kTick;
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({signals.get(), POLLIN, 0});
        if (control) fds.push_back({control->fd(), POLLIN, 0});
        const std::size_t first = fds.size();
        transport->watch(fds);
        const int rc = ::poll(fds.data(), fds.size(), pollTimeout(nextTick, slave.late()));
        if (rc < 0 && errno != EINTR) throw Fatal(sysError("poll"));
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo si{};
            if (::read(signals.get(), &si, sizeof si) > 0)
                info(std::string("stopping on ") + strsignal(static_cast<int>(si.ssi_signo)));
            return;
        }
        commands();
        transport->refresh();
        const auto now = Clock::now();
        if (now >= nextTick) {
            station.tick();
            nextTick += kTick;
            if (nextTick < now) nextTick = now + kTick;  // was suspended: no burst
        }
        for (const LateReplies::Late& late : slave.late().takeDue(Clock::now()))
            transport->send(late.client, late.bytes);
        if (rc <= 0) continue;
        transport->serve(fds.data() + first, handle);
    }
}

}  // namespace
}  // namespace krvsim

int main(int argc, char** argv) {
    using namespace krvsim;
    std::vector<std::string> args(argv + 1, argv + argc);
    Options opts;
    try {
        opts = parseOptions(args);
        if (opts.help || opts.version) {
            std::fputs(opts.help ? helpText().c_str() : "krv-sim " KRV_VERSION "\n", stdout);
            return 0;
        }
        if (opts.transport != Options::Transport::Tcp) speedOf(opts.baud);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "krv-sim: %s\nTry 'krv-sim --help'.\n", e.what());
        return 2;
    }
    // Stop signals arrive through a signalfd; block them before anything can be interrupted.
    const sigset_t stop = stopSignals();
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    // Started in the background by a script, SIGINT and SIGTERM may come ignored; we want them. SIGHUP
    // keeps what it came with, so nohup still works.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGPIPE, SIG_IGN);
    if (!opts.seedGiven)
        opts.station.seed =
            (static_cast<std::uint64_t>(std::time(nullptr)) * kSeedSpread ^ getpid()) & 0xFFFFFFFFu;
    if (opts.station.clock < 0) opts.station.clock = localMinutes();
    try {
        info("seed " + std::to_string(opts.station.seed) + (opts.station.freeze ? ", frozen" : "") +
             ", fault " + faultText(opts.fault));
        serve(opts);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "krv-sim: %s\nTry 'krv-sim --help'.\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "krv-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
