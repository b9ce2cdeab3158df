#include "Component.h"

#include <modbus.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "Gateway.h"
#include "Line.h"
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
            "raiseerror", [this] { return Variant(raiseError_); },
            [this](const Variant& v) { raiseError_ = v.toBool(); });

        addMember("OpenConnection", [this](InvokeKind, std::vector<Variant>& args) {
            need(args, 2);
            const std::string text = args[0].toText();
            kind_ = args[1].toInt32();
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
            "AutoReopen", [this] { return Variant(autoReopen_); },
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
    void intProperty(const char* name, int& field) {
        addProperty(
            name, [&field] { return Variant(static_cast<std::int32_t>(field)); },
            [&field](const Variant& v) { field = v.toInt32(); });
    }
    void timingProperty(const char* name, int& field) {
        addProperty(
            name, [&field] { return Variant(static_cast<std::int32_t>(field)); },
            [this, &field](const Variant& v) {
                field = v.toInt32();
                line_->setTiming(timing_);  // an open line uses it from its next transaction
            });
    }
    void textProperty(const char* name, std::string& field) {
        addProperty(
            name, [&field] { return Variant(field); }, [&field](const Variant& v) { field = v.toText(); });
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
        std::unique_ptr<Link> link;
        if (kind_ == kSerial) {
            link = makeSerialLink(serial_);
        } else if (kind_ == kTcp) {
            link = makeTcpLink(tcp_);
        } else {
            return fail(invalid("Connection type " + std::to_string(kind_) +
                                " is not supported (1 serial, 2 TCP/IP)"));
        }
        Failure why;
        if (!line_->open(std::move(link), timing_, why)) return fail(why);
        openKind_ = kind_;
        everOpen_ = true;
        return Variant(true);
    }

    // The slave address, checked for the link the line holds before anything is sent.
    bool checkUnit(int unit, bool read, Failure& why) const {
        if (openKind_ == kTcp) {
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
        const bool bits = function == MODBUS_FC_READ_COILS || function == MODBUS_FC_READ_DISCRETE_INPUTS;
        const int most = bits ? MODBUS_MAX_READ_BITS : MODBUS_MAX_READ_REGISTERS;
        Failure why;
        if (count < 1 || count > most) {
            return fail(invalid("Count " + std::to_string(count) + " is outside 1 to " +
                                std::to_string(most) + (bits ? " (the most bits" : " (the most registers") +
                                " one frame carries)"));
        }
        if (!checkAddress(addr, count, why) || !checkUnit(unit, true, why)) return fail(why);

        pdu_.assign({function, static_cast<std::uint8_t>(addr >> 8), static_cast<std::uint8_t>(addr),
                     static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)});
        const Outcome out = line_->exchange(static_cast<std::uint8_t>(unit), pdu_);
        if (!replied(out, why)) return fail(why);

        // The line took only a reply whose byte count is what was asked for.
        std::vector<Variant> values;
        values.reserve(count);
        const std::uint8_t* data = out.pdu.data() + 2;
        for (int i = 0; i < count; ++i) {
            if (bits) {
                values.emplace_back(((data[i / 8] >> (i % 8)) & 1) != 0);
            } else {
                values.emplace_back(static_cast<std::int32_t>(data[2 * i] << 8 | data[2 * i + 1]));
            }
        }
        args[3].assign(Variant(std::move(values)));
        return Variant(true);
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
        pdu_.assign({MODBUS_FC_WRITE_SINGLE_REGISTER, static_cast<std::uint8_t>(addr >> 8),
                     static_cast<std::uint8_t>(addr), static_cast<std::uint8_t>(word >> 8),
                     static_cast<std::uint8_t>(word)});
        const Outcome out = line_->exchange(static_cast<std::uint8_t>(unit), pdu_);
        // The line took only an exact echo of the request (Modbus application protocol, 6.6).
        if (!replied(out, why)) return fail(why);
        return Variant(true);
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
        const std::int64_t missed = line_->trace().read(after, traced_);
        if (args.size() >= 2) args[1].assign(Variant(missed));
        std::vector<Variant> entries;
        entries.reserve(traced_.size());
        for (const TraceEntry& e : traced_) {
            std::vector<Variant> bytes;
            bytes.reserve(e.size);
            for (std::size_t i = 0; i < e.size; ++i)
                bytes.emplace_back(static_cast<std::int32_t>(e.bytes[i]));
            entries.emplace_back(std::vector<Variant>{
                Variant(e.sequence), Variant(e.micros), Variant(static_cast<std::int32_t>(e.direction)),
                Variant(e.origin.client), Variant(e.origin.peer.text()), Variant(std::move(bytes)),
                Variant(static_cast<std::int32_t>(e.outcome)), Variant(e.detail)});
        }
        return Variant(std::move(entries));
    }

    // "LineCounters([reset])": [since, row, ...], each row an Array as Counters.h says.
    Variant lineCounters(const std::vector<Variant>& args) {
        std::vector<Counters::Row> rows;
        const std::int64_t since = line_->counters().read(rows, !args.empty() && args[0].toBool());
        std::vector<Variant> answer{Variant(since)};
        for (const Counters::Row& r : rows) {
            const OriginCounts& c = r.counts;
            std::vector<Variant> exceptions(c.exceptions.begin(), c.exceptions.end());
            answer.emplace_back(std::vector<Variant>{
                Variant(r.origin.client), Variant(r.origin.peer.text()), Variant(c.requests),
                Variant(c.answers), Variant(c.timeouts), Variant(c.crcErrors), Variant(c.wrongShapes),
                Variant(std::move(exceptions)), Variant(c.late), Variant(c.repeats), Variant(c.echoes),
                Variant(c.others), Variant(c.linkLost), Variant(c.timed), Variant(c.leastMicros),
                Variant(c.medianMicros()), Variant(c.mostMicros)});
        }
        return Variant(std::move(answer));
    }

    // "EventRead(after [, missed])": the events after `after`, each an Array as Events.h says.
    Variant eventRead(std::vector<Variant>& args) {
        need(args, 1);
        const std::int64_t after = sequenceArgument(args[0]);
        if (after < 0) return fail(invalid("Sequence number " + std::to_string(after) + " is below 0"));
        std::vector<Event> events;
        const std::int64_t missed = line_->events()->read(after, events);
        if (args.size() >= 2) args[1].assign(Variant(missed));
        std::vector<Variant> entries;
        entries.reserve(events.size());
        for (Event& e : events) {
            entries.emplace_back(std::vector<Variant>{
                Variant(e.sequence), Variant(e.micros), Variant(static_cast<std::int32_t>(e.kind)),
                Variant(e.client), Variant(std::move(e.peer)), Variant(std::move(e.text)),
                Variant(static_cast<std::int32_t>(e.reason))});
        }
        return Variant(std::move(entries));
    }

    SerialSettings serial_;
    TcpSettings tcp_;
    Timing timing_;
    bool raiseError_ = false;
    bool autoReopen_ = false;
    int kind_ = kSerial;      // as "OpenConnection" chose
    int openKind_ = kSerial;  // of the link the line holds (or last held)
    bool everOpen_ = false;
    std::shared_ptr<Line> line_ = std::make_shared<Line>();
    std::vector<TraceEntry> traced_;  // what the last "TraceRead" took from the trace
    std::vector<std::uint8_t> pdu_;   // the request being made, its buffer kept from call to call
};

}  // namespace

automation::DispatchPtr createComponent() {
    return std::make_shared<Component>();
}

}  // namespace modbussrv
