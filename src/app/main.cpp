// ModbusKRV: the service tool for the controller of a septage receiving station.
#include <QLocale>
#include <cstdio>

#include "Childwin.h"
#include "CommandLine.h"
#include "Shell.h"
#include "StatusLogMenu.h"
#include "modbussrv/Register.h"
#include "translations/Translations.h"

namespace {

// The locale chooses the language of the program's own texts and of Qt's.
void installTranslations() {
    l10n::installQtTranslations(QLocale::system());
    l10n::installTranslations(QLocale::system(), QStringLiteral("modbuskrv"));
}

}  // namespace

int main(int argc, char** argv) {
    // The command line first: the help, the version and a mistake need no display, so they
    // are answered before the application object would want one.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    app::CommandLine line = app::CommandLine::parse(arguments);
    if (line.exitNow) {
        // A Qt Core application for the translations of the message alone.
        QCoreApplication core(argc, argv);
        installTranslations();
        line = app::CommandLine::parse(arguments);
        std::fputs(line.message.toLocal8Bit().constData(), line.exitCode == 0 ? stdout : stderr);
        return line.exitCode;
    }
    app::KrvApplication application(argc, argv);
    installTranslations();
    modbussrv::registerComponent();
    return app::runApplication(application, [&](TMDIChild& window, app::ProgramState&) {
        if (!line.recordFile.isEmpty()) window.statusLogMenu()->startRecording(line.recordFile);
    });
}
