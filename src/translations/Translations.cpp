/*
 * Finds and installs the program's translation catalogs and Qt's own for a locale.
 * translationFolders lists where catalogs are looked for and load tries those folders in turn.
 * Each install function keeps the translator it made and replaces it when called again, so
 * switching language does not stack translators.
 */
#include "Translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>
#include <memory>

namespace l10n {

namespace {

const QString kRelativeFolder = QStringLiteral("share/modbuskrv/translations");

// Loads the file for `locale` from the first folder that has one.
bool load(QTranslator& translator, const QLocale& locale, const QString& catalog) {
    // Folders are tried in the order translationFolders gives them.
    for (const QString& folder : translationFolders())
        if (translator.load(locale, catalog, QStringLiteral("_"), folder)) return true;
    return false;
}

}  // namespace

QStringList translationFolders() {
    // The folder beside the executable's parent comes first, then the installed folder when it
    // differs.
    QStringList folders{
        QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../") + kRelativeFolder)
            .absolutePath()};
#ifdef KRV_TRANSLATIONS_INSTALL_DIR
    const QString installed = QStringLiteral(KRV_TRANSLATIONS_INSTALL_DIR);
    if (!folders.contains(installed)) folders << installed;
#endif
    return folders;
}

bool installTranslations(const QLocale& locale, const QString& catalog) {
    // The translators live as long as the application; each is installed at most once.
    // Guarded: an application object that ends (one made for the help alone) takes them.
    struct Installed {
        QPointer<QTranslator> english;
        bool englishFound = false;
        QPointer<QTranslator> own;
    };
    static QHash<QString, Installed> installed;
    Installed& mine = installed[catalog];
    QCoreApplication* application = QCoreApplication::instance();
    // English is loaded once per catalog and stays installed beneath any later language, since Qt
    // searches the most recently installed translator first and falls back to earlier ones.
    if (!mine.english) {
        mine.english = new QTranslator(application);
        mine.englishFound = load(*mine.english, QLocale(QLocale::English), catalog);
        if (mine.englishFound) QCoreApplication::installTranslator(mine.english);
    }
    // The previous language of this catalog is removed before the new one is loaded.
    if (mine.own) {
        QCoreApplication::removeTranslator(mine.own);
        delete mine.own;
        mine.own = nullptr;
    }
    // For English, the result is whether its file was found; C means untranslated and gives false.
    if (locale.language() == QLocale::English) return mine.englishFound;
    if (locale.language() == QLocale::C) return false;
    // The unique_ptr deletes the translator when loading fails, so none stays parented to the
    // application.
    auto translator = std::make_unique<QTranslator>(application);
    if (!load(*translator, locale, catalog)) return false;
    mine.own = translator.release();
    QCoreApplication::installTranslator(mine.own);
    return true;
}

bool installQtTranslations(const QLocale& locale) {
    static QPointer<QTranslator> qt;
    if (qt) {
        QCoreApplication::removeTranslator(qt);
        delete qt;
    }
    // Qt's texts are already English, so English and C report success without any translator.
    if (locale.language() == QLocale::English || locale.language() == QLocale::C) return true;
    auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    qt = translator.release();
    QCoreApplication::installTranslator(qt);
    return true;
}

}  // namespace l10n
