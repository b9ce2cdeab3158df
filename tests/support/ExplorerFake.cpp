/*
 * Simulates Modbus explorer calls on a RecordingComponent, answering them from units that the test
 * adds and edits. Each unit is held in a shared State map by unit number and has four zero-filled
 * tables (one per function 1..4), an answer delay and an exception code. The read and write
 * handlers go through `reach`, so a missing unit costs the caller's time-out and a set exception
 * is thrown instead of an answer; the probe reports the same cases as a result array instead of
 * throwing. The handlers and the setters share `state_` under one mutex, and `addUnit` must run
 * for a unit before `set`, `get` or the two delay and exception setters use it.
 */
#include "ExplorerFake.h"

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

using automation::InvokeKind;
using automation::Variant;

// Tables are keyed by function number; delayMs is slept before every answer, and an exception of 0
// means the unit answers normally.
struct ExplorerFake::Unit {
    std::map<int, std::vector<int>> tables;  // by function
    int delayMs = 0;
    int exception = 0;
};

namespace {

// libmodbus's base of exception codes, as the component raises them.
constexpr std::int32_t kExceptionBase = 112345678;

// Any code without a case here, 0x0A among them, gets "Unknown exception".
const char* exceptionText(int code) {
    switch (code) {
        case 1:
            return "Illegal function";
        case 2:
            return "Illegal data address";
        case 3:
            return "Illegal data value";
        case 4:
            return "Slave device or server failure";
        case 0x0B:
            return "Gateway target device failed to respond";
        default:
            return "Unknown exception";
    }
}

// A zero or negative delay returns at once.
void sleepMs(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

ExplorerFake::ExplorerFake(RecordingComponent& component) : state_(std::make_shared<State>()) {
    // The unit answering, or the time-out and "Connection timed out"; its tables copied out.
    auto reach = [state = state_](int unit, int timeoutMs) -> std::shared_ptr<Unit> {
        std::shared_ptr<Unit> u;
        {
            std::lock_guard lock(state->mutex);
            auto it = state->units.find(unit);
            if (it != state->units.end()) u = it->second;
        }
        if (!u) {
            sleepMs(timeoutMs);
            throw automation::ComponentError("Connection timed out", ETIMEDOUT);
        }
        sleepMs(u->delayMs);
        if (u->exception != 0)
            throw automation::ComponentError(exceptionText(u->exception), kExceptionBase + u->exception);
        return u;
    };
    // Count must be at least 1. For example, with a table of 10, address 8 and count 3 give 11 >
    // 10, which is refused as exception 2.
    auto checkRange = [](const std::vector<int>& table, int address, int count) {
        if (address < 0 || count < 1 || address + count > static_cast<int>(table.size()))
            throw automation::ComponentError("Illegal data address", kExceptionBase + 2);
    };

    // Arguments are 0 function, 1 unit, 2 address, 3 count, 4 the output and 5 the time-out. The
    // function is checked before reach, so a bad function fails at once, without the delay or the
    // time-out.
    component.on("ExplorerRead",
                 [state = state_, reach, checkRange](int, InvokeKind, std::vector<Variant>& args) {
                     const int function = args.at(0).deref().toInt32();
                     const int unit = args.at(1).deref().toInt32();
                     const int address = args.at(2).deref().toInt32();
                     const int count = args.at(3).deref().toInt32();
                     const int timeout = args.at(5).deref().toInt32();
                     if (function < 1 || function > 4)
                         throw automation::ComponentError("Invalid argument", EINVAL);
                     reach(unit, timeout);
                     std::vector<Variant> values;
                     {
                         std::lock_guard lock(state->mutex);
                         // The unit is looked up again by number, so if addUnit replaced it after
                         // reach, the read comes from the new zeroed tables.
                         const std::vector<int>& table = state->units.at(unit)->tables.at(function);
                         checkRange(table, address, count);
                         for (int i = 0; i < count; ++i)
                             values.emplace_back(static_cast<std::int32_t>(table[address + i]));
                     }
                     // The values go into argument 4, the caller's output, as one array.
                     args.at(4).assign(Variant(std::move(values)));
                     return Variant(true);
                 });
    // The writes: one item or an array of them, into coils (1) or holding registers (3).
    auto write = [state = state_, reach, checkRange](int function, bool many) {
        return [=](int, InvokeKind, std::vector<Variant>& args) {
            const int unit = args.at(0).deref().toInt32();
            const int address = args.at(1).deref().toInt32();
            const int timeout = args.at(3).deref().toInt32();
            std::vector<int> items;
            if (many) {
                for (const Variant& v : args.at(2).deref().elements()) items.push_back(v.toInt32());
            } else {
                items.push_back(args.at(2).deref().toInt32());
            }
            const int most = function == 1 ? 1 : 65535;
            for (int v : items)
                if (v < 0 || v > most) throw automation::ComponentError("Invalid argument", EINVAL);
            reach(unit, timeout);
            // The lock is held across the range check and the stores, and the check comes first,
            // so an out-of-range write changes nothing.
            std::lock_guard lock(state->mutex);
            std::vector<int>& table = state->units.at(unit)->tables.at(function);
            checkRange(table, address, static_cast<int>(items.size()));
            for (std::size_t i = 0; i < items.size(); ++i)
                table[static_cast<std::size_t>(address) + i] = items[i];
            return Variant(true);
        };
    };
    component.on("ExplorerWriteCoil", write(1, false));
    component.on("ExplorerWriteRegister", write(3, false));
    component.on("ExplorerWriteCoils", write(1, true));
    component.on("ExplorerWriteRegisters", write(3, true));
    // The probe never throws for a unit's state. It answers [presence, code, microseconds,
    // detail]: 0 for a missing unit (after sleeping the time-out) or for exception 0x0A or 0x0B, 2
    // with the code for any other exception, and 1 otherwise.
    component.on("ExplorerProbe", [state = state_](int, InvokeKind, std::vector<Variant>& args) {
        const int unit = args.at(0).deref().toInt32();
        const int timeout = args.at(3).deref().toInt32();
        std::shared_ptr<Unit> u;
        {
            std::lock_guard lock(state->mutex);
            auto it = state->units.find(unit);
            if (it != state->units.end()) u = it->second;
        }
        auto answer = [](int presence, int code, std::int64_t micros, std::string detail) {
            return Variant(std::vector<Variant>{Variant(static_cast<std::int32_t>(presence)),
                                                Variant(static_cast<std::int32_t>(code)), Variant(micros),
                                                Variant(std::move(detail))});
        };
        if (!u) {
            sleepMs(timeout);
            return answer(0, 0, 0, "Connection timed out");
        }
        const auto started = std::chrono::steady_clock::now();
        sleepMs(u->delayMs);
        // The measured delay plus 1000 µs, so even a unit with no delay reports 1000 or more.
        const auto micros =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)
                .count() +
            1000;
        if (u->exception == 0x0A || u->exception == 0x0B) return answer(0, 0, 0, exceptionText(u->exception));
        if (u->exception != 0) return answer(2, u->exception, micros, exceptionText(u->exception));
        return answer(1, 0, micros, "");
    });
}

// Every function gets `size` zeros. Calling it again for the same unit replaces it, which also
// resets its delay and exception to 0.
void ExplorerFake::addUnit(int unit, int size) {
    auto u = std::make_shared<Unit>();
    for (int f = 1; f <= 4; ++f) u->tables[f].assign(static_cast<std::size_t>(size), 0);
    std::lock_guard lock(state_->mutex);
    state_->units[unit] = std::move(u);
}

// at() throws std::out_of_range for an unknown unit, a function outside 1..4 or an address outside
// the table.
void ExplorerFake::set(int unit, int function, int address, int value) {
    std::lock_guard lock(state_->mutex);
    state_->units.at(unit)->tables.at(function).at(static_cast<std::size_t>(address)) = value;
}

int ExplorerFake::get(int unit, int function, int address) const {
    std::lock_guard lock(state_->mutex);
    return state_->units.at(unit)->tables.at(function).at(static_cast<std::size_t>(address));
}

void ExplorerFake::setAnswerDelay(int unit, int ms) {
    std::lock_guard lock(state_->mutex);
    state_->units.at(unit)->delayMs = ms;
}

// Takes effect from the next call; 0 turns it off.
void ExplorerFake::setException(int unit, int code) {
    std::lock_guard lock(state_->mutex);
    state_->units.at(unit)->exception = code;
}

}  // namespace testsupport
