#pragma once
// The translations of the programs' own texts (those the specified window does not
// have: its texts are never translated). English is the source language. Each program
// has a catalog of its own: "<catalog>_<language>.qm".
#include <QLocale>
#include <QString>
#include <QStringList>

namespace l10n {

// Where the translation files are looked for: the share folder beside the executable's
// folder (installed, /usr/bin and /usr/share; in the build tree, bin and share alike),
// then the folder the package installs them in.
QStringList translationFolders();

// Installs the translations of `catalog` (e.g. "modbuskrv") for `locale` (a program
// passes QLocale::system()): English, for its plural forms, and above it the locale's
// own language when there is a file for it. Answers whether the locale's language was
// found. A QCoreApplication must exist.
bool installTranslations(const QLocale& locale, const QString& catalog);

// Installs Qt's own catalog ("qtbase", Debian's qt6-translations-l10n, from Qt's
// translations folder) for `locale`: the texts Qt itself shows (a text field's context
// menu, the file dialogs' buttons, QCommandLineParser's errors). Installed before a
// program's own catalogs, so those take precedence for a text both have. Answers whether
// the locale's file was found; English and C need none. A QCoreApplication must exist.
bool installQtTranslations(const QLocale& locale);

}  // namespace l10n
