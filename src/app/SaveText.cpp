/*
 * Saves text as UTF-8 or an image as PNG into a file the operator picks, replacing any old file
 * only when the whole write succeeds. save and saveImage ask through askForFile, then write
 * through write or writePng, which both go through replaceFile. A failure reaches the caller's
 * report function as one line. askForFile uses the process-wide installed chooser when one is set,
 * and a save dialog otherwise.
 */
#include "SaveText.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>

namespace app {

namespace {

SaveFileChooser& chooser() {
    // Created on first use and replaced by setSaveFileChooser; while it holds an empty function,
    // askForFile shows the dialog.
    static SaveFileChooser c;
    return c;
}

// Replaces the file at `path` whole or not at all, with what `fill` writes: a failed
// save leaves what was there.
template <class Fill>
bool replaceFile(const QString& path, QString* error, Fill fill) {
    QSaveFile file(path);
    QString reason;
    // Short-circuit order: fill runs only after open succeeds, and commit (which puts the finished
    // file in place) only after fill succeeds.
    if (!file.open(QIODevice::WriteOnly) || !fill(file, reason) || !file.commit()) {
        // The device's error wins when there is one, or when fill gave no reason; otherwise the
        // image writer's reason is given.
        if (error)
            *error = reason.isEmpty() || file.error() != QFileDevice::NoError ? file.errorString() : reason;
        file.cancelWriting();
        return false;
    }
    return true;
}

void saveWith(QWidget* parent, const QString& caption, const QString& filter, const QString& suffix,
              const std::function<bool(const QString&, QString*)>& write,
              const std::function<void(const QString&)>& report) {
    const QString path = SaveText::askForFile(parent, caption, filter, SaveText::Use::Replace, suffix);
    // An empty path means the operator cancelled, so nothing is written and nothing is reported.
    if (path.isEmpty()) return;
    QString error;
    if (!write(path, &error)) report(SaveText::tr("Could not save %1: %2").arg(path, error));
}

}  // namespace

void setSaveFileChooser(SaveFileChooser c) {
    chooser() = std::move(c);
}

QString SaveText::askForFile(QWidget* parent, const QString& caption, const QString& filter, Use use,
                             const QString& suffix) {
    QString path;
    if (chooser()) {
        path = chooser()(parent, caption);
    } else {
        QFileDialog dialog(parent, caption, QString(), filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // An appended file keeps its contents, so overwriting it needs no confirmation.
        if (use == Use::Append) dialog.setOption(QFileDialog::DontConfirmOverwrite);
        // The dialog adds the suffix itself, so that it asks about the file that is written.
        dialog.setDefaultSuffix(suffix);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            path = dialog.selectedFiles().constFirst();
    }
    // This also covers the chooser's answers, which the dialog's default suffix never reaches:
    // "trend" with suffix "png" becomes "trend.png", while "trend.jpg" stays as it is.
    if (!path.isEmpty() && !suffix.isEmpty() && QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + suffix;
    return path;
}

bool SaveText::write(const QString& path, const QString& text, QString* error) {
    const QByteArray bytes = text.toUtf8();
    return replaceFile(path, error,
                       [&](QSaveFile& file, QString&) { return file.write(bytes) == bytes.size(); });
}

bool SaveText::writePng(const QString& path, const QImage& image, QString* error) {
    return replaceFile(path, error, [&](QSaveFile& file, QString& reason) {
        QImageWriter writer(&file, "png");
        if (writer.write(image)) return true;
        reason = writer.errorString();
        return false;
    });
}

void SaveText::save(QWidget* parent, const QString& caption, const QString& text,
                    const std::function<void(const QString&)>& report) {
    saveWith(
        parent, caption, tr("Text files (*.txt);;All files (*)"), QString(),
        [&](const QString& path, QString* error) { return write(path, text, error); }, report);
}

void SaveText::saveImage(QWidget* parent, const QString& caption, const QImage& image,
                         const std::function<void(const QString&)>& report) {
    saveWith(
        parent, caption, tr("PNG images (*.png);;All files (*)"), QStringLiteral("png"),
        [&](const QString& path, QString* error) { return writePng(path, image, error); }, report);
}

}  // namespace app
