/*
 * Starts test programs as child processes with standard output and error on pipes, either running
 * one to its end (run) or keeping one alive (Process, Sim) while its output is read on demand. A
 * Process reads only when asked: waitFor and wait call readSome, which splits standard output into
 * lines_ and also drains the nonblocking error pipe into errText_, so neither pipe fills and
 * stalls the child. scanned_ marks how far waitFor has looked, so a match is used up and the next
 * waitFor, such as the one in Sim::control, only sees later lines. Sim adds the simulator's path,
 * its ready line and the port and pty read from its start lines, and values parses mbpoll's
 * register listing.
 */
#include "Harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace simtest {

namespace {

using Clock = std::chrono::steady_clock;
using wire::UniqueFd;

struct Pipe {
    UniqueFd read, write;
};

// O_CLOEXEC keeps both ends out of the program the child execs; dup2 onto 1 and 2 makes copies
// without that flag, so only standard output and error stay open there.
Pipe makePipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// When exec fails, the message goes to the child's standard error, which is already the captured
// pipe, and _exit(127) ends the child without running the handlers or flushing the buffers it
// copied from the test process.
[[noreturn]] void execOrDie(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
}

// A child killed by a signal reads as 128 plus its number, e.g. SIGKILL (9) gives 137; -1 for any
// other status.
int decode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Waits up to `limit` for the child to end; its status, or -1.
int waitChild(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return decode(status);
        if (r < 0) return -1;
        if (Clock::now() >= end) return -1;
        usleep(10000);
    }
}

// Clamped at 0 because poll takes a negative timeout as waiting without end.
int remaining(Clock::time_point end) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, ms));
}

}  // namespace

std::string simPath() {
    const char* p = std::getenv("KRV_SIM");
    if (!p || !*p) throw std::runtime_error("KRV_SIM is not set");
    return p;
}

// The parent closes its write ends straight after fork so the read ends report end of file once
// the child's copies close; both pipes are polled together so a child writing much to one is never
// stuck while the other is read.
Result run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    Pipe out = makePipe(), err = makePipe();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out.write.get(), 1);
        dup2(err.write.get(), 2);
        // Standard input comes from /dev/null, so a program that reads it meets end of file
        // instead of waiting.
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        execOrDie(argv);
    }
    out.write.reset();
    err.write.reset();
    Result r;
    const auto end = Clock::now() + limit;
    UniqueFd* reads[2] = {&out.read, &err.read};
    pollfd fds[2] = {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        // A poll that returns 0 after the limit, or fails, ends the reading, marks the run as
        // timed out and kills the child.
        if (poll(fds, 2, remaining(end)) <= 0) {
            r.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            } else {
                // A read of 0 or an error closes that pipe; setting the pollfd to -1 makes poll
                // skip it from then on.
                reads[i]->reset();
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (UniqueFd* f : reads) f->reset();
    // The child gets 5 s to exit after its output ends; if it has not, it is killed and waited for
    // once more.
    r.status = waitChild(pid, std::chrono::seconds(5));
    if (r.status < 0) {
        kill(pid, SIGKILL);
        r.status = waitChild(pid, std::chrono::seconds(5));
    }
    return r;
}

// mkdtemp replaces the XXXXXX in place and creates the directory, so the template string becomes
// the path.
TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/krv-sim-test.XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

namespace {

std::vector<std::string> simCommand(const std::vector<std::string>& args) {
    std::vector<std::string> argv{simPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

}  // namespace

// Unlike run, standard input is not redirected, so the child shares the test process's.
Process::Process(const std::vector<std::string>& argv) {
    Pipe out = makePipe(), err = makePipe();
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out.write.get(), 1);
        dup2(err.write.get(), 2);
        execOrDie(argv);
    }
    // Only the child writes: its end reads as the end of its output.
    out.write.reset();
    err.write.reset();
    out_ = std::move(out.read);
    err_ = std::move(err.read);
    // Nonblocking, so errors() can read whatever is waiting and return at once when the pipe is
    // empty.
    fcntl(err_.get(), F_SETFL, O_NONBLOCK);
}

Sim::Sim(const std::vector<std::string>& args) : Process(simCommand(args)) {
    // ready_ stays false when the line did not come within 10 s or the output ended first.
    ready_ = waitFor("krv-sim: ready", std::chrono::seconds(10));
}

Process::~Process() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitChild(pid_, std::chrono::seconds(5));
    }
}

// One read of at most 4096 bytes a call; false on timeout or at end of output, and a line without
// its newline waits in partial_ until the rest arrives.
bool Process::readSome(std::chrono::milliseconds limit) {
    if (ended_) return false;
    pollfd p{out_.get(), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char buf[4096];
    const ssize_t n = read(out_.get(), buf, sizeof buf);
    if (n <= 0) {
        ended_ = true;
        return false;
    }
    partial_.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
        lines_.push_back(partial_.substr(0, nl));
        partial_.erase(0, nl + 1);
    }
    errors();  // keep the error pipe from filling
    return true;
}

