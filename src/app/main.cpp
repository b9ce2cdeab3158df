// ModbusKRV: the service tool for the controller of a septage receiving station.
#include <QLocale>

#include "Shell.h"
#include "modbussrv/Register.h"
#include "translations/Translations.h"

int main(int argc, char** argv) {
    app::KrvApplication application(argc, argv);
    // The locale chooses the language of the program's own texts.
    l10n::installTranslations(QLocale::system(), QStringLiteral("modbuskrv"));
    modbussrv::registerComponent();
    return app::runApplication(application);
}
