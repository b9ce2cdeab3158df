/*
 * Reads the component's per-origin line counters through one automation call and renders a row of
 * them as text for the log. readCounters turns the answer's array into a LineCounters: its first
 * element is the start on the steady clock, and each further element is one CounterRow read field
 * by field by the contract's indices. CounterTexts then formats a row, with its exceptions and
 * answer times feeding the single log line.
 */
#include "LineCounters.h"

#include <QStringList>

#include "FrameMeaning.h"
#include "automation/Dispatch.h"

namespace traffic {

// Sums every slot, including slot 0, which holds the codes beyond the numbered ones.
std::int64_t CounterRow::exceptionCount() const {
    std::int64_t n = 0;
    for (std::int64_t e : exceptions) n += e;
    return n;
}

LineCounters readCounters(const automation::Variant& line, bool reset) {
    const automation::Variant answer =
        automation::invoke(line, "LineCounters", automation::InvokeKind::Get, {automation::Variant(reset)});
    LineCounters counters;
    const std::vector<automation::Variant>& elements = answer.elements();
    // An empty answer gives no rows and a start of 0.
    if (elements.empty()) return counters;
    counters.sinceMicros = elements[0].toInt64();
    for (std::size_t i = 1; i < elements.size(); ++i) {
        namespace field = contract::counter_field;
        // Each row arrives as a reference and is dereferenced before its fields are read.
        const automation::Variant& r = elements[i].deref();
        CounterRow row;
        row.origin = r.element(field::kOrigin).toInt32();
        row.peer = r.element(field::kPeer).toText();
        row.requests = r.element(field::kRequests).toInt64();
        row.answers = r.element(field::kAnswers).toInt64();
        row.timeouts = r.element(field::kTimeouts).toInt64();
        row.crcErrors = r.element(field::kCrcErrors).toInt64();
        row.wrongShapes = r.element(field::kWrongShapes).toInt64();
        const std::vector<automation::Variant>& codes = r.element(field::kExceptions).deref().elements();
        // At most kExceptionCodes counts are copied: a longer list is cut, and a shorter one
        // leaves the remaining slots at 0.
        for (std::size_t c = 0; c < codes.size() && c < row.exceptions.size(); ++c)
            row.exceptions[c] = codes[c].toInt64();
        row.late = r.element(field::kLate).toInt64();
        row.repeats = r.element(field::kRepeats).toInt64();
        row.echoes = r.element(field::kEchoes).toInt64();
        row.others = r.element(field::kOthers).toInt64();
        row.linkLost = r.element(field::kLinkLost).toInt64();
        row.timed = r.element(field::kTimed).toInt64();
        row.leastMicros = r.element(field::kLeastMicros).toInt64();
        row.medianMicros = r.element(field::kMedianMicros).toInt64();
        row.mostMicros = r.element(field::kMostMicros).toInt64();
        counters.rows.push_back(std::move(row));
    }
    return counters;
}

QString CounterTexts::exceptions(const CounterRow& row) {
    const std::int64_t total = row.exceptionCount();
    // With no exceptions the text is a plain "0" with no list in parentheses.
    if (total == 0) return QStringLiteral("0");
    QStringList codes;
    // Codes 1 to 11 are listed by number, only those seen, and slot 0 comes last as "other". For
    // example, exceptions[2]=2 and exceptions[4]=1 give "3 (2: 2, 4: 1)".
    for (int c = 1; c < CounterRow::kExceptionCodes; ++c)
        if (row.exceptions[c] > 0) codes << QStringLiteral("%1: %2").arg(c).arg(row.exceptions[c]);
    //: Exception replies whose code has no name of its own.
    if (row.exceptions[0] > 0) codes << tr("other: %1").arg(row.exceptions[0]);
    return QStringLiteral("%1 (%2)").arg(total).arg(codes.join(QStringLiteral(", ")));
}

QString CounterTexts::answerTimes(const CounterRow& row) {
    // With no timed answer the least, median and most carry no meaning, so the text is empty.
    if (row.timed == 0) return {};
    return QStringLiteral("%1 / %2 / %3")
        .arg(FrameMeaning::milliseconds(row.leastMicros), FrameMeaning::milliseconds(row.medianMicros),
             FrameMeaning::milliseconds(row.mostMicros));
}

QString CounterTexts::line(const CounterRow& row) {
    // Repeats and echoes share one number here, and link losses do not appear in the line.
    QString text =
        //: The counters of one origin in the service's log: requests, answers, time-outs, CRC
        //: errors, replies of the wrong shape, exception replies (with their codes), late
        //: answers dropped, repeated answers and echoes dropped, other frames dropped.
        tr("%1: %2 requests, %3 answers, %4 time-outs, %5 CRC errors, %6 wrong shapes, %7 exceptions, "
           "%8 late dropped, %9 repeats and echoes dropped, %10 others dropped")
            .arg(FrameMeaning::origin(row.origin, row.peer))
            .arg(row.requests)
            .arg(row.answers)
            .arg(row.timeouts)
            .arg(row.crcErrors)
            .arg(row.wrongShapes)
            .arg(exceptions(row))
            .arg(row.late)
            .arg(row.repeats + row.echoes)
            .arg(row.others);
    // The times are appended under the same condition on which answerTimes gives text, so the line
    // never ends in an empty time.
    if (row.timed > 0)
        //: Answer times: the least, the median and the most, in milliseconds.
        text += tr(", answer time %1 ms (least / median / most)").arg(answerTimes(row));
    return text;
}

}  // namespace traffic
