// One polling cycle through the program (six reads by name through the component,
// decoding, UpdatePar on the offscreen window) against the same six reads made with
// libmodbus directly, both over loopback TCP against the same slave; and the memory
// of 100,000 failing cycles with the status log capped.
#include <benchmark/benchmark.h>
#include <modbus.h>
#include <unistd.h>

#include <QTest>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "app/Childwin.h"
#include "app/Shell.h"
#include "automation/Dispatch.h"
#include "automation/Error.h"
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
BENCHMARK(BM_FailingCyclesMemory)->Iterations(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Prints the ratio of each program benchmark to the libmodbus baseline of this run.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                times_[r.run_name.function_name] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatios() const {
        auto base = times_.find("BM_LibmodbusSixReads");
        if (base == times_.end() || base->second.real <= 0 || base->second.cpu <= 0) return;
        for (const char* name : {"BM_ProgramCycle", "BM_ProgramTick", "BM_ProgramCycleFullRepaint"}) {
            auto it = times_.find(name);
            if (it != times_.end())
                std::printf("ratio %s / BM_LibmodbusSixReads: real time %.2f, CPU time %.2f\n", name,
                            it->second.real / base->second.real, it->second.cpu / base->second.cpu);
        }
    }

  private:
    struct Times {
        double real, cpu;
    };
    std::map<std::string, Times> times_;
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app::KrvApplication application(argc, argv);
    modbussrv::registerComponent();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    std::fflush(stdout);
    benchmark::Shutdown();
    theProgram.reset();
    theSlave.reset();
    return 0;
}
