#pragma once
// Saving a text the program shows (the status log, the traffic) into a file the
// operator chooses. A file that cannot be written is reported in one status log line.
#include <QCoreApplication>
#include <QString>
#include <functional>

class QWidget;

namespace app {

// Asks for the file to write; the empty text when the operator cancels.
using SaveFileChooser = std::function<QString(QWidget* parent, const QString& caption)>;
// The seam: installs `chooser` for every later save (an empty function restores the
// file dialog).
void setSaveFileChooser(SaveFileChooser chooser);

class SaveText {
    Q_DECLARE_TR_FUNCTIONS(SaveText)

  public:
    // Writes `text` as UTF-8; on failure answers false with the reason in `error`.
    static bool write(const QString& path, const QString& text, QString* error);
    // Asks for a file and writes `text` into it; a failure goes to `report` as one line.
    static void save(QWidget* parent, const QString& caption, const QString& text,
                     const std::function<void(const QString&)>& report);
};

}  // namespace app
