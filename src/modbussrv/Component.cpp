#include "Component.h"

#include <modbus.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include "Gateway.h"
#include "Line.h"
#include "Readouts.h"
#include "automation/Dispatch.h"
#include "automation/Error.h"
#include "wire/ExceptionCodes.h"

using automation::InvokeKind;
using automation::Variant;

namespace modbussrv {

namespace {

constexpr int kSerial = 1;
constexpr int kTcp = 2;

// The text of a Modbus exception reply ("Illegal data address", ...): libmodbus has
// one for each code the protocol names.
Failure exceptionFailure(int code) {
    namespace exception = wire::exception;
    if ((code >= exception::kIllegalFunction && code <= exception::kMemoryParityError) ||
        code == exception::kGatewayPathUnavailable || code == exception::kGatewayTargetNoResponse)
        return failureOf(MODBUS_ENOBASE + code);
    char text[48];
    std::snprintf(text, sizeof text, "Exception 0x%02X from the slave", static_cast<unsigned>(code));
    return {EMBUNKEXC, text};
}

Failure invalid(const std::string& text) {
    return {EINVAL, text};
}

// The explorer's members raise every failure, whatever "raiseerror" says.
[[noreturn]] void raise(const Failure& f) {
    throw automation::ComponentError(f.text, f.code);
}

bool isBitRead(int function) {
    return function == MODBUS_FC_READ_COILS || function == MODBUS_FC_READ_DISCRETE_INPUTS;
}

// The request of a read: function, first address, count.
std::vector<std::uint8_t> readRequest(std::uint8_t function, int addr, int count) {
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
constexpr int kMostExplorerTimeoutMs = 60000;
constexpr int kMostExplorerAttempts = 10;

class Component : public automation::MemberTable {
  public:
    Component() {
        intProperty("comport", serial_.port);
        intProperty("baudrate", serial_.baud);
        intProperty("parity", serial_.parity);
        intProperty("FlowControl", serial_.flowControl);
        intProperty("TransmissionMode", serial_.mode);
        intProperty("ByteSize", serial_.byteSize);
        intProperty("StopBits", serial_.stopBits);
        timingProperty("TimeOut", timing_.timeoutMs);
        timingProperty("retries", timing_.retries);
        timingProperty("SilentInterval", timing_.silentMs);
        textProperty("Host", tcp_.host);
        textProperty("TcpPort", tcp_.port);
        addProperty(
            "raiseerror", [this] { return Variant(raiseError_.load()); },
            [this](const Variant& v) { raiseError_ = v.toBool(); });

        addMember("OpenConnection", [this](InvokeKind, std::vector<Variant>& args) {
            need(args, 2);
            const std::string text = args[0].toText();
            const int kind = args[1].toInt32();
            std::lock_guard guard(settingsMutex_);
            kind_ = kind;
            if (!everOpen_) openKind_ = kind_;
            if (kind_ == kTcp) tcp_.host = text;  // a serial link ignores the text: "comport" names the port
            return Variant(true);
        });
        addMember("connect", [this](InvokeKind, std::vector<Variant>&) { return connect(); });
        addMember("CloseConnection", [this](InvokeKind, std::vector<Variant>&) {
            line_->close();
            return Variant(true);
        });
        addMember("CreateTCPServer", [this](InvokeKind, std::vector<Variant>&) {
            return Variant(createGateway(line_, line_->events()));
        });
        addMember("ReadOutputRegisters", [this](InvokeKind, std::vector<Variant>& args) {
            return read(MODBUS_FC_READ_HOLDING_REGISTERS, args);  // a fifth argument is accepted and ignored
        });
        addMember("ReadInputRegisters", [this](InvokeKind, std::vector<Variant>& args) {
            return read(MODBUS_FC_READ_INPUT_REGISTERS, args);
        });
        addMember("ReadOutputStatus", [this](InvokeKind, std::vector<Variant>& args) {
            return read(MODBUS_FC_READ_COILS, args);
        });
        addMember("ReadInputStatus", [this](InvokeKind, std::vector<Variant>& args) {
            return read(MODBUS_FC_READ_DISCRETE_INPUTS, args);
        });
        addMember("PresetSingleRegister",
                  [this](InvokeKind, std::vector<Variant>& args) { return presetSingleRegister(args); });

        // The register explorer's members: callable from any thread beside the polling,
        // each with its own time-out and attempts, traced as the explorer's; every
        // failure raised.
        addMember("ExplorerRead",
                  [this](InvokeKind, std::vector<Variant>& args) { return explorerRead(args); });
        addMember("ExplorerWriteCoil", [this](InvokeKind, std::vector<Variant>& args) {
            return explorerWriteSingle(MODBUS_FC_WRITE_SINGLE_COIL, args);
        });
        addMember("ExplorerWriteRegister", [this](InvokeKind, std::vector<Variant>& args) {
            return explorerWriteSingle(MODBUS_FC_WRITE_SINGLE_REGISTER, args);
        });
        addMember("ExplorerWriteCoils", [this](InvokeKind, std::vector<Variant>& args) {
            return explorerWriteMultiple(MODBUS_FC_WRITE_MULTIPLE_COILS, args);
        });
        addMember("ExplorerWriteRegisters", [this](InvokeKind, std::vector<Variant>& args) {
            return explorerWriteMultiple(MODBUS_FC_WRITE_MULTIPLE_REGISTERS, args);
        });
        addMember("ExplorerProbe",
                  [this](InvokeKind, std::vector<Variant>& args) { return explorerProbe(args); });

        // The line's trace (Trace.h).
        addProperty(
            "TraceEnabled", [this] { return Variant(line_->trace().enabled()); },
            [this](const Variant& v) { line_->trace().setEnabled(v.toBool()); });
        addMember("TraceLast", [this](InvokeKind kind, std::vector<Variant>&) {
            if (kind == InvokeKind::Put) throw automation::Error(automation::methodNotSupported("TraceLast"));
            return Variant(line_->trace().last());
        });
        addMember("TraceRead", [this](InvokeKind, std::vector<Variant>& args) { return traceRead(args); });
        // The line's counters (Counters.h).
        addMember("LineCounters",
                  [this](InvokeKind, std::vector<Variant>& args) { return lineCounters(args); });

        // Reopening by itself, the line's state and the events of the line and its gateways (Events.h).
        addProperty(
            "AutoReopen", [this] { return Variant(autoReopen_.load()); },
            [this](const Variant& v) {
                autoReopen_ = v.toBool();
                line_->setAutoReopen(autoReopen_);
            });
        addMember("LineState", [this](InvokeKind kind, std::vector<Variant>&) {
            if (kind == InvokeKind::Put) throw automation::Error(automation::methodNotSupported("LineState"));
            return Variant(static_cast<std::int32_t>(line_->state()));
        });
        addMember("EventLast", [this](InvokeKind kind, std::vector<Variant>&) {
            if (kind == InvokeKind::Put) throw automation::Error(automation::methodNotSupported("EventLast"));
            return Variant(line_->events()->last());
        });
        addMember("EventRead", [this](InvokeKind, std::vector<Variant>& args) { return eventRead(args); });
        // "Abandon": what the line is doing ends at once, from any thread, and every later
        // transaction fails at once, until the next "connect" (a service that stops).
        addMember("Abandon", [this](InvokeKind, std::vector<Variant>&) {
            line_->abandon();
            return Variant();
        });
    }

    // Releasing the last reference closes the link; a gateway made by this instance
    // then finds its line gone.
    ~Component() override { line_->release(); }

  private:
    // The settings are read and written under settingsMutex_: the explorer's thread and
    // the window's may call the same instance.
    void intProperty(const char* name, int& field) {
        addProperty(
            name,
            [this, &field] {
                std::lock_guard guard(settingsMutex_);
                return Variant(static_cast<std::int32_t>(field));
            },
            [this, &field](const Variant& v) {
                const int value = v.toInt32();
                std::lock_guard guard(settingsMutex_);
                field = value;
            });
    }
    void timingProperty(const char* name, int& field) {
        addProperty(
            name,
            [this, &field] {
                std::lock_guard guard(settingsMutex_);
                return Variant(static_cast<std::int32_t>(field));
            },
            [this, &field](const Variant& v) {
                const int value = v.toInt32();
                std::lock_guard guard(settingsMutex_);
                field = value;
                line_->setTiming(timing_);  // an open line uses it from its next transaction
            });
    }
    void textProperty(const char* name, std::string& field) {
        addProperty(
            name,
            [this, &field] {
                std::lock_guard guard(settingsMutex_);
                return Variant(field);
            },
            [this, &field](const Variant& v) {
                std::string value = v.toText();
                std::lock_guard guard(settingsMutex_);
                field = std::move(value);
            });
    }

    static void need(const std::vector<Variant>& args, std::size_t n) {
        if (args.size() < n)
            throw automation::ComponentError("Invalid number of parameters", automation::kCodeBadParamCount);
    }

    // A failure: raised when "raiseerror" is True, else the call answers False.
    Variant fail(const Failure& f) const {
        if (raiseError_) throw automation::ComponentError(f.text, f.code);
        return Variant(false);
    }

    Variant connect() {
        if (line_->isOpen()) return Variant(true);
        std::unique_lock settings(settingsMutex_);
        const int kind = kind_;
        const Timing timing = timing_;
        std::unique_ptr<Link> link;
        if (kind == kSerial) {
            link = makeSerialLink(serial_);
        } else if (kind == kTcp) {
            link = makeTcpLink(tcp_);
        } else {
            settings.unlock();
            return fail(invalid("Connection type " + std::to_string(kind) +
                                " is not supported (1 serial, 2 TCP/IP)"));
        }
        settings.unlock();
        Failure why;
        if (!line_->open(std::move(link), timing, why)) return fail(why);
        settings.lock();
        openKind_ = kind;
        everOpen_ = true;
        return Variant(true);
    }

    // The slave address, checked for the link the line holds before anything is sent.
    bool checkUnit(int unit, bool read, Failure& why) const {
        if (openKind_.load() == kTcp) {
            if (unit >= 0 && unit <= 255) return true;
            why = invalid("Unit identifier " + std::to_string(unit) + " is outside 0 to 255");
            return false;
        }
        if (unit == 0 && !read) return true;  // a broadcast write
        if (unit == 0) {
            why = invalid("Slave address 0 is the broadcast address: nothing answers a read");
        } else if (unit < 1 || unit > 247) {
            why = invalid("Slave address " + std::to_string(unit) + " is outside 1 to 247");
        } else {
            return true;
        }
        return false;
    }

    static bool checkAddress(int addr, int count, Failure& why) {
        if (addr < 0 || addr > 65535) {
            why = invalid("Address " + std::to_string(addr) + " is outside 0 to 65535");
            return false;
        }
        if (addr + count - 1 > 65535) {
            why = invalid("Addresses " + std::to_string(addr) + " to " + std::to_string(addr + count - 1) +
                          " go beyond 65535");
            return false;
        }
        return true;
    }

    // Exception replies, and every transaction that brought no usable reply, fail here.
    bool replied(const Outcome& out, Failure& why) const {
        if (out.kind == Outcome::Kind::Sent) return true;
        if (out.kind != Outcome::Kind::Reply) {
            why = out.failure;
            return false;
        }
        if (out.pdu[0] & 0x80) {
            why = exceptionFailure(out.pdu[1]);
            return false;
        }
        return true;
    }

    Variant read(std::uint8_t function, std::vector<Variant>& args) {
        need(args, 4);
        const int unit = args[0].toInt32();
        const int addr = args[1].toInt32();
        const int count = args[2].toInt32();
        const bool bits = isBitRead(function);
        Failure why;
        if (!checkRead(function, unit, addr, count, why)) return fail(why);
        const Outcome out =
            line_->exchange(static_cast<std::uint8_t>(unit), readRequest(function, addr, count));
        if (!replied(out, why)) return fail(why);
        args[3].assign(readValues(out, bits, count, [bits](int v) {
            return bits ? Variant(v != 0) : Variant(static_cast<std::int32_t>(v));
        }));
        return Variant(true);
    }

    // A read's count, addresses and unit, before anything is sent.
    bool checkRead(std::uint8_t function, int unit, int addr, int count, Failure& why) const {
        const bool bits = isBitRead(function);
        const int most = bits ? MODBUS_MAX_READ_BITS : MODBUS_MAX_READ_REGISTERS;
        if (count < 1 || count > most) {
            why = invalid("Count " + std::to_string(count) + " is outside 1 to " + std::to_string(most) +
                          (bits ? " (the most bits" : " (the most registers") + " one frame carries)");
            return false;
        }
        return checkAddress(addr, count, why) && checkUnit(unit, true, why);
    }

    Variant presetSingleRegister(std::vector<Variant>& args) {
        need(args, 3);
        const int unit = args[0].toInt32();
        const int addr = args[1].toInt32();
        const std::int64_t value = args[2].toInt64();
        Failure why;
        // A negative value goes as its 16-bit two's complement.
        if (value < -32768 || value > 65535) {
            return fail(invalid("Value " + std::to_string(value) + " is outside -32768 to 65535"));
        }
        if (!checkAddress(addr, 1, why) || !checkUnit(unit, false, why)) return fail(why);
        const auto word = static_cast<std::uint16_t>(value);
        const Outcome out =
            line_->exchange(static_cast<std::uint8_t>(unit),
                            {MODBUS_FC_WRITE_SINGLE_REGISTER, static_cast<std::uint8_t>(addr >> 8),
                             static_cast<std::uint8_t>(addr), static_cast<std::uint8_t>(word >> 8),
                             static_cast<std::uint8_t>(word)});
        // The line took only an exact echo of the request (Modbus application protocol, 6.6).
        if (!replied(out, why)) return fail(why);
        return Variant(true);
    }

    // ---- the register explorer's members ----

    // A whole number argument in [least, most], or a raised "`what` N is outside ...".
    static int explorerNumber(const Variant& arg, const char* what, int least, int most) {
        std::int64_t v = 0;
        try {
            v = arg.valueKind() == Variant::Kind::Boolean ? (arg.toBool() ? 1 : 0) : arg.toInt64();
        } catch (const automation::Error& e) {
            raise(invalid(std::string(what) + ": " + e.what()));
        }
        if (v < least || v > most)
            raise(invalid(std::string(what) + " " + std::to_string(v) + " is outside " +
                          std::to_string(least) + " to " + std::to_string(most)));
        return static_cast<int>(v);
    }

    // The explorer's own time-out and attempts, from args[first] and args[first + 1].
    static Call explorerCall(const std::vector<Variant>& args, std::size_t first) {
        Call call;
        call.origin.client = TraceOrigin::kExplorer;
        call.timeoutMs = explorerNumber(args[first], "Time-out (ms)", 1, kMostExplorerTimeoutMs);
        call.attempts = explorerNumber(args[first + 1], "Attempts", 1, kMostExplorerAttempts);
        return call;
    }

    // The reply to an explorer's request, or its failure raised.
    Outcome explorerExchange(const Call& call, int unit, const std::vector<std::uint8_t>& pdu) {
        Outcome out = line_->exchange(call, static_cast<std::uint8_t>(unit), pdu);
        Failure why;
        if (!replied(out, why)) raise(why);
        return out;
    }

    // "ExplorerRead(function, unit, address, count, values, timeoutMs, attempts)":
    // `values` gets an Array of `count` Integers (a bit 0 or 1, a register 0 to 65535).
    Variant explorerRead(std::vector<Variant>& args) {
        need(args, 7);
        const int function = explorerNumber(args[0], "Function", 1, 4);
        const int unit = args[1].toInt32();
        const int addr = args[2].toInt32();
        const int count = args[3].toInt32();
        Failure why;
        if (!checkRead(static_cast<std::uint8_t>(function), unit, addr, count, why)) raise(why);
        const Call call = explorerCall(args, 5);
        const Outcome out =
            explorerExchange(call, unit, readRequest(static_cast<std::uint8_t>(function), addr, count));
        args[4].assign(
            readValues(out, isBitRead(function), count, [](int v) { return Variant(std::int32_t{v}); }));
        return Variant(true);
    }

    // "ExplorerWriteCoil(unit, address, value, timeoutMs, attempts)" (value 0 or 1) and
    // "ExplorerWriteRegister(unit, address, value, timeoutMs, attempts)" (0 to 65535):
    // the line takes only the exact echo of the request.
    Variant explorerWriteSingle(std::uint8_t function, std::vector<Variant>& args) {
        need(args, 5);
        const int unit = args[0].toInt32();
        const int addr = args[1].toInt32();
        const bool coil = function == MODBUS_FC_WRITE_SINGLE_COIL;
        const int value = explorerNumber(args[2], "Value", 0, coil ? 1 : 65535);
        Failure why;
        if (!checkAddress(addr, 1, why) || !checkUnit(unit, false, why)) raise(why);
        const Call call = explorerCall(args, 3);
        const int word = coil ? (value != 0 ? 0xFF00 : 0x0000) : value;
        explorerExchange(call, unit,
                         {function, static_cast<std::uint8_t>(addr >> 8), static_cast<std::uint8_t>(addr),
                          static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)});
        return Variant(true);
    }

    // "ExplorerWriteCoils(unit, address, values, timeoutMs, attempts)" (an Array of 0 or 1,
    // 1 to 1968 of them) and "ExplorerWriteRegisters(...)" (of 0 to 65535, 1 to 123): the
    // line takes only a reply that names the request's address and count.
    Variant explorerWriteMultiple(std::uint8_t function, std::vector<Variant>& args) {
        need(args, 5);
        const int unit = args[0].toInt32();
        const int addr = args[1].toInt32();
        const bool coils = function == MODBUS_FC_WRITE_MULTIPLE_COILS;
        if (args[2].valueKind() != Variant::Kind::Array)
            raise(invalid(std::string("Values must be an array, not ") +
                          Variant::kindName(args[2].valueKind())));
        const std::vector<Variant>& values = args[2].deref().elements();
        const int most = coils ? MODBUS_MAX_WRITE_BITS : MODBUS_MAX_WRITE_REGISTERS;
        const int count =
            static_cast<int>(std::min<std::size_t>(values.size(), static_cast<std::size_t>(most) + 1));
        if (count < 1 || count > most)
            raise(invalid("Count " + std::to_string(values.size()) + " is outside 1 to " +
                          std::to_string(most) + (coils ? " (the most coils" : " (the most registers") +
                          " one write carries)"));
        const int bytes = coils ? (count + 7) / 8 : 2 * count;
        std::vector<std::uint8_t> pdu(6 + static_cast<std::size_t>(bytes), 0);
        pdu[0] = function;
        pdu[1] = static_cast<std::uint8_t>(addr >> 8);
        pdu[2] = static_cast<std::uint8_t>(addr);
        pdu[3] = static_cast<std::uint8_t>(count >> 8);
        pdu[4] = static_cast<std::uint8_t>(count);
        pdu[5] = static_cast<std::uint8_t>(bytes);
        for (int i = 0; i < count; ++i) {
            const std::string what = "Value " + std::to_string(i + 1);
            const int v =
                explorerNumber(values[static_cast<std::size_t>(i)], what.c_str(), 0, coils ? 1 : 65535);
            if (coils) {
                pdu[6 + i / 8] |= static_cast<std::uint8_t>(v << (i % 8));
            } else {
                pdu[6 + 2 * i] = static_cast<std::uint8_t>(v >> 8);
                pdu[7 + 2 * i] = static_cast<std::uint8_t>(v);
            }
        }
        Failure why;
        if (!checkAddress(addr, count, why) || !checkUnit(unit, false, why)) raise(why);
        const Call call = explorerCall(args, 3);
        explorerExchange(call, unit, pdu);
        return Variant(true);
    }

    // "ExplorerProbe(unit, function, address, timeoutMs)": one attempt at one item, never
    // retried, as [presence, exception code, answer µs, detail]. Presence 1: the unit's
    // own answer; 2: its own exception (the code and its text); 0: none, or a gateway's
    // 0x0A/0x0B for a unit it cannot reach (the code set) - the detail says which.
    // Raises only for bad arguments and a line that is not open.
    Variant explorerProbe(std::vector<Variant>& args) {
        need(args, 4);
        const int unit = args[0].toInt32();
        const int function = explorerNumber(args[1], "Function", 1, 4);
        const int addr = args[2].toInt32();
        Failure why;
        if (!checkRead(static_cast<std::uint8_t>(function), unit, addr, 1, why)) raise(why);
        Call call;
        call.origin.client = TraceOrigin::kExplorer;
        call.timeoutMs = explorerNumber(args[3], "Time-out (ms)", 1, kMostExplorerTimeoutMs);
        call.attempts = 1;
        call.probe = true;
        const Outcome out = line_->exchange(call, static_cast<std::uint8_t>(unit),
                                            readRequest(static_cast<std::uint8_t>(function), addr, 1));
        auto result = [](int presence, int code, Micros micros, std::string detail) {
            return Variant(
                std::vector<Variant>{Variant(std::int32_t{presence}), Variant(std::int32_t{code}),
                                     Variant(static_cast<std::int32_t>(std::min<Micros>(micros, INT32_MAX))),
                                     Variant(std::move(detail))});
        };
        switch (out.kind) {
            case Outcome::Kind::Unavailable:
                raise(out.failure);
            case Outcome::Kind::NoAnswer:
            case Outcome::Kind::Sent:
                return result(0, 0, 0, out.failure.text);
            case Outcome::Kind::Reply:
                break;
        }
        if ((out.pdu[0] & 0x80) == 0) return result(1, 0, out.answerMicros, {});
        const int code = out.pdu[1];
        namespace exception = wire::exception;
        if (code == exception::kGatewayPathUnavailable || code == exception::kGatewayTargetNoResponse)
            return result(0, code, 0, exceptionFailure(code).text);
        return result(2, code, out.answerMicros, exceptionFailure(code).text);
    }

    // The sequence number a reader of the trace or the events passes: a whole number, 0 or more.
    static std::int64_t sequenceArgument(const Variant& arg) {
        const Variant::Kind kind = arg.valueKind();
        if (kind != Variant::Kind::Integer && kind != Variant::Kind::Int64)
            throw automation::Error(automation::couldNotConvert(Variant::kindName(kind), "Int64"));
        return arg.toInt64();
    }

    // "TraceRead(after [, missed])": the entries after `after`, each an Array as Trace.h says.
    Variant traceRead(std::vector<Variant>& args) {
        need(args, 1);
        const std::int64_t after = sequenceArgument(args[0]);
        if (after < 0) return fail(invalid("Sequence number " + std::to_string(after) + " is below 0"));
        std::lock_guard guard(tracedMutex_);
        const std::int64_t missed = line_->trace().read(after, traced_);
        if (args.size() >= 2) args[1].assign(Variant(missed));
        return readout::traceEntries(traced_);
    }

    // "LineCounters([reset])": [since, row, ...], each row an Array as Counters.h says.
    Variant lineCounters(const std::vector<Variant>& args) {
        std::vector<Counters::Row> rows;
        const std::int64_t since = line_->counters().read(rows, !args.empty() && args[0].toBool());
        return readout::counterRows(since, rows);
    }

    // "EventRead(after [, missed])": the events after `after`, each an Array as Events.h says.
    Variant eventRead(std::vector<Variant>& args) {
        need(args, 1);
        const std::int64_t after = sequenceArgument(args[0]);
        if (after < 0) return fail(invalid("Sequence number " + std::to_string(after) + " is below 0"));
        std::vector<Event> events;
        const std::int64_t missed = line_->events()->read(after, events);
        if (args.size() >= 2) args[1].assign(Variant(missed));
        return readout::eventEntries(events);
    }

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

}  // namespace

automation::DispatchPtr createComponent() {
    return std::make_shared<Component>();
}

}  // namespace modbussrv
