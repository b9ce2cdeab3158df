// The cost of watching an idle station: the real program, its link opened by "TCP
// Server", polls an unchanging slave once a second for a while; the same window with
// the same link and status log, its timer stopped at once, is the baseline. Each
// measurement is a fresh process of this program (--one); the repetitions alternate
// the two in turn, and the figures are the medians of the CPU time each used (all its
// threads, to the nanosecond). The slave runs in a process of its own, so its work is
// not counted. Prints the CPU that polling adds, in % of one core (target: at most 0.02).
//
//   polling_idle [--seconds N] [--repetitions R]       the whole measurement
//   polling_idle --one poll|still [--seconds N]        one measurement, one result line
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/Childwin.h"
#include "app/Shell.h"
#include "bench/Medians.h"
#include "modbussrv/Register.h"
#include "support/ModbusTestSlave.h"
#include "wire/UniqueFd.h"

namespace {

constexpr double kTargetAddedPercent = 0.02;

double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

long rssKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The child: serves until its parent closes the pipe.
[[noreturn]] void serveSlave(wire::UniqueFd portOut, int parentGone) {
    auto slave = testsupport::ModbusTestSlave::tcp();
    for (int k = 0; k < 17; ++k) slave->setHoldingRegister(400 + k, static_cast<std::uint16_t>(100 + k));
    for (int k = 0; k < 10; ++k) slave->setInputRegister(100 + k, static_cast<std::uint16_t>(200 + k));
    int port = slave->port();
    if (write(portOut.get(), &port, sizeof port) != sizeof port) std::_Exit(1);
    portOut.reset();
    char c;
    while (read(parentGone, &c, 1) > 0) {
    }
    slave.reset();
    std::_Exit(0);
}

struct Result {
    bool ok = false;
    double percent = 0;  // of one core
    double msPerTick = 0;
    int ticks = 0;
    long rssStart = 0, rssEnd = 0;
    int logLines = 0;
};

// One measurement in this process; prints its result line.
int measureOnce(int argc, char** argv, bool poll, int seconds) {
    int ends[2];
    if (pipe(ends) != 0) return 2;
    wire::UniqueFd portRead(ends[0]), portWrite(ends[1]);
    if (pipe(ends) != 0) return 2;
    // The child serves until the parent's end of this pipe goes.
    wire::UniqueFd lifeRead(ends[0]), lifeWrite(ends[1]);
    pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
        portRead.reset();
        lifeWrite.reset();
        serveSlave(std::move(portWrite), lifeRead.get());
    }
    portWrite.reset();
    lifeRead.reset();
    int port = 0;
    if (read(portRead.get(), &port, sizeof port) != sizeof port) return 2;

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app::KrvApplication application(argc, argv);
    modbussrv::registerComponent();

    double cpuStart = 0, cpuEnd = 0;
    Result r;
    QElapsedTimer wall;
    int rc = app::runApplication(application, [&](TMDIChild& window, app::ProgramState&) {
        QObject::connect(window.Timer1, &QTimer::timeout, &window, [&] { ++r.ticks; });
        window.Edit24->setText(QStringLiteral("127.0.0.1"));
        window.Edit25->setText(QString::number(port));
        window.Button3->click();  // "TCP Server": opens the link, Timer1 runs
        if (!poll) window.Timer1->stop();
        // Past the first cycle's writes: only the steady state is measured.
        QTimer::singleShot(1500, &window, [&] {
            cpuStart = cpuMs();
            r.rssStart = rssKiB();
            r.ticks = 0;
            wall.start();
            QTimer::singleShot(seconds * 1000, &window, [&] {
                cpuEnd = cpuMs();
                r.rssEnd = rssKiB();
                r.logLines = window.Status->blockCount();
                window.close();
            });
        });
    });
    lifeWrite.reset();
    waitpid(child, nullptr, 0);

    const double used = cpuEnd - cpuStart;
    const double elapsed = static_cast<double>(wall.elapsed());
    std::printf("result %.6f %.6f %d %ld %ld %d\n", elapsed > 0 ? 100.0 * used / elapsed : 0.0,
                r.ticks ? used / r.ticks : 0.0, r.ticks, r.rssStart, r.rssEnd, r.logLines);
    return rc;
}

// Runs this program again for one measurement and reads its result line.
Result runOne(const std::string& self, bool poll, int seconds) {
    Result r;
    int ends[2];
    if (pipe(ends) != 0) return r;
    wire::UniqueFd out(ends[0]), in(ends[1]);
    const std::string secondsText = std::to_string(seconds);
    pid_t child = fork();
    if (child < 0) return r;
    if (child == 0) {
        out.reset();
        dup2(in.get(), STDOUT_FILENO);
        in.reset();
        execl(self.c_str(), self.c_str(), "--one", poll ? "poll" : "still", "--seconds", secondsText.c_str(),
              static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    in.reset();
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(out.get(), buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(child, &status, 0);
    const std::size_t at = text.rfind("result ");
    if (at == std::string::npos || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return r;
    r.ok = std::sscanf(text.c_str() + at, "result %lf %lf %d %ld %ld %d", &r.percent, &r.msPerTick, &r.ticks,
                       &r.rssStart, &r.rssEnd, &r.logLines) == 6;
    return r;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 10, repetitions = 5;
    const char* one = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--repetitions") && i + 1 < argc)
            repetitions = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--one") && i + 1 < argc)
            one = argv[++i];
    }
    if (seconds <= 0) seconds = 10;
    if (repetitions <= 0) repetitions = 5;
    if (one) return measureOnce(argc, argv, std::strcmp(one, "poll") == 0, seconds);

    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 2;
    self[n] = '\0';

    std::vector<double> polling, still, perTick;
    for (int k = 0; k < repetitions; ++k) {
        // Alternating which goes first, so that a drift of the machine's load falls on both.
        Result p, s;
        if (k % 2 == 0) {
            p = runOne(self, true, seconds);
            s = runOne(self, false, seconds);
        } else {
            s = runOne(self, false, seconds);
            p = runOne(self, true, seconds);
        }
        if (!p.ok || !s.ok) {
            std::fprintf(stderr, "polling_idle: a measurement failed\n");
            return 1;
        }
        std::printf(
            "repetition %d: polling %.4f%% of one core (%d ticks, %.3f ms per tick, RSS %ld -> %ld KiB, log "
            "lines %d), still %.4f%%\n",
            k + 1, p.percent, p.ticks, p.msPerTick, p.rssStart, p.rssEnd, p.logLines, s.percent);
        std::fflush(stdout);
        polling.push_back(p.percent);
        still.push_back(s.percent);
        perTick.push_back(p.msPerTick);
    }
    std::printf(
        "\n%d repetitions of %d s, medians: polling an unchanging slave at 1 Hz %.4f%% of one core, the same "
        "window still %.4f%%, CPU per tick %.3f ms\n",
        repetitions, seconds, median(polling), median(still), median(perTick));
    benchsupport::printRatio("CPU added by polling an unchanging slave at 1 Hz, % of one core",
                             median(polling) - median(still), kTargetAddedPercent);
    return 0;
}
