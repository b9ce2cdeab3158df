/*
 * Turns text commands from the control FIFO into changes on the station and the current fault.
 * ControlChannel owns the FIFO: the constructor reuses an existing FIFO or makes one, and opens it
 * for reading and writing. drain gathers complete lines from the read end, and the destructor
 * removes the FIFO only when this object made it. runCommand splits a line into words and hands
 * them to carryOut, which either acts or throws. runCommand turns any std::exception into a
 * refusal message, so a bad command never reaches the caller as an exception.
 */
#include "Control.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <limits>
#include <sstream>

#include "System.h"

namespace krvsim {

namespace {

constexpr long long kMostSteps = 100000;  // "step N": seconds run at once

Station::Table tableOf(const std::string& name) {
    if (name == "hr") return Station::Table::Holding;
    if (name == "ir") return Station::Table::InputRegister;
    if (name == "di") return Station::Table::Input;
    if (name == "coil") return Station::Table::Coil;
    throw UsageError("set hr, ir or di, not '" + name + "'");
}

// Throws UsageError with the reason it refuses `w`.
void carryOut(const std::vector<std::string>& w, Station& station, Fault& fault) {
    // The count includes the command word, so want(2) means one argument, and the message reports
    // n - 1.
    const auto want = [&](std::size_t n) {
        if (w.size() != n) throw UsageError("'" + w[0] + "' takes " + std::to_string(n - 1) + " argument(s)");
    };
    if (w[0] == "fault") {
        want(2);
        fault = parseFault(w[1]);
    } else if (w[0] == "freeze") {
        want(2);
        if (w[1] != "on" && w[1] != "off") throw UsageError("freeze on or freeze off");
        station.setFrozen(w[1] == "on");
    } else if (w[0] == "stamp") {
        want(2);
        if (w[1] != "on" && w[1] != "off") throw UsageError("stamp on or stamp off");
        station.setStamping(w[1] == "on");
    } else if (w[0] == "step") {
        if (w.size() > 2) throw UsageError("step takes at most 1 argument");
        // With no argument the station steps once. An argument must lie between 1 and kMostSteps.
        const long long n = w.size() == 2 ? parseNumber(w[1], 1, kMostSteps, "the number of seconds") : 1;
        for (long long i = 0; i < n; ++i) station.step();
    } else if (w[0] == "set") {
        want(4);
        const Station::Table table = tableOf(w[1]);
        const int addr = static_cast<int>(parseNumber(w[2], 0, 65535, "the address"));
        // The station itself says which values fit where; this only keeps the number whole.
        station.set(table, addr, parseNumber(w[3], LLONG_MIN / 2, LLONG_MAX / 2, "the value"));
    } else if (w[0] == "volume") {
        want(2);
        station.setVolume(static_cast<std::uint32_t>(
            parseNumber(w[1], 0, std::numeric_limits<std::uint32_t>::max(), "the volume")));
        station.publish();
    } else {
        throw UsageError("unknown command '" + w[0] + "' (fault, freeze, stamp, step, set, volume)");
    }
}

}  // namespace

ControlChannel::ControlChannel(const std::string& path) : path_(path) {
    struct stat st {};
    // lstat is used so that a symbolic link at `path` is refused as not a FIFO rather than
    // followed.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISFIFO(st.st_mode)) throw Fatal(path + " exists and is not a FIFO");
    } else {
        // Mode 0600 lets only the owner write commands. created_ limits removal to a FIFO this
        // object made.
        if (mkfifo(path.c_str(), 0600) != 0) throw Fatal(sysError("cannot create the FIFO " + path));
        created_ = true;
    }
    // From here on a throw leaves no FIFO of ours behind.
    try {
        // The read end must be opened first. A non-blocking read-only open of a FIFO succeeds with
        // no writer, while a non-blocking write-only open fails with ENXIO when no reader has it
        // open.
        read_ = wire::UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!read_) throw Fatal(sysError("cannot open " + path));
        write_ = wire::UniqueFd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        if (!write_) throw Fatal(sysError("cannot open " + path));
    } catch (...) {
        if (created_) ::unlink(path_.c_str());
        throw;
    }
}

ControlChannel::~ControlChannel() {
    if (created_) ::unlink(path_.c_str());
}

std::vector<std::string> ControlChannel::drain() {
    char buf[4096];
    for (;;) {
        // The descriptor is non-blocking, so the loop ends when read returns 0 or fails with
        // EAGAIN. Only EINTR is retried.
        const ssize_t n = ::read(read_.get(), buf, sizeof buf);
        if (n > 0) {
            pending_.append(buf, static_cast<std::size_t>(n));
            // Checked after every read, this keeps pending_ at most kLongestLine bytes.
            if (pending_.size() > kLongestLine) pending_.clear();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Splits at each '\n'. For example, "a\nb\nc" yields "a" and "b", while "c" stays in pending_
    // for the next drain. An empty line comes out as an empty string.
    for (std::size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(pending_.substr(start, nl - start));
    pending_.erase(0, start);
    return lines;
}

std::optional<std::string> runCommand(const std::string& line, Station& station, Fault& fault) {
    std::istringstream in(line);
    std::vector<std::string> words;
    // operator>> splits on any whitespace, so "  step   3\r" gives the words "step" and "3".
    for (std::string s; in >> s;) words.push_back(s);
    if (words.empty()) return std::nullopt;
    try {
        carryOut(words, station, fault);
        return "control: " + line + ": ok";
    } catch (const std::exception& e) {
        return "control: " + line + ": refused: " + e.what();
    }
}

}  // namespace krvsim
