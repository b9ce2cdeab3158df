#include "SaveText.h"

#include <QFileDialog>
#include <QSaveFile>

namespace app {

namespace {

SaveFileChooser& chooser() {
    static SaveFileChooser c;
    return c;
}

QString askForFile(QWidget* parent, const QString& caption) {
    if (chooser()) return chooser()(parent, caption);
    return QFileDialog::getSaveFileName(parent, caption, QString(),
                                        SaveText::tr("Text files (*.txt);;All files (*)"));
}

}  // namespace

void setSaveFileChooser(SaveFileChooser c) {
    chooser() = std::move(c);
}

bool SaveText::write(const QString& path, const QString& text, QString* error) {
    // The file is replaced whole or not at all: a failed save leaves what was there.
    QSaveFile file(path);
    const QByteArray bytes = text.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error) *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

void SaveText::save(QWidget* parent, const QString& caption, const QString& text,
                    const std::function<void(const QString&)>& report) {
    const QString path = askForFile(parent, caption);
    if (path.isEmpty()) return;
    QString error;
    if (!write(path, text, &error)) report(tr("Could not save %1: %2").arg(path, error));
}

}  // namespace app
