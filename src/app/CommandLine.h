#pragma once
// The program's command line: --record FILE, --help, --version. Parsed before the
// application object exists (the help, the version and a mistake need no display), so it
// takes Qt's own options as well (-platform, -display, -style...), which the application
// object then takes.
#include <QCoreApplication>
#include <QString>
#include <QStringList>

namespace app {

struct CommandLine {
    Q_DECLARE_TR_FUNCTIONS(CommandLine)

  public:
    // The file to record the station's values into from the first cycle on; empty: none.
    QString recordFile;
    // Set when the program is to end at once with `exitCode`, printing `message` (to
    // standard output for the help, to standard error for a mistake).
    bool exitNow = false;
    int exitCode = 0;
    QString message;

    // `arguments` as the program was given them (main's argv), the program first.
    static CommandLine parse(const QStringList& arguments);
};

}  // namespace app
