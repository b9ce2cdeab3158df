#pragma once
// Saving what the program shows (the status log, the traffic, the trend's chart) into a
// file the operator chooses. A file that cannot be written is reported in one status log
// line.
#include <QCoreApplication>
#include <QString>
#include <functional>

class QImage;
class QWidget;

namespace app {

// Asks for the file to write; the empty text when the operator cancels.
using SaveFileChooser = std::function<QString(QWidget* parent, const QString& caption)>;
// The seam: installs `chooser` for every later question (an empty function restores the
// file dialog).
void setSaveFileChooser(SaveFileChooser chooser);

class SaveText {
    Q_DECLARE_TR_FUNCTIONS(SaveText)

  public:
    // What the chosen file is for: replaced (an existing one only when the operator
    // confirms it) or appended to (no question).
    enum class Use { Replace, Append };
    // Asks for a file with the file dialog, showing the files `filter` names, or with the
    // installed chooser; the empty text when the operator cancels. With `suffix` ("png"), a
    // name without a suffix of its own gets it.
    static QString askForFile(QWidget* parent, const QString& caption, const QString& filter,
                              Use use = Use::Replace, const QString& suffix = {});

    // Writes `text` as UTF-8; on failure answers false with the reason in `error`.
    static bool write(const QString& path, const QString& text, QString* error);
    // Writes `image` as PNG, likewise.
    static bool writePng(const QString& path, const QImage& image, QString* error);
    // Asks for a file and writes `text` into it; a failure goes to `report` as one line.
    static void save(QWidget* parent, const QString& caption, const QString& text,
                     const std::function<void(const QString&)>& report);
    // Asks for a file and writes `image` into it as PNG, adding ".png" to a name without a
    // suffix; likewise.
    static void saveImage(QWidget* parent, const QString& caption, const QImage& image,
                          const std::function<void(const QString&)>& report);
};

}  // namespace app
