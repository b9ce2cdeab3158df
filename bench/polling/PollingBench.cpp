// One polling cycle through the program (six reads by name through the component,
// decoding, UpdatePar on the offscreen window) against the same six reads made with
// libmodbus directly, both over loopback TCP against the same slave; and the memory
// of 100,000 failing cycles with the status log capped. Prints the ratio of the median
// real times of a cycle and of the six reads (target: at most 1.05).
#include <modbus.h>
#include <unistd.h>

#include <QTest>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "app/Childwin.h"
#include "app/Shell.h"
#include "automation/Dispatch.h"
#include "automation/Error.h"
#include "bench/Medians.h"
#include "modbussrv/Register.h"
#include "support/ModbusTestSlave.h"
#include "wire/ModbusContext.h"

namespace {

long rssKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Made on first use, released by main while the application still exists.
std::unique_ptr<testsupport::ModbusTestSlave> theSlave;
struct Program;
std::unique_ptr<Program> theProgram;

// The slave every benchmark reads, with a station's worth of values.
testsupport::ModbusTestSlave& slave() {
    static auto& s = theSlave = [] {
        auto t = testsupport::ModbusTestSlave::tcp();
        for (int k = 0; k < 17; ++k) t->setHoldingRegister(400 + k, static_cast<std::uint16_t>(100 + k));
        for (int k = 0; k < 10; ++k) t->setInputRegister(100 + k, static_cast<std::uint16_t>(200 + k));
        for (int k = 0; k < 16; k += 3) t->setCoil(k, true);
        for (int k = 0; k < 8; k += 2) t->setDiscreteInput(k, true);
        return t;
    }();
    return *s;
}

struct Program {
    app::ProgramState state;
    TMDIChild window{state};
};

// The real window, its link opened by "TCP Server"; Timer1 is stopped again so that
// only the benchmark drives cycles.
Program& connectedProgram() {
    static auto& p = theProgram = [] {
        auto program = std::make_unique<Program>();
        program->window.show();
        (void)QTest::qWaitForWindowExposed(&program->window);
        program->window.Edit24->setText(QStringLiteral("127.0.0.1"));
        program->window.Edit25->setText(QString::number(slave().port()));
        program->window.Button3->click();
        program->window.Timer1->stop();
        return program;
    }();
    return *p;
}

void BM_ProgramCycle(benchmark::State& st) {
    Program& p = connectedProgram();
    const int linesBefore = p.window.Status->blockCount();
    for (auto _ : st) p.window.Polling();
    if (p.window.Status->blockCount() != linesBefore) st.SkipWithError("a cycle failed");
    if (p.window.Edit1->text() != QStringLiteral("100")) st.SkipWithError("the view was not filled");
}
BENCHMARK(BM_ProgramCycle)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The tick: the cycle and the immediate repaint of the window.
void BM_ProgramTick(benchmark::State& st) {
    Program& p = connectedProgram();
    for (auto _ : st) p.window.Timer1Timer();
}
BENCHMARK(BM_ProgramTick)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same cycle followed by a repaint of the whole window instead of the pending part.
void BM_ProgramCycleFullRepaint(benchmark::State& st) {
    Program& p = connectedProgram();
    for (auto _ : st) {
        p.window.Polling();
        p.window.repaint();
    }
}
BENCHMARK(BM_ProgramCycleFullRepaint)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LibmodbusSixReads(benchmark::State& st) {
    wire::ModbusContext owner(modbus_new_tcp("127.0.0.1", slave().port()));
    modbus_t* ctx = owner.get();
    modbus_set_slave(ctx, 1);
    if (!wire::connect(ctx)) {
        st.SkipWithError("connect failed");
        return;
    }
    std::uint16_t regs[17];
    std::uint8_t bits[16];
    for (auto _ : st) {
        int ok = modbus_read_registers(ctx, 400, 17, regs) == 17;
        ok &= modbus_read_bits(ctx, 0, 16, bits) == 16;
        ok &= modbus_read_input_registers(ctx, 100, 10, regs) == 10;
        ok &= modbus_read_input_bits(ctx, 0, 8, bits) == 8;
        ok &= modbus_read_input_registers(ctx, 101, 1, regs) == 1;
        ok &= modbus_read_input_registers(ctx, 102, 1, regs) == 1;
        if (!ok) {
            st.SkipWithError(modbus_strerror(errno));
            break;
        }
        benchmark::DoNotOptimize(regs);
    }
}
BENCHMARK(BM_LibmodbusSixReads)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A component whose every operation fails at once, as a dead link does.
class FailingComponent : public automation::Dispatch {
  public:
    automation::Variant invoke(std::string_view, automation::InvokeKind,
                               std::vector<automation::Variant>&) override {
        throw automation::ComponentError("Connection timed out", 110);
    }
};

void BM_FailingCyclesMemory(benchmark::State& st) {
    Program p;
    p.state.ModbusLink = automation::Variant(automation::DispatchPtr(std::make_shared<FailingComponent>()));
    p.window.Edit26->setText(QStringLiteral("1"));
    auto cycle = [&] {
        try {
            p.window.Polling();
        } catch (const std::exception& e) {
            p.window.OnError(nullptr, e);  // the route every failure takes: one log entry
        }
    };
    for (int k = 0; k < 20000; ++k) cycle();  // past the log's cap, so it is at its full size
    const long before = rssKiB();
    for (auto _ : st) cycle();
    const long after = rssKiB();
    st.counters["rss_before_KiB"] = static_cast<double>(before);
    st.counters["rss_growth_KiB"] = static_cast<double>(after - before);
    st.counters["log_lines"] = p.window.Status->blockCount();
}
BENCHMARK(BM_FailingCyclesMemory)
    ->Repetitions(3)
    ->Iterations(100000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app::KrvApplication application(argc, argv);
    modbussrv::registerComponent();
    benchsupport::initialize(argc, argv);
    benchsupport::MedianReporter m;
    benchmark::RunSpecifiedBenchmarks(&m);
    std::printf("\n");
    benchsupport::printRealTimeRatio(m,
                                     "one cycle through the program / six raw libmodbus reads, loopback TCP",
                                     "BM_ProgramCycle", "BM_LibmodbusSixReads", 1.05);
    benchsupport::printRealTimeRatio(m, "one tick (cycle and pending repaint) / six raw libmodbus reads",
                                     "BM_ProgramTick", "BM_LibmodbusSixReads");
    benchsupport::printRealTimeRatio(m,
                                     "one cycle and a repaint of the whole window / six raw libmodbus reads",
                                     "BM_ProgramCycleFullRepaint", "BM_LibmodbusSixReads");
    if (m.has("BM_FailingCyclesMemory")) {
        const auto& c = m["BM_FailingCyclesMemory"].counters;
        std::printf(
            "100,000 failing cycles, median of the repetitions: RSS %.0f KiB, growth %.0f KiB, %.0f log "
            "lines\n",
            c.at("rss_before_KiB"), c.at("rss_growth_KiB"), c.at("log_lines"));
    }
    std::fflush(stdout);
    benchmark::Shutdown();
    theProgram.reset();
    theSlave.reset();
    return 0;
}
