#pragma once
// The translations of the program's own texts (those the specified window does not
// have: its texts are never translated). English is the source language.
#include <QLocale>
#include <QString>
#include <QStringList>

namespace app {

// Where the translation files are looked for: the share folder beside the executable's
// folder (installed, /usr/bin and /usr/share; in the build tree, bin and share alike),
// then the folder the package installs them in.
QStringList translationFolders();

// Installs the program's translations for `locale` (the program passes
// QLocale::system()): English, for its plural forms, and above it the locale's own
// language when there is a file for it. Answers whether the locale's language was found.
bool installTranslations(const QLocale& locale);

}  // namespace app
