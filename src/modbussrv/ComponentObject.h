#pragma once
// The component's object: its late-bound properties and members over one line. Its
// parts: Component.cpp (the link, the reads and writes of the program, the readouts)
// and ComponentExplorer.cpp (the register explorer's members).
#include <modbus.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Line.h"
#include "automation/Dispatch.h"
#include "automation/Error.h"
#include "wire/ExceptionCodes.h"

namespace modbussrv::component {

using automation::InvokeKind;
using automation::Variant;

inline constexpr int kSerial = 1;
inline constexpr int kTcp = 2;

// The text of a Modbus exception reply ("Illegal data address", ...): libmodbus has
// one for each code the protocol names.
inline Failure exceptionFailure(int code) {
    namespace exception = wire::exception;
    if ((code >= exception::kIllegalFunction && code <= exception::kMemoryParityError) ||
        code == exception::kGatewayPathUnavailable || code == exception::kGatewayTargetNoResponse)
        return failureOf(MODBUS_ENOBASE + code);
    char text[48];
    std::snprintf(text, sizeof text, "Exception 0x%02X from the slave", static_cast<unsigned>(code));
    return {EMBUNKEXC, text};
}

inline Failure invalid(const std::string& text) {
    return {EINVAL, text};
}

// The explorer's members raise every failure, whatever "raiseerror" says.
[[noreturn]] inline void raise(const Failure& f) {
    throw automation::ComponentError(f.text, f.code);
}

inline bool isBitRead(int function) {
    return function == MODBUS_FC_READ_COILS || function == MODBUS_FC_READ_DISCRETE_INPUTS;
}

// The request of a read: function, first address, count.
inline std::vector<std::uint8_t> readRequest(std::uint8_t function, int addr, int count) {
    return {function, static_cast<std::uint8_t>(addr >> 8), static_cast<std::uint8_t>(addr),
            static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
}

// A read's answer, each item a Variant made by `make` of its value (a bit 0 or 1, a
// register 0 to 65535). The line took only a reply whose byte count is what was asked for.
template <class Make>
Variant readValues(const Outcome& out, bool bits, int count, Make make) {
    std::vector<Variant> values;
    values.reserve(count);
    const std::uint8_t* data = out.pdu.data() + 2;
    for (int i = 0; i < count; ++i)
        values.emplace_back(make(bits ? (data[i / 8] >> (i % 8)) & 1 : data[2 * i] << 8 | data[2 * i + 1]));
    return Variant(std::move(values));
}

// The explorer's time-out and attempts of one call.
inline constexpr int kMostExplorerTimeoutMs = 60000;
inline constexpr int kMostExplorerAttempts = 10;

class Component : public automation::MemberTable {
  public:
    Component();

    // Releasing the last reference closes the link; a gateway made by this instance
    // then finds its line gone.
    ~Component() override { line_->release(); }

  private:
    // The settings are read and written under settingsMutex_: the explorer's thread and
    // the window's may call the same instance.
    // An Integer property over `field`; with `retimesLine`, a write also hands the line
    // the new timing.
    void intProperty(const char* name, int& field, bool retimesLine = false);
    void timingProperty(const char* name, int& field);
    void textProperty(const char* name, std::string& field);

    static void need(const std::vector<Variant>& args, std::size_t n);

    // A failure: raised when "raiseerror" is True, else the call answers False.
    Variant fail(const Failure& f) const;

    Variant connect();

    // The slave address, checked for the link the line holds before anything is sent.
    bool checkUnit(int unit, bool read, Failure& why) const;

    static bool checkAddress(int addr, int count, Failure& why);

    // Exception replies, and every transaction that brought no usable reply, fail here.
    bool replied(const Outcome& out, Failure& why) const;

    Variant read(std::uint8_t function, std::vector<Variant>& args);

    // A read's count, addresses and unit, before anything is sent.
    bool checkRead(std::uint8_t function, int unit, int addr, int count, Failure& why) const;

    Variant presetSingleRegister(std::vector<Variant>& args);

    // ---- the register explorer's members ----

    // A whole number argument in [least, most], or a raised "`what` N is outside ...".
    static int explorerNumber(const Variant& arg, const char* what, int least, int most);

    // The explorer's own time-out and attempts, from args[first] and args[first + 1].
    static Call explorerCall(const std::vector<Variant>& args, std::size_t first);

    // The reply to an explorer's request, or its failure raised.
    Outcome explorerExchange(const Call& call, int unit, const std::vector<std::uint8_t>& pdu);

    // "ExplorerRead(function, unit, address, count, values, timeoutMs, attempts)":
    // `values` gets an Array of `count` Integers (a bit 0 or 1, a register 0 to 65535).
    Variant explorerRead(std::vector<Variant>& args);

    // "ExplorerWriteCoil(unit, address, value, timeoutMs, attempts)" (value 0 or 1) and
    // "ExplorerWriteRegister(unit, address, value, timeoutMs, attempts)" (0 to 65535):
    // the line takes only the exact echo of the request.
    Variant explorerWriteSingle(std::uint8_t function, std::vector<Variant>& args);

    // "ExplorerWriteCoils(unit, address, values, timeoutMs, attempts)" (an Array of 0 or 1,
    // 1 to 1968 of them) and "ExplorerWriteRegisters(...)" (of 0 to 65535, 1 to 123): the
    // line takes only a reply that names the request's address and count.
    Variant explorerWriteMultiple(std::uint8_t function, std::vector<Variant>& args);

    // "ExplorerProbe(unit, function, address, timeoutMs)": one attempt at one item, never
    // retried, as [presence, exception code, answer µs, detail]. Presence 1: the unit's
    // own answer; 2: its own exception (the code and its text); 0: none, or a gateway's
    // 0x0A/0x0B for a unit it cannot reach (the code set) - the detail says which.
    // Raises only for bad arguments and a line that is not open.
    Variant explorerProbe(std::vector<Variant>& args);

    // The sequence number a reader of the trace or the events passes: a whole number, 0 or more.
    static std::int64_t sequenceArgument(const Variant& arg);

    // "TraceRead(after [, missed])": the entries after `after`, each an Array as Trace.h says.
    Variant traceRead(std::vector<Variant>& args);

    // "LineCounters([reset])": [since, row, ...], each row an Array as Counters.h says.
    Variant lineCounters(const std::vector<Variant>& args);

    // "EventRead(after [, missed])": the events after `after`, each an Array as Events.h says.
    Variant eventRead(std::vector<Variant>& args);

    mutable std::mutex settingsMutex_;  // serial_, tcp_, timing_, kind_, everOpen_
    SerialSettings serial_;
    TcpSettings tcp_;
    Timing timing_;
    std::atomic<bool> raiseError_{false};
    std::atomic<bool> autoReopen_{false};
    int kind_ = kSerial;                  // as "OpenConnection" chose
    std::atomic<int> openKind_{kSerial};  // of the link the line holds (or last held)
    bool everOpen_ = false;
    const std::shared_ptr<Line> line_ = std::make_shared<Line>();
    std::mutex tracedMutex_;
    std::vector<TraceEntry> traced_;  // what the last "TraceRead" took from the trace
};

}  // namespace modbussrv::component
