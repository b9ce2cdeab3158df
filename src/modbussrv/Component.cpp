/*
 * Builds the component's automation members over one shared Line held in line_. Serial, TCP and
 * timing settings are properties kept under settingsMutex_; OpenConnection records which link is
 * wanted, and connect copies the settings under the lock, releases it, and opens the line with
 * them. The Modbus read and write members check count, address and unit first, then send one
 * request through line_->exchange. A failure raises a ComponentError or answers False, as
 * raiseerror decides. Further members pass on the line's trace, counters, events and state.
 */
#include "Component.h"

#include "ComponentObject.h"
#include "Gateway.h"
#include "Readouts.h"

namespace modbussrv::component {

Component::Component() {
    // Each setting becomes a property bound by reference to its field; the three timing properties
    // also pass the whole Timing on to the line whenever one of them is written.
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
    // raiseerror is atomic and read without settingsMutex_; fail consults it to choose between
    // raising and answering False.
    addProperty(
        "raiseerror", [this] { return Variant(raiseError_.load()); },
        [this](const Variant& v) { raiseError_ = v.toBool(); });

    // Nothing is opened here: only the kind and, for TCP, the host are recorded. openKind_, which
    // checkUnit reads, follows this call only until a link has once opened; after that only a
    // successful connect changes it.
    addMember("OpenConnection", [this](InvokeKind, std::vector<Variant>& args) {
        need(args, 2);
        const std::string text = args[0].toText();
        const int kind = args[1].toInt32();
        std::lock_guard guard(settingsMutex_);
        kind_ = kind;
        if (!everOpen_) openKind_ = kind_;
        if (kind_ == kTcp) tcp_.host = text;  // a serial link ignores the text: "comport" names the port
        // Every kind is answered True here; an unsupported kind is refused later, by connect.
        return Variant(true);
    });
    addMember("connect", [this](InvokeKind, std::vector<Variant>&) { return connect(); });
    addMember("CloseConnection", [this](InvokeKind, std::vector<Variant>&) {
        // Always answers True, whether or not a link was open.
        line_->close();
        return Variant(true);
    });
    addMember("CreateTCPServer", [this](InvokeKind, std::vector<Variant>&) {
        // The gateway is given this same line and its event log, so its traffic and the
        // component's own share the line.
        return Variant(createGateway(line_, line_->events()));
    });
    addMember("ReadOutputRegisters", [this](InvokeKind, std::vector<Variant>& args) {
        return read(MODBUS_FC_READ_HOLDING_REGISTERS, args);  // a fifth argument is accepted and ignored
    });
    addMember("ReadInputRegisters", [this](InvokeKind, std::vector<Variant>& args) {
        return read(MODBUS_FC_READ_INPUT_REGISTERS, args);
    });
    addMember("ReadOutputStatus",
              [this](InvokeKind, std::vector<Variant>& args) { return read(MODBUS_FC_READ_COILS, args); });
    addMember("ReadInputStatus", [this](InvokeKind, std::vector<Variant>& args) {
        return read(MODBUS_FC_READ_DISCRETE_INPUTS, args);
    });
    addMember("PresetSingleRegister",
              [this](InvokeKind, std::vector<Variant>& args) { return presetSingleRegister(args); });

    // The register explorer's members: callable from any thread beside the polling,
    // each with its own time-out and attempts, traced as the explorer's; every
    // failure raised.
    addMember("ExplorerRead", [this](InvokeKind, std::vector<Variant>& args) { return explorerRead(args); });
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
    // Like LineState and EventLast below, this member refuses a property write with
    // methodNotSupported; a read or a method call answers.
    addMember("TraceLast", [this](InvokeKind kind, std::vector<Variant>&) {
        if (kind == InvokeKind::Put) throw automation::Error(automation::methodNotSupported("TraceLast"));
        return Variant(line_->trace().last());
    });
    addMember("TraceRead", [this](InvokeKind, std::vector<Variant>& args) { return traceRead(args); });
    // The line's counters (Counters.h).
    addMember("LineCounters", [this](InvokeKind, std::vector<Variant>& args) { return lineCounters(args); });

    // Reopening by itself, the line's state and the events of the line and its gateways (Events.h).
    addProperty(
        "AutoReopen", [this] { return Variant(autoReopen_.load()); },
        [this](const Variant& v) {
            // The atomic keeps the value a read reports, and the line gets the new flag at once.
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

// The getter and setter capture the field by reference, so it must live as long as the component.
// The value is converted before the lock is taken, so a value that fails conversion never reaches
// the field.
void Component::intProperty(const char* name, int& field, bool retimesLine) {
    addProperty(
        name,
        [this, &field] {
            std::lock_guard guard(settingsMutex_);
            return Variant(static_cast<std::int32_t>(field));
        },
        [this, &field, retimesLine](const Variant& v) {
            const int value = v.toInt32();
            std::lock_guard guard(settingsMutex_);
            field = value;
            if (retimesLine) line_->setTiming(timing_);  // an open line uses it from its next transaction
        });
}

void Component::timingProperty(const char* name, int& field) {
    // Timing fields go through intProperty with retimesLine set, so that a write also reaches an
    // open line.
    intProperty(name, field, true);
}

void Component::textProperty(const char* name, std::string& field) {
    addProperty(
        name,
        [this, &field] {
            std::lock_guard guard(settingsMutex_);
            return Variant(field);
        },
        [this, &field](const Variant& v) {
            // As in intProperty, the text is converted outside the lock, and the field is left
            // untouched if that conversion fails.
            std::string value = v.toText();
            std::lock_guard guard(settingsMutex_);
            field = std::move(value);
        });
}

void Component::need(const std::vector<Variant>& args, std::size_t n) {
    // Only a list that is too short is refused; extra arguments are ignored.
    if (args.size() < n)
        throw automation::ComponentError("Invalid number of parameters", automation::kCodeBadParamCount);
}

Variant Component::fail(const Failure& f) const {
    // With raiseerror set, the caller gets the failure's text and code; without it, only False,
    // and the reason is lost.
    if (raiseError_) throw automation::ComponentError(f.text, f.code);
    return Variant(false);
}

Variant Component::connect() {
    // An open line answers True at once, even when kind_ or the settings have changed since; those
    // changes apply only at the next open.
    if (line_->isOpen()) return Variant(true);
    // The kind, the timing and the link built from serial_ or tcp_ are all taken under the lock,
    // which is then released so that line_->open does not run under settingsMutex_.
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
        return fail(
            invalid("Connection type " + std::to_string(kind) + " is not supported (1 serial, 2 TCP/IP)"));
    }
    settings.unlock();
    Failure why;
    if (!line_->open(std::move(link), timing, why)) return fail(why);
    // The lock is taken again only to record which kind opened and that a link has opened, which
    // stops OpenConnection from changing openKind_ from now on.
    settings.lock();
    openKind_ = kind;
    everOpen_ = true;
    return Variant(true);
}

// The limits follow openKind_, the kind that opened, not kind_. TCP takes any unit identifier from
// 0 to 255. Serial takes slave addresses 1 to 247, and 0 only for writes; e.g. unit 0 lets a
// serial write through but fails a serial read.
bool Component::checkUnit(int unit, bool read, Failure& why) const {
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

bool Component::checkAddress(int addr, int count, Failure& why) {
    if (addr < 0 || addr > 65535) {
        why = invalid("Address " + std::to_string(addr) + " is outside 0 to 65535");
        return false;
    }
    // Every caller shown passes a count of at least 1. E.g. address 65530 with count 10 would end
    // at 65539 and is refused.
    if (addr + count - 1 > 65535) {
        why = invalid("Addresses " + std::to_string(addr) + " to " + std::to_string(addr + count - 1) +
                      " go beyond 65535");
        return false;
    }
    return true;
}

bool Component::replied(const Outcome& out, Failure& why) const {
    // A Sent outcome counts as success without any reply; a reply whose function byte has its high
    // bit set is a Modbus exception, turned into a Failure from the code in pdu[1].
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

Variant Component::read(std::uint8_t function, std::vector<Variant>& args) {
    need(args, 4);
    const int unit = args[0].toInt32();
    const int addr = args[1].toInt32();
    const int count = args[2].toInt32();
    const bool bits = isBitRead(function);
    Failure why;
    if (!checkRead(function, unit, addr, count, why)) return fail(why);
    // The Call is left at its defaults, so the line's own timing applies; the unit fits a byte
    // because checkUnit kept it within 0 to 255.
    const Outcome out =
        line_->exchange({}, static_cast<std::uint8_t>(unit), readRequest(function, addr, count));
    if (!replied(out, why)) return fail(why);
    // The fourth argument receives the values, Booleans for coil and input-status reads and 32-bit
    // integers for registers; the answer itself only reports success.
    args[3].assign(readValues(out, bits, count, [bits](int v) {
        return bits ? Variant(v != 0) : Variant(static_cast<std::int32_t>(v));
    }));
    return Variant(true);
}

bool Component::checkRead(std::uint8_t function, int unit, int addr, int count, Failure& why) const {
    const bool bits = isBitRead(function);
    // The count is checked before the address, so checkAddress never sees a count below 1; e.g.
    // 126 registers exceed libmodbus's MODBUS_MAX_READ_REGISTERS of 125.
    const int most = bits ? MODBUS_MAX_READ_BITS : MODBUS_MAX_READ_REGISTERS;
    if (count < 1 || count > most) {
        why = invalid("Count " + std::to_string(count) + " is outside 1 to " + std::to_string(most) +
                      (bits ? " (the most bits" : " (the most registers") + " one frame carries)");
        return false;
    }
    // The && stops at the first check that fails, so why names only that first fault.
    return checkAddress(addr, count, why) && checkUnit(unit, true, why);
}

Variant Component::presetSingleRegister(std::vector<Variant>& args) {
    need(args, 3);
    const int unit = args[0].toInt32();
    const int addr = args[1].toInt32();
    // The value is taken as 64 bits, so it is range-checked whole before being narrowed to a word.
    const std::int64_t value = args[2].toInt64();
    Failure why;
    // A negative value goes as its 16-bit two's complement.
    if (value < -32768 || value > 65535) {
        return fail(invalid("Value " + std::to_string(value) + " is outside -32768 to 65535"));
    }
    // The unit is checked as a write, so slave address 0, the serial broadcast, is accepted.
    if (!checkAddress(addr, 1, why) || !checkUnit(unit, false, why)) return fail(why);
    // E.g. -1 becomes 0xFFFF and 40000 stays 0x9C40; the PDU is the function, then the address and
    // the value, each high byte first.
    const auto word = static_cast<std::uint16_t>(value);
    const Outcome out =
        line_->exchange({}, static_cast<std::uint8_t>(unit),
                        {MODBUS_FC_WRITE_SINGLE_REGISTER, static_cast<std::uint8_t>(addr >> 8),
                         static_cast<std::uint8_t>(addr), static_cast<std::uint8_t>(word >> 8),
                         static_cast<std::uint8_t>(word)});
    // The line took only an exact echo of the request (Modbus application protocol, 6.6).
    if (!replied(out, why)) return fail(why);
    return Variant(true);
}

// Only Integer and Int64 are accepted; a Double, text or any other kind is refused even when it
// would convert, so a sequence number is never rounded.
std::int64_t Component::sequenceArgument(const Variant& arg) {
    const Variant::Kind kind = arg.valueKind();
    if (kind != Variant::Kind::Integer && kind != Variant::Kind::Int64)
        throw automation::Error(automation::couldNotConvert(Variant::kindName(kind), "Int64"));
    return arg.toInt64();
}

Variant Component::traceRead(std::vector<Variant>& args) {
    need(args, 1);
    const std::int64_t after = sequenceArgument(args[0]);
    if (after < 0) return fail(invalid("Sequence number " + std::to_string(after) + " is below 0"));
    // traced_ is a member buffer reused on every call, so tracedMutex_ keeps concurrent TraceRead
    // calls apart until the entries have become the answer.
    std::lock_guard guard(tracedMutex_);
    const std::int64_t missed = line_->trace().read(after, traced_);
    // The number of entries missed goes into the optional second argument.
    if (args.size() >= 2) args[1].assign(Variant(missed));
    return readout::traceEntries(traced_);
}

Variant Component::lineCounters(const std::vector<Variant>& args) {
    std::vector<Counters::Row> rows;
    // A first argument, when given, is passed to Counters::read as its flag; with no arguments the
    // flag is false.
    const std::int64_t since = line_->counters().read(rows, !args.empty() && args[0].toBool());
    return readout::counterRows(since, rows);
}

Variant Component::eventRead(std::vector<Variant>& args) {
    need(args, 1);
    const std::int64_t after = sequenceArgument(args[0]);
    if (after < 0) return fail(invalid("Sequence number " + std::to_string(after) + " is below 0"));
    std::vector<Event> events;
    // Events are read into a local vector, so no lock is taken here, unlike TraceRead.
    const std::int64_t missed = line_->events()->read(after, events);
    if (args.size() >= 2) args[1].assign(Variant(missed));
    return readout::eventEntries(events);
}

}  // namespace modbussrv::component

namespace modbussrv {

// Each call makes a separate component, handed out as a shared Dispatch pointer.
automation::DispatchPtr createComponent() {
    return std::make_shared<component::Component>();
}

}  // namespace modbussrv
