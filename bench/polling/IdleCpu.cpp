// The cost of watching an idle station: the real program polls an unchanging slave
// once a second for a while; prints the CPU time the program's process used. The
// slave runs in a child process, so its work is not counted.
//
//   polling_idle [--seconds N] [--no-poll]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

#include "app/Childwin.h"
#include "app/Shell.h"
#include "modbussrv/Register.h"
#include "support/ModbusTestSlave.h"
#include "wire/UniqueFd.h"

namespace {

double cpuMs() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(ru.ru_utime) + ms(ru.ru_stime);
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

}  // namespace

int main(int argc, char** argv) {
    int seconds = 60;
    bool poll = true;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--no-poll"))
            poll = false;
    }
    if (seconds <= 0) seconds = 60;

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
    long rssStart = 0, rssEnd = 0;
    int ticks = 0, logLines = 0;
    QElapsedTimer wall;
    int rc = app::runApplication(application, [&](TMDIChild& window, app::ProgramState&) {
        QObject::connect(window.Timer1, &QTimer::timeout, &window, [&] { ++ticks; });
        if (poll) {
            window.Edit24->setText(QStringLiteral("127.0.0.1"));
            window.Edit25->setText(QString::number(port));
            window.Button3->click();  // "TCP Server": opens the link, Timer1 runs
        }
        // Past the first cycle's writes: only the steady state is measured.
        QTimer::singleShot(1500, &window, [&] {
            cpuStart = cpuMs();
            rssStart = rssKiB();
            ticks = 0;
            wall.start();
            QTimer::singleShot(seconds * 1000, &window, [&] {
                cpuEnd = cpuMs();
                rssEnd = rssKiB();
                logLines = window.Status->blockCount();
                window.close();
            });
        });
    });
    lifeWrite.reset();
    waitpid(child, nullptr, 0);

    double used = cpuEnd - cpuStart;
    double elapsed = wall.elapsed();
    std::printf(
        "%s for %.1f s: %d ticks, CPU %.1f ms (%.3f%% of one core, %.3f ms per tick), "
        "RSS %ld -> %ld KiB, log lines %d\n",
        poll ? "polling an unchanging slave" : "idle window, no polling", elapsed / 1000.0, ticks, used,
        100.0 * used / elapsed, ticks ? used / ticks : 0.0, rssStart, rssEnd, logLines);
    return rc;
}
