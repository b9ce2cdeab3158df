/*
 * Finds and installs the program's Qt translators. translationFolders lists where to search: the
 * share folder resolved from the executable's folder, then the install folder when the build
 * defines one. load tries those folders in that order. installTranslations installs one English
 * translator once for the whole run, and on each call swaps a second translator for the requested
 * language.
 */
#include "Translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QTranslator>
#include <memory>

namespace app {

namespace {

const QString kBaseName = QStringLiteral("modbuskrv");
const QString kRelativeFolder = QStringLiteral("share/modbuskrv/translations");

// Loads the file for `locale` from the first folder that has one.
bool load(QTranslator& translator, const QLocale& locale) {
    for (const QString& folder : translationFolders())
        if (translator.load(locale, kBaseName, QStringLiteral("_"), folder)) return true;
    return false;
}

}  // namespace

QStringList translationFolders() {
    QStringList folders{
        QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../") + kRelativeFolder)
            .absolutePath()};
#ifdef KRV_TRANSLATIONS_INSTALL_DIR
    const QString installed = QStringLiteral(KRV_TRANSLATIONS_INSTALL_DIR);
    // The install folder is skipped when it is the same as the one derived from the executable, so
    // no folder is searched twice.
    if (!folders.contains(installed)) folders << installed;
#endif
    return folders;
}

bool installTranslations(const QLocale& locale) {
    // The translators live as long as the application; each is installed at most once.
    static QTranslator* english = nullptr;
    static bool englishFound = false;
    static QTranslator* own = nullptr;
    QCoreApplication* application = QCoreApplication::instance();
    if (!english) {
        english = new QTranslator(application);
        englishFound = load(*english, QLocale(QLocale::English));
        if (englishFound) QCoreApplication::installTranslator(english);
    }
    // A translator from an earlier call is removed and deleted first, so a call with another
    // locale replaces it instead of stacking a second one.
    if (own) {
        QCoreApplication::removeTranslator(own);
        delete own;
        own = nullptr;
    }
    // English needs no second translator, because the one installed above already covers it.
    if (locale.language() == QLocale::English) return englishFound;
    if (locale.language() == QLocale::C) return false;
    auto translator = std::make_unique<QTranslator>(application);
    if (!load(*translator, locale)) return false;
    // Ownership leaves the unique_ptr only after a successful load; on failure the unused
    // translator is deleted on return.
    own = translator.release();
    QCoreApplication::installTranslator(own);
    return true;
}

}  // namespace app
