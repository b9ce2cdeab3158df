#include "Service.h"

#include <QDateTime>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Text.h"
#include "automation/Dispatch.h"
#include "automation/Error.h"
#include "automation/ObjectFactory.h"
#include "traffic/LineCounters.h"
#include "traffic/TraceReader.h"
#include "wire/ComponentContract.h"
#include "wire/Tcp.h"

namespace gatewayservice {

namespace {

using automation::Variant;

using contract::EventKind;
using contract::EventReason;
namespace event_field = contract::event_field;
namespace trace_field = contract::trace_field;

// How often the events and the trace are read while nothing else happens.
constexpr long kReadEveryNs = 100'000'000;

std::string lineName(const Options& o) {
    const char parity[] = {o.parity, 0};
    const std::string settings = std::to_string(o.dataBits) + parity + std::to_string(o.stopBits);
    //: The line: "COM 3 at 9600 8E1" or "/dev/ttyUSB0 at 9600 8E1" (bits per second, then
    //: data bits, parity and stop bits).
    return utf8(QCoreApplication::translate("gatewayservice", "%1 at %2 %3")
                    .arg(arg(o.device.empty() ? "COM " + std::to_string(o.com) : o.device))
                    .arg(o.baud)
                    .arg(arg(settings)));
}

// The settings the window's "Start" writes, from the options.
void configure(const Variant& line, const Options& o) {
    int port = o.com;
    if (!o.device.empty()) {
        // The component names its serial ports by number; this one maps to the device.
        port = 1;
        ::setenv("MODBUSSRV_COM1", o.device.c_str(), 1);
    }
    automation::call(line, "OpenConnection", "Com1", 1);
    automation::put(line, "comport", port);
    contract::SerialStart settings;
    settings.baudrate = o.baud;
    settings.parity = o.parity == 'E' ? 2 : o.parity == 'O' ? 1 : 0;
    settings.silentInterval = o.silentMs;
    settings.timeOut = o.timeoutMs;
    settings.byteSize = o.dataBits;
    settings.stopBits = o.stopBits == 2 ? 2 : 0;
    settings.retries = o.retries;
    contract::forEachSerialSetting(
        settings, [&](const char* name, std::int32_t value) { automation::put(line, name, value); });
    automation::put(line, "raiseerror", true);
    automation::put(line, "retries", settings.retries);
    automation::put(line, "AutoReopen", true);
    if (o.verbose) automation::put(line, "TraceEnabled", true);
}

// Reads what the component recorded since the last read and logs it, each line stamped
// with the time of its event and named in the service's terms.
class Reader {
  public:
    Reader(const Variant& line, Log& log, const Options& options)
        : line_(line), log_(log), options_(options), frames_(options.verbose) {}

    // Events and frames in the order they happened, those up to `until` (µs of the steady
    // clock, as their entries have it); later ones wait for the next read.
    void drain(std::int64_t until = INT64_MAX) {
        Variant missed;
        const Variant events = automation::get(line_, "EventRead", eventSeen_, Variant::ref(missed));
        if (const int n = static_cast<int>(missed.toInt64()); n > 0)
            log_.line(Priority::Warning, utf8(QCoreApplication::translate(
                                             "gatewayservice", "%n events were missed", nullptr, n)));
        const auto& happened = events.elements();
        std::size_t next = 0;
        auto eventsUntil = [&](std::int64_t micros) {
            for (; next < happened.size() &&
                   happened[next].elements()[event_field::kMicros].toInt64() <= micros;
                 ++next) {
                const LogLine l = eventLine(happened[next]);
                // A client that has gone leaves nothing behind in the frame lines.
                if (happened[next].elements()[event_field::kKind].toInt32() ==
                    static_cast<std::int32_t>(EventKind::ClientOut))
                    frameLines_.forget(happened[next].elements()[event_field::kClient].toInt32());
                log_.line(l.priority, inUserTerms(options_, l.text),
                          wallTimeOf(happened[next].elements()[event_field::kMicros].toInt64()));
                eventSeen_ = happened[next].elements()[event_field::kSequence].toInt64();
            }
        };
        bool later = false;
        while (frames_ && !later) {
            const Variant traced = automation::get(line_, "TraceRead", frameSeen_, Variant::ref(missed));
            if (const int n = static_cast<int>(missed.toInt64()); n > 0)
                log_.line(Priority::Warning, utf8(QCoreApplication::translate(
                                                 "gatewayservice", "%n frames were missed", nullptr, n)));
            const auto& frames = traced.elements();
            if (frames.empty()) break;
            for (const Variant& f : frames) {
                const std::int64_t micros = f.elements()[trace_field::kMicros].toInt64();
                if (micros > until) {
                    later = true;
                    break;
                }
                eventsUntil(micros);
                log_.line(Priority::Debug, inUserTerms(options_, frameLines_.line(f)), wallTimeOf(micros));
                frameSeen_ = f.elements()[trace_field::kSequence].toInt64();
            }
        }
        eventsUntil(until);
    }

