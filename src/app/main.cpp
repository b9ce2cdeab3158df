// ModbusKRV: the service tool for the controller of a septage receiving station.
#include <QLocale>

#include "Shell.h"
#include "Translations.h"
#include "modbussrv/Register.h"

int main(int argc, char** argv) {
    app::KrvApplication application(argc, argv);
    // The locale chooses the language of the program's own texts.
    app::installTranslations(QLocale::system());
    modbussrv::registerComponent();
    return app::runApplication(application);
}