bool Process::waitFor(const std::string& text, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
        for (; scanned_ < lines_.size(); ++scanned_) {
            if (lines_[scanned_].find(text) != std::string::npos) {
                // Moving past the matched line means a later waitFor for the same text needs a new
                // line.
                ++scanned_;
                return true;
            }
        }
        if (ended_ || Clock::now() >= end) return false;
        readSome(std::chrono::milliseconds(remaining(end)));
    }
}

std::string Process::errors() {
    char buf[4096];
    for (ssize_t n; (n = read(err_.get(), buf, sizeof buf)) > 0;)
        errText_.append(buf, static_cast<std::size_t>(n));
    return errText_;
}

bool Process::waitForError(const std::string& text, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (errors().find(text) == std::string::npos) {
        if (Clock::now() >= end) return false;
        pollfd p{err_.get(), POLLIN, 0};
        // Waits at most 100 ms for more error output before testing for the text again.
        poll(&p, 1, std::min(100, remaining(end)));
    }
    return true;
}

int Process::stop(int signal) {
    if (pid_ <= 0) return -1;
    kill(pid_, signal);
    return wait(std::chrono::seconds(5));
}

int Process::wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    // Read what it says on the way out, so a full pipe never holds it up.
    const auto end = Clock::now() + limit;
    while (!ended_ && Clock::now() < end) readSome(std::chrono::milliseconds(100));
    // Reaping gets at least 1000 ms, even when the limit was spent reading output.
    const int status = waitChild(pid_, std::chrono::milliseconds(std::max(remaining(end), 1000)));
    // Once reaped, pid_ is -1 so stop and the destructor no longer send it signals.
    if (status >= 0) pid_ = -1;
    errors();
    return status;
}

// Takes the first line with " on tcp " or " on rtu-tcp " and returns the digits after its last
// colon, which must come after that phrase; a line ending ":5020" gives "5020".
std::string Sim::port() const {
    for (const auto& l : lines_) {
        auto at = l.find(" on tcp ");
        if (at == std::string::npos) at = l.find(" on rtu-tcp ");
        if (at == std::string::npos) continue;
        const auto colon = l.rfind(':');
        if (colon == std::string::npos || colon < at) continue;
        std::string digits;
        for (std::size_t i = colon + 1; i < l.size() && std::isdigit(static_cast<unsigned char>(l[i])); ++i)
            digits += l[i];
        return digits;
    }
    return {};
}

std::string Sim::pts() const {
    for (const auto& l : lines_) {
        const auto at = l.find(" on pty /dev/pts/");
        if (at == std::string::npos) continue;
        // Adding 8 skips " on pty ", so the name starts at "/dev/pts/" and runs to the next comma,
        // or to the end of the line when there is none, as substr clamps the length.
        const auto begin = at + 8;
        return l.substr(begin, l.find(',', begin) - begin);
    }
    return {};
}

std::string Sim::control(const std::string& fifo, const std::string& command) {
    // Without O_NONBLOCK, opening a FIFO with no reader would block; here it fails at once and the
    // reason is returned.
    UniqueFd fd(open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return "cannot open " + fifo + ": " + std::strerror(errno);
    const std::string line = command + "\n";
    const ssize_t n = write(fd.get(), line.data(), line.size());
    fd.reset();
    if (n != static_cast<ssize_t>(line.size())) return "short write";
    const std::string ack = "krv-sim: control: " + command + ": ";
    if (!waitFor(ack)) return "no acknowledgement";
    // waitFor moved scanned_ one past the matching line, so this is that line; what is returned is
    // the text after the prefix, e.g. "ok" or "refused: ...".
    return lines_[scanned_ - 1].substr(ack.size());
}

std::map<int, int> values(const std::string& text) {
    // "[ADDR]: \tV", where values of 32768 and more come with their signed reading: "[101]: \t65535 (-1)".
    std::map<int, int> v;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        int address = 0, value = 0;
        char close = 0, colon = 0;
        std::istringstream l(line);
        if (l.get() != '[' || !(l >> address >> close >> colon >> value) || close != ']' || colon != ':')
            continue;
        std::string rest;
        std::getline(l, rest);
        // Text after the value is allowed only when it is blank or holds the signed reading in
        // brackets; any other line is skipped.
        if (rest.find_first_not_of(" \t") != std::string::npos && rest.find('(') == std::string::npos)
            continue;
        v[address] = value;
    }
    return v;
}

}  // namespace simtest
