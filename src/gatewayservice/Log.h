#pragma once
// The service's log: one line an event on standard error. Under systemd, whose journal
// stamps each line itself, a line carries its syslog priority as "<N>" instead of a time.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace gatewayservice {

enum class Priority { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

// One line as written: "<4>line lost: ..." for the journal, else
// "2026-12-17 04:05:06.123 line lost: ...", local time.
std::string formatLine(Priority priority, std::string_view text, bool journal,
                       std::chrono::system_clock::time_point now);

class Log {
  public:
    Log(std::FILE* out, bool journal) : out_(out), journal_(journal) {}
    // systemd connects standard error to the journal and says so in JOURNAL_STREAM.
    static bool underJournal();

    void line(Priority priority, std::string_view text);

  private:
    std::FILE* out_;
    bool journal_;
};

}  // namespace gatewayservice
