// ModbusKRV: the service tool for the controller of a septage receiving station.
#include <QLocale>
#include <cstdio>

#include "Childwin.h"
#include "CommandLine.h"
#include "Shell.h"
#include "StatusLogMenu.h"
#include "modbussrv/Register.h"
#include "translations/Translations.h"

int main(int argc, char** argv) {
    app::KrvApplication application(argc, argv);
    // The locale chooses the language of the program's own texts.
    l10n::installTranslations(QLocale::system(), QStringLiteral("modbuskrv"));
    const app::CommandLine line = app::CommandLine::parse(QCoreApplication::arguments());
    if (line.exitNow) {
        std::fputs(line.message.toLocal8Bit().constData(), line.exitCode == 0 ? stdout : stderr);
        return line.exitCode;
    }
    modbussrv::registerComponent();
    return app::runApplication(application, [&](TMDIChild& window, app::ProgramState&) {
        if (!line.recordFile.isEmpty()) window.statusLogMenu()->startRecording(line.recordFile);
    });
}
