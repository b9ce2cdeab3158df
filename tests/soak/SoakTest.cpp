// The fault soak: the real window polls krv-sim on a pseudo-terminal through the real
// component while the simulator goes through its faults (silent, exception, bad CRC,
// slow, short) and is killed and started again on the same link; meanwhile the
// gateway beside the serial link serves a few Modbus TCP clients. Per tick, a cycle
// that fails adds exactly one line to the status log and a good one none. At the end
// the window shows what the simulator holds, and the descriptors and the memory are
// back where they were after a warm-up.
//
// SOAK_ROUNDS (default 1) repeats the round of faults; scripts/soak runs many.
#include <dirent.h>
#include <gtest/gtest.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "Harness.h"  // krv-sim as a child process (tests/sim)
#include "app/Childwin.h"
#include "app/Shell.h"
#include "automation/Dispatch.h"
#include "wire/ModbusContext.h"
#include "wire/UniqueFd.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPort = 61;        // the window's COM number; MODBUSSRV_COM61 names the link
constexpr int kTickMs = 100;     // Timer1, shortened: the same cycle, more of them
constexpr int kTimeoutMs = 150;  // the component's TimeOut, shortened likewise
constexpr int kGatewayClients = 3;
constexpr long kRssToleranceKb = 8 * 1024;
// Later than the component's four attempts (TimeOut 150 ms, retries 3) together.
const std::string kSlow = "slow=" + std::to_string(4 * kTimeoutMs + 300);
constexpr int kSeenMark = 0x50AC;  // userState of a status line already counted

int openDescriptors() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n - 1;  // the directory's own descriptor
}

std::string descriptorList() {
    std::string out;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            char target[256] = {};
            std::string path = std::string("/proc/self/fd/") + e->d_name;
            ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
            out += std::string(e->d_name) + " -> " + (n > 0 ? target : "?") + "\n";
        }
        ::closedir(d);
    }
    return out;
}

long rssKb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

int freeLoopbackPort() {
    const wire::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), len) == 0 &&
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    return port;
}

// Modbus TCP clients reading the holding registers through the gateway until told to
// stop, each on a thread of its own; a failed request (the slave is at fault) makes
// the client connect afresh.
class GatewayClients {
  public:
    explicit GatewayClients(int port) {
        for (int i = 0; i < kGatewayClients; ++i)
            threads_.emplace_back([this, port](std::stop_token stop) { run(port, stop); });
    }
    // Stops and joins the clients; their counts stay.
    void stop() { threads_.clear(); }
    long ok() const { return ok_; }
    long failed() const { return failed_; }

