/*
 * Asks the explorer's modal questions (a value to write, a yes/no confirmation, a file to open)
 * with Qt dialogs, unless a replacement function has been installed, which then answers instead.
 * Each replacement is held in a function-local static and serves every later call until it is
 * reset; an empty function brings the dialog back.
 */
#include "Dialogs.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace explorer {

namespace {

ValueAsker& valueAsker() {
    static ValueAsker asker;
    return asker;
}
Confirmer& confirmer() {
    static Confirmer c;
    return c;
}
OpenFileChooser& openChooser() {
    static OpenFileChooser c;
    return c;
}

}  // namespace

void setValueAsker(ValueAsker asker) {
    valueAsker() = std::move(asker);
}
void setConfirmer(Confirmer c) {
    confirmer() = std::move(c);
}
void setOpenFileChooser(OpenFileChooser chooser) {
    openChooser() = std::move(chooser);
}

std::optional<QString> askValue(QWidget* parent, const QString& prompt, const QString& current) {
    if (valueAsker()) return valueAsker()(parent, prompt, current);
    QInputDialog dialog(parent);
    dialog.setWindowTitle(QCoreApplication::translate("explorer::Dialogs", "Write"));
    dialog.setLabelText(prompt);
    dialog.setTextValue(current);
    // Rejecting or closing the dialog gives nothing, which callers take as a cancel; an accepted
    // empty text is still a value.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.textValue();
}

bool confirm(QWidget* parent, const QString& question) {
    if (confirmer()) return confirmer()(parent, question);
    QMessageBox box(QMessageBox::Question, QCoreApplication::translate("explorer::Dialogs", "Write"),
                    question, QMessageBox::Yes | QMessageBox::No, parent);
    // A stray Enter never writes.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

QString askFileToOpen(QWidget* parent, const QString& caption, const QString& filter) {
    if (openChooser()) return openChooser()(parent, caption, filter);
    return QFileDialog::getOpenFileName(parent, caption, {}, filter);
}

}  // namespace explorer