  private:
    const Variant& line_;
    Log& log_;
    const Options& options_;
    bool frames_;
    FrameLines frameLines_;
    std::int64_t eventSeen_ = 0;
    std::int64_t frameSeen_ = 0;
};

// Why a client went or was refused, in the service's words; `text`, the component's,
// for a reason it does not name.
QString reasonText(int reason, const QString& text) {
    switch (static_cast<EventReason>(reason)) {
        case EventReason::ClosedByClient:
            return QCoreApplication::translate("gatewayservice", "closed by the client");
        case EventReason::ConnectionEnded:
            //: The client's connection was reset or shut down both ways.
            return QCoreApplication::translate("gatewayservice", "the connection ended");
        case EventReason::KeepaliveTimeout:
            //: TCP keepalive ended the connection: the client vanished (a cable pulled, a laptop
            //: asleep) and answered neither its probes nor its data for 30 s.
            return QCoreApplication::translate(
                "gatewayservice", "keepalive time-out: nothing came back from the client for 30 s");
        case EventReason::FrameDeadline:
            //: The client began a request (a Modbus TCP frame) and did not send the rest of it
            //: in time; %1 is the time in ms.
            return QCoreApplication::translate(
                       "gatewayservice",
                       "frame deadline: its request was not whole %1 ms after its first byte")
                .arg(kFrameTimeOutMs);
        case EventReason::NotAFrame:
            return QCoreApplication::translate("gatewayservice", "it sent what is not a Modbus TCP frame");
        case EventReason::Evicted:
            //: Every place was taken: this client, idle, gave its place to a new one.
            return QCoreApplication::translate("gatewayservice", "evicted: its place went to a newcomer");
        case EventReason::GatewayStopped:
            return QCoreApplication::translate("gatewayservice", "the gateway stopped");
        case EventReason::NotAllowed:
            //: Refused at once: the client's address is in none of the ranges of --allow.
            return QCoreApplication::translate("gatewayservice", "not an allowed address (--allow)");
        case EventReason::Full:
            //: Refused at once: every place is taken by a client with a request under way.
            return QCoreApplication::translate("gatewayservice",
                                               "every place is taken by a client with a request");
        default:
            return text;
    }
}

std::int64_t steadyMicrosNow() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string inUserTerms(const Options& o, std::string text) {
    const auto replaceAll = [&](const std::string& from, const std::string& to) {
        for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
            text.replace(at, from.size(), to);
    };
    if (!o.device.empty())
        replaceAll("Com1 (" + o.device + ")", o.device);
    else if (o.com > 0)
        replaceAll("Com" + std::to_string(o.com) + " (", "COM " + std::to_string(o.com) + " (");
    return text;
}

LogLine eventLine(const Variant& entry) {
    const auto& e = entry.elements();
    const int kind = e[event_field::kKind].toInt32();
    const int client = e[event_field::kClient].toInt32();
    // The peer's address and the component's text pass through as they are, unless the
    // reason (an entry of an older component has none) names what the text says.
    const QString peer = arg(e[event_field::kPeer].toText());
    const QString text = reasonText(e.size() > event_field::kReason ? e[event_field::kReason].toInt32() : 0,
                                    arg(e[event_field::kText].toText()));
    switch (static_cast<EventKind>(kind)) {
        case EventKind::LineLost:
            return {Priority::Warning,
                    utf8(QCoreApplication::translate("gatewayservice", "line lost: %1").arg(text))};
        case EventKind::LineBack:
            return {Priority::Notice,
                    utf8(QCoreApplication::translate("gatewayservice", "line back: %1").arg(text))};
        case EventKind::ClientIn:
            return {
                Priority::Info,
                utf8(
                    QCoreApplication::translate("gatewayservice", "client %1 in: %2").arg(client).arg(peer))};
        case EventKind::ClientOut:
            return {Priority::Info,
                    utf8(QCoreApplication::translate("gatewayservice", "client %1 out: %2, %3")
                             .arg(client)
                             .arg(peer, text))};
        case EventKind::ClientRefused:
            return {
                Priority::Warning,
                utf8(
                    QCoreApplication::translate("gatewayservice", "client refused: %1, %2").arg(peer, text))};
        case EventKind::Error:
            return {Priority::Error,
                    utf8(QCoreApplication::translate("gatewayservice", "error: %1").arg(text))};
        case EventKind::UnitLate:
            return {Priority::Warning,
                    utf8(QCoreApplication::translate("gatewayservice", "slow unit: %1").arg(text))};
        default:
            return {Priority::Notice,
                    utf8(QCoreApplication::translate("gatewayservice", "event %1: %2").arg(kind).arg(text))};
    }
}

std::string FrameLines::line(const Variant& element) {
    const traffic::TraceEntry entry = traffic::entryOf(element);
    const traffic::FrameReader::Texts t = frames_.read(entry);
    const QString& origin = t.origin;
    const QString& direction = t.direction;
    const QString& meaning = t.meaning;
    if (entry.bytes.empty())
        //: A frame of the line's trace without bytes (one not answered, the link lost): who
        //: it was for, "sent" or "received", and what happened, as the traffic window says.
        return utf8(QCoreApplication::translate("gatewayservice", "frame: %1, %2: %3")
                        .arg(origin, direction, meaning));
    //: A frame of the line's trace: who it was for ("gateway client 1 (127.0.0.1:40312)"),
    //: "sent" or "received", its bytes in hexadecimal and what it means, as the traffic
    //: window says ("read holding registers 400 x17").
    return utf8(QCoreApplication::translate("gatewayservice", "frame: %1, %2 %3: %4")
                    .arg(origin, direction, t.bytes, meaning));
}

std::vector<std::string> statisticsLines(const Variant& line) {
    const traffic::LineCounters counters = traffic::readCounters(line, true);
    const QString since =
        QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           wallTimeOf(counters.sinceMicros).time_since_epoch())
                                           .count())
            .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    std::vector<std::string> lines;
    for (const traffic::CounterRow& row : counters.rows) {
        if (row.origin == traffic::kAllOrigins) continue;
        //: The counters of one origin since the last statistics: %1 the time they count from,
        //: %2 the origin and its counters, as the traffic window names them.
        lines.push_back(utf8(QCoreApplication::translate("gatewayservice", "statistics since %1: %2")
                                 .arg(since, traffic::CounterTexts::line(row))));
    }
    if (lines.empty())
        lines.push_back(utf8(
            QCoreApplication::translate("gatewayservice", "statistics since %1: no traffic").arg(since)));
    return lines;
}

