/*
 * Formats and writes the service's log lines. formatLine puts either a syslog priority or a local
 * time with milliseconds in front of the text and flattens its line breaks, and Log::line stops
 * stamps from going backwards, then writes and flushes.
 */
#include "Log.h"

#include <cstdlib>
#include <ctime>

namespace gatewayservice {

std::string formatLine(Priority priority, std::string_view text, bool journal,
                       std::chrono::system_clock::time_point now) {
    std::string out;
    if (journal) {
        out = "<" + std::to_string(static_cast<int>(priority)) + ">";
    } else {
        using namespace std::chrono;
        const std::time_t seconds = system_clock::to_time_t(now);
        const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
        std::tm local{};
        ::localtime_r(&seconds, &local);
        char stamp[40];
        const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        // The 19 characters of date and time plus ".123 " fit the 40-byte buffer; millis is the
        // part below a second.
        std::snprintf(stamp + n, sizeof stamp - n, ".%03d ", static_cast<int>(millis));
        out = stamp;
    }
    // One event, one line: a line break in a text from elsewhere would split it.
    for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
    out += '\n';
    return out;
}

bool Log::underJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    return stream && *stream;
}

std::chrono::system_clock::time_point wallTimeOf(std::int64_t steadyMicros) {
    using namespace std::chrono;
    // Works out how long ago the steady instant was and subtracts that from the wall clock now: an
    // event 250 ms ago is stamped now minus 250 ms.
    const auto ago = steady_clock::now().time_since_epoch() - microseconds(steadyMicros);
    return system_clock::now() - duration_cast<system_clock::duration>(ago);
}

void Log::line(Priority priority, std::string_view text) {
    line(priority, text, std::chrono::system_clock::now());
}

void Log::line(Priority priority, std::string_view text, std::chrono::system_clock::time_point when) {
    if (when < last_) when = last_;
    last_ = when;
    const std::string l = formatLine(priority, text, journal_, when);
    std::fwrite(l.data(), 1, l.size(), out_);
    // Flushed after each line so the line appears at once.
    std::fflush(out_);
}

}  // namespace gatewayservice
