#include "CommandLine.h"

#include <QCommandLineParser>

namespace app {

namespace {

// The exit code of a command line the program does not take.
constexpr int kUsageExit = 2;

// Qt's own options, which the application object takes later (QGuiApplication's,
// QApplication's and those of the X11 platform plugin): taken here too, so that they are
// no mistake, and left out of the help.
constexpr const char* kQtOptionsWithValue[] = {"platform",        "platformpluginpath",
                                               "platformtheme",   "plugin",
                                               "qwindowgeometry", "geometry",
                                               "qwindowtitle",    "title",
                                               "qwindowicon",     "icon",
                                               "session",         "display",
                                               "style",           "stylesheet"};
constexpr const char* kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};

}  // namespace

CommandLine CommandLine::parse(const QStringList& arguments) {
    QCommandLineParser parser;
    // The port map is the environment's and the files', not an option: the description says it.
    parser.setApplicationDescription(
        tr("The service tool for the controller of a septage receiving station (KRV).") +
        QLatin1String("\n\n") +
        //: Lines of at most 80 characters, as Qt prints the description unwrapped.
        tr("The \"COM\" box's port number N names the device in MODBUSSRV_COM<N>, else in\n"
           "a line COM<N>=... of ~/.config/modbussrv/ports.conf or /etc/modbussrv/ports.conf,\n"
           "else /dev/ttyS<N-1>. A serial device server that passes RTU over TCP is named\n"
           "tcp://HOST:PORT (an IPv6 address in brackets), for example\n"
           "MODBUSSRV_COM5=tcp://10.1.1.20:4001."));
    // Qt's options are written with one dash ("-platform offscreen"), as Qt takes them.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  tr("Shows this help and ends."));
    const QCommandLineOption version(QStringLiteral("version"), tr("Shows the version and ends."));
    const QCommandLineOption record(QStringLiteral("record"),
                                    tr("Records the station's values into FILE (CSV), a row each "
                                       "complete polling cycle from the first on; an existing file "
                                       "is appended to."),
                                    tr("FILE"));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(record);
    for (const char* name : kQtOptionsWithValue) {
        QCommandLineOption qt(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        qt.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qt);
    }
    for (const char* name : kQtFlags) {
        QCommandLineOption qt(QString::fromLatin1(name));
        qt.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qt);
    }

    CommandLine line;
    const auto usage = [&](const QString& mistake) {
        line.exitNow = true;
        line.exitCode = kUsageExit;
        line.message = QStringLiteral("modbuskrv: ") + mistake + QLatin1Char('\n') +
                       tr("Try 'modbuskrv --help'.") + QLatin1Char('\n');
        return line;
    };
    if (!parser.parse(arguments)) return usage(parser.errorText());
    if (parser.isSet(help)) {
        line.exitNow = true;
        line.message = parser.helpText();
        return line;
    }
    if (parser.isSet(version)) {
        line.exitNow = true;
        line.message = QStringLiteral("modbuskrv " KRV_VERSION "\n");
        return line;
    }
    if (!parser.positionalArguments().isEmpty())
        return usage(tr("Unexpected argument '%1'.").arg(parser.positionalArguments().first()));
    if (parser.values(record).size() > 1) return usage(tr("Give --record once."));
    line.recordFile = parser.value(record);
    if (parser.isSet(record) && line.recordFile.isEmpty()) return usage(tr("--record needs a file name."));
    return line;
}

}  // namespace app