  private:
    void run(int port, const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            wire::ModbusContext owner(modbus_new_tcp("127.0.0.1", port));
            modbus_t* ctx = owner.get();
            modbus_set_slave(ctx, 1);
            modbus_set_response_timeout(ctx, 2, 0);
            if (!wire::connect(ctx)) {
                ++failed_;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            while (!stop.stop_requested()) {
                std::uint16_t regs[17];
                if (modbus_read_registers(ctx, 400, 17, regs) == 17) {
                    ++ok_;
                } else {
                    ++failed_;
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
        }
    }
    std::atomic<long> ok_{0}, failed_{0};
    // Last: the clients stop before the counts they add to go.
    std::vector<std::jthread> threads_;
};

class Soak : public ::testing::Test {
  protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        link = dir.file("pty");
        fifo = dir.file("control");
        ASSERT_EQ(::setenv(("MODBUSSRV_COM" + std::to_string(kPort)).c_str(), link.c_str(), 1), 0);
        startSim();
        gatewayPort = freeLoopbackPort();
        ASSERT_GT(gatewayPort, 0);

        state = std::make_unique<app::ProgramState>();
        window = std::make_unique<TMDIChild>(*state);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->Timer1->setInterval(kTickMs);
        window->ComboBox1->setEditText(QString::number(kPort));
        window->Edit26->setText(QStringLiteral("1"));
        window->CheckBox15->setChecked(true);
        window->Edit24->setText(QStringLiteral("127.0.0.1"));
        window->Edit25->setText(QString::number(gatewayPort));
        // After the window's own handler: the status lines each tick added.
        QObject::connect(window.get(), &TMDIChild::tickHandled, window.get(),
                         [this] { perTick.push_back(newLines()); });
    }
    void TearDown() override {
        window.reset();
        state.reset();
        sim.reset();
        ::unsetenv(("MODBUSSRV_COM" + std::to_string(kPort)).c_str());
    }

    void startSim() {
        sim.reset();
        sim = std::make_unique<simtest::Sim>(
            std::vector<std::string>{"--pty", link, "--control", fifo, "--seed", "7"});
        ASSERT_TRUE(sim->ready()) << sim->errors();
    }
    void control(const std::string& command) { ASSERT_EQ(sim->control(fifo, command), "ok") << command; }

    // Lines added to the status log since the last call.
    int newLines() {
        int n = 0;
        for (QTextBlock b = window->Status->document()->lastBlock();
             b.isValid() && b.userState() != kSeenMark; b = b.previous()) {
            if (!(b.text().isEmpty() && b.blockNumber() == 0 && window->Status->document()->isEmpty())) ++n;
            b.setUserState(kSeenMark);
        }
        return n;
    }
    QString lastLine() const { return window->Status->document()->lastBlock().text(); }

    // Runs `count` ticks and answers what each added; false if they did not come in time.
    std::vector<int> ticks(int count) {
        perTick.clear();
        const auto limit = Clock::now() + std::chrono::seconds(3 + count * 3);
        while (static_cast<int>(perTick.size()) < count && Clock::now() < limit) QTest::qWait(20);
        return perTick;
    }

    // One phase: the fault switched on, `count` ticks. The first two ticks may still
    // belong to the cycle under way at the switch; every later one must add exactly
    // `linesPerTick` lines, or with kSome 0 or 1 and at least one in all.
    static constexpr int kSome = -1;
    void phase(const std::string& fault, int count, int linesPerTick) {
        if (!fault.empty()) control("fault " + fault);
        std::vector<int> got = ticks(count);
        ASSERT_EQ(static_cast<int>(got.size()), count) << fault << ": the ticks stopped";
        int later = 0;
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_LE(got[k], 1) << fault << " tick " << k << ": more than one line for one cycle";
            if (k < 2) continue;
            later += got[k];
            if (linesPerTick != kSome) {
                EXPECT_EQ(got[k], linesPerTick)
                    << fault << " tick " << k << ", last line: " << lastLine().toStdString();
            }
        }
        if (linesPerTick == kSome) {
            EXPECT_GT(later, 0) << fault << ": no cycle failed";
        }
        failedCycles += std::accumulate(got.begin(), got.end(), 0);
        cycles += count;
    }

    // The whole round: every fault, then a kill and a restart on the same link.
    void round() {
        for (const char* fault : {"silent", "exception=4", "bad-crc", "short"}) {
            phase(fault, 6, 1);
            phase("none", 5, 0);
        }
        // Replies later than every attempt: on RTU a late reply to an earlier attempt
        // of the same read cannot be told from the answer, so a cycle may get through.
        phase(kSlow, 6, kSome);
        phase("none", 5, 0);
        sim->stop(SIGKILL);
        phase("", 5, 1);  // the line is gone: each cycle fails, once
        startSim();
        phase("", 6, 0);  // reopened on its own: the same path, a new terminal
    }

    simtest::TempDir dir;
    std::string link, fifo;
    std::unique_ptr<simtest::Sim> sim;
    int gatewayPort = 0;
    std::unique_ptr<app::ProgramState> state;
    std::unique_ptr<TMDIChild> window;
    std::vector<int> perTick;
    long cycles = 0, failedCycles = 0;
};

