#pragma once
// The service's log: one line an event on standard error. Under systemd, whose journal
// stamps each line itself, a line carries its syslog priority as "<N>" instead of a time.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace gatewayservice {

enum class Priority { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

// One line as written: "<4>line lost: ..." for the journal, else
// "2026-12-17 04:05:06.123 line lost: ...", local time.
std::string formatLine(Priority priority, std::string_view text, bool journal,
                       std::chrono::system_clock::time_point now);

// The wall-clock time of an instant of the steady clock given in microseconds since its
// epoch (the time of the component's events and frames), as of now.
std::chrono::system_clock::time_point wallTimeOf(std::int64_t steadyMicros);

class Log {
  public:
    Log(std::FILE* out, bool journal) : out_(out), journal_(journal) {}
    // systemd connects standard error to the journal and says so in JOURNAL_STREAM.
    static bool underJournal();

    // A line stamped now.
    void line(Priority priority, std::string_view text);
    // A line stamped with the time its event happened. Lines are written in the order of
    // their events, so a stamp never goes back: one earlier than the line before it (by
    // the clocks' jitter) is taken as that line's.
    void line(Priority priority, std::string_view text, std::chrono::system_clock::time_point when);

  private:
    std::FILE* out_;
    bool journal_;
    std::chrono::system_clock::time_point last_{};
};

}  // namespace gatewayservice