int run(const Options& o, Log& log, const sigset_t& stop) {
    Variant line;
    try {
        line = automation::createObject(contract::kProgId);
        configure(line, o);
    } catch (const automation::Error& e) {
        log.line(Priority::Error,
                 utf8(QCoreApplication::translate("gatewayservice", "the Modbus component cannot be made: %1")
                          .arg(arg(e.what()))));
        return 1;
    }
    Reader reader(line, log, o);
    try {
        automation::get(line, "connect");
    } catch (const automation::Error& e) {
        // A device that is missing is waited for; one that is there and cannot be
        // opened (in use, not permitted, refusing the settings) is an error.
        if (automation::get(line, "LineState").toInt32() !=
            static_cast<std::int32_t>(contract::LineState::Away)) {
            log.line(Priority::Error,
                     inUserTerms(o, utf8(QCoreApplication::translate("gatewayservice",
                                                                     "the line cannot be opened: %1")
                                             .arg(arg(e.what())))));
            return 1;
        }
    }

    std::string listen = wire::joinHostPort(o.listenHost, o.listenPort);
    Variant gateway = automation::get(line, "CreateTCPServer");
    automation::put(gateway, "ServerAddress", o.listenHost);
    automation::put(gateway, "ServerPort", o.listenPort);
    automation::put(gateway, "MaxClients", o.clients);
    automation::put(gateway, "ReadOnly", o.readOnly);
    automation::put(gateway, "FrameTimeOut", kFrameTimeOutMs);
    try {
        automation::put(gateway, "AllowedClients", o.allow);
    } catch (const automation::Error& e) {
        // The component names its property ("AllowedClients: '...' is not..."); the user
        // gave the option.
        std::string why = e.what();
        if (const std::string property = "AllowedClients: "; why.starts_with(property))
            why.erase(0, property.size());
        throw UsageError("--allow: " + why);
    }
    try {
        automation::call(gateway, "StartServer");
    } catch (const automation::Error& e) {
        log.line(Priority::Error,
                 utf8(QCoreApplication::translate("gatewayservice", "cannot listen on %1: %2")
                          .arg(arg(listen), arg(e.what()))));
        return 1;
    }
    // Port 0 takes a free one: the log tells which.
    listen = wire::joinHostPort(o.listenHost, automation::get(gateway, "ServerPort").toText());
    QString started =
        QCoreApplication::translate("gatewayservice", "started: listening on %1 for %2, %n clients at most",
                                    nullptr, o.clients)
            .arg(arg(listen), arg(lineName(o)));
    if (!o.allow.empty())
        started += QCoreApplication::translate("gatewayservice", ", only from %1").arg(arg(o.allow));
    if (o.readOnly) started += QCoreApplication::translate("gatewayservice", ", read-only");
    log.line(Priority::Notice, utf8(started));

    // The stop signals, and SIGUSR1 for the statistics now (blocked by the caller too).
    sigset_t waited = stop;
    sigaddset(&waited, SIGUSR1);
    auto statistics = [&] {
        for (const std::string& l : statisticsLines(line)) log.line(Priority::Notice, l);
    };
    const std::int64_t statsEvery = std::int64_t{o.statsMinutes} * 60'000'000;
    std::int64_t statsDue = steadyMicrosNow() + statsEvery;
    int signal = 0;
    std::int64_t stoppedAt = 0;
    const timespec pause{0, kReadEveryNs};
    while (signal <= 0) {
        reader.drain();
        signal = ::sigtimedwait(&waited, nullptr, &pause);
        const int error = errno;
        stoppedAt = steadyMicrosNow();
        if (signal == SIGUSR1 || (signal <= 0 && statsEvery > 0 && stoppedAt >= statsDue)) {
            reader.drain(stoppedAt);  // the frames and events before them come first
            statistics();
            if (signal != SIGUSR1) statsDue = stoppedAt + statsEvery;
            signal = 0;
            continue;
        }
        if (signal < 0 && error != EAGAIN && error != EINTR) {
            log.line(Priority::Error,
                     utf8(QCoreApplication::translate("gatewayservice", "waiting for signals: %1")
                              .arg(arg(std::strerror(error)))));
            break;
        }
    }
    // What happened before the signal comes before the line that tells of it.
    reader.drain(stoppedAt);
    log.line(Priority::Notice,
             utf8(signal > 0 ? QCoreApplication::translate("gatewayservice", "stopping on %1")
                                   .arg(arg("SIG" + std::string(sigabbrev_np(signal))))
                             : QCoreApplication::translate("gatewayservice", "stopping on an error")),
             wallTimeOf(stoppedAt));
    // The transaction under way is abandoned, however long its slave's retries would
    // take: releasing the gateway then stops its listener and closes its clients at once,
    // and closing the line restores the device's settings.
    try {
        automation::call(line, "Abandon");
    } catch (const automation::Error& e) {
        log.line(
            Priority::Error,
            utf8(QCoreApplication::translate("gatewayservice", "closing the line: %1").arg(arg(e.what()))));
    }
    gateway = Variant();
    reader.drain();
    try {
        automation::call(line, "CloseConnection");
    } catch (const automation::Error& e) {
        log.line(Priority::Error,
                 inUserTerms(o, utf8(QCoreApplication::translate("gatewayservice", "closing the line: %1")
                                         .arg(arg(e.what())))));
    }
    log.line(Priority::Notice, utf8(QCoreApplication::translate("gatewayservice", "stopped")));
    return signal > 0 ? 0 : 1;
}

}  // namespace gatewayservice