TEST_F(Soak, FaultsAndRestartsWhileTheGatewayServes) {
    const char* env = std::getenv("SOAK_ROUNDS");
    const int rounds = env && *env ? std::atoi(env) : 1;
    const auto began = Clock::now();

    QTest::mouseClick(window->Button1, Qt::LeftButton);
    ASSERT_TRUE(window->Timer1->isActive()) << window->Status->toPlainText().toStdString();
    automation::put(state->ModbusLink, "TimeOut", kTimeoutMs);
    newLines();  // "Com61 port opened."

    // Warm-up: good cycles, one of each fault, the gateway's clients; then the
    // clients go and the figures are taken.
    {
        GatewayClients clients(gatewayPort);
        phase("none", 5, 0);
        for (const char* fault : {"silent", "exception=4", "bad-crc", "short"}) {
            phase(fault, 3, 1);
            phase("none", 4, 0);
        }
        phase(kSlow, 4, kSome);
        phase("none", 4, 0);
        clients.stop();
        EXPECT_GT(clients.ok(), 0);
    }
    phase("none", 5, 0);  // whatever the clients left is gone
    const int fdStart = openDescriptors();
    const std::string fdStartList = descriptorList();
    const long rssStart = rssKb();
    cycles = failedCycles = 0;

    long gatewayOk = 0, gatewayFailed = 0;
    {
        GatewayClients clients(gatewayPort);
        for (int r = 0; r < rounds; ++r) {
            round();
            if (HasFatalFailure()) return;
        }
        clients.stop();
        gatewayOk = clients.ok();
        gatewayFailed = clients.failed();
    }
    EXPECT_GT(gatewayOk, 0);
    EXPECT_TRUE(window->Timer1->isActive());

    // Known values on a still simulator: the view must show them after its next cycles.
    control("freeze on");
    control("set hr 404 55");
    control("set ir 103 81");
    control("set ir 105 222");
    control("set di 7 1");
    phase("none", 4, 0);
    EXPECT_EQ(window->Edit12->text(), "55");
    EXPECT_EQ(window->Edit3->text(), "81");
    EXPECT_TRUE(window->CheckBox23->isChecked());
    // And the same as what the simulator answers directly, through the gateway.
    {
        wire::ModbusContext owner(modbus_new_tcp("127.0.0.1", gatewayPort));
        modbus_t* ctx = owner.get();
        modbus_set_slave(ctx, 1);
        modbus_set_response_timeout(ctx, 2, 0);
        ASSERT_TRUE(wire::connect(ctx));
        std::uint16_t hr[17] = {}, ir[10] = {};
        EXPECT_EQ(modbus_read_registers(ctx, 400, 17, hr), 17);
        EXPECT_EQ(modbus_read_input_registers(ctx, 100, 10, ir), 10);
        owner.reset();
        EXPECT_EQ(window->Edit1->text(), QString::number(hr[0]));
        EXPECT_EQ(window->Edit12->text(), QString::number(hr[4]));
        EXPECT_EQ(window->Edit3->text(), QString::number(ir[3]));
        EXPECT_EQ(window->Edit7->text(), QString::number(ir[0]));
    }
    phase("none", 3, 0);

    // Descriptors: the gateway closes its clients' connections on its own thread; give it
    // a moment.
    int fdEnd = openDescriptors();
    for (int i = 0; i < 50 && fdEnd != fdStart; ++i) {
        QTest::qWait(50);
        fdEnd = openDescriptors();
    }
    const long rssEnd = rssKb();
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    std::printf(
        "soak: %d round(s), %.1f s; %ld cycles, %ld failed (one status line each); gateway: %ld reads, "
        "%ld failed; descriptors %d -> %d; RSS %ld kB -> %ld kB (%+ld kB)\n",
        rounds, seconds, cycles, failedCycles, gatewayOk, gatewayFailed, fdStart, fdEnd, rssStart, rssEnd,
        rssEnd - rssStart);
    EXPECT_EQ(fdEnd, fdStart) << "at the start:\n" << fdStartList << "now:\n" << descriptorList();
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory in quarantine: RSS says nothing there, and its
    // leak check at exit takes the place of this figure.
#else
    EXPECT_LE(rssEnd - rssStart, kRssToleranceKb) << "RSS grew more than " << kRssToleranceKb << " kB";
#endif
}

}  // namespace
