// modbuskrv-gateway: the component's Modbus TCP-to-RTU gateway as a headless service.
#include <signal.h>

#include <QCoreApplication>
#include <QLocale>
#include <clocale>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "Log.h"
#include "Service.h"
#include "ServiceOptions.h"
#include "Text.h"
#include "modbussrv/Register.h"
#include "translations/Translations.h"

int main(int argc, char** argv) {
    using namespace gatewayservice;
    // Blocked before any thread starts, so every thread of the component inherits the
    // mask and the stop signals wait for the main loop to take them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigset_t blocked = stop;
    sigaddset(&blocked, SIGUSR1);  // the statistics, taken by the main loop as well
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    // A Qt Core program for its translations alone: the event loop never runs.
    QCoreApplication application(argc, argv);
    // Qt takes the C library's locale from the environment; numbers keep their C form.
    std::setlocale(LC_NUMERIC, "C");
    // Its own texts, and the window's for the frames it tells as the traffic window does.
    l10n::installTranslations(QLocale::system(), QStringLiteral("modbuskrv-gateway"));
    l10n::installTranslations(QLocale::system(), QStringLiteral("modbuskrv"));

    auto usageError = [](const UsageError& e) {
        std::fputs(usageErrorText(e).c_str(), stderr);
        return 2;
    };
    Options options;
    try {
        options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        return usageError(e);
    }
    if (options.help || options.version) {
        std::fputs((options.help ? usageText() : versionText()).c_str(), stdout);
        return 0;
    }
    modbussrv::registerComponent();
    Log log(stderr, Log::underJournal());
    try {
        return run(options, log, stop);
    } catch (const UsageError& e) {
        return usageError(e);
    } catch (const std::exception& e) {  // a call of the component that failed where none should
        log.line(Priority::Error,
                 utf8(QCoreApplication::translate("gatewayservice", "error: %1").arg(arg(e.what()))));
        return 1;
    }
}
