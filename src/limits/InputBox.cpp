#include "InputBox.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

namespace limits {

namespace {

PromptFunction& installedPrompt() {
    static PromptFunction fn;  // used on the UI thread only
    return fn;
}

void centreOnScreen(QWidget* dialog, QWidget* parent) {
    QScreen* screen = parent ? parent->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    dialog->adjustSize();
    QRect frame = dialog->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    // An explicit position: Qt then no longer centres the dialog over its parent.
    dialog->move(frame.topLeft());
}

// Centres the dialog again when it is shown: only then does the window system's frame
// belong to its size.
class CentreWhenShown : public QObject {
  public:
    CentreWhenShown(QWidget* dialog, QWidget* parent) : QObject(dialog), parent_(parent) {
        dialog->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) centreOnScreen(static_cast<QWidget*>(watched), parent_);
        return false;
    }

  private:
    QPointer<QWidget> parent_;
};

}  // namespace

std::unique_ptr<QInputDialog> createInputDialog(const QString& caption, const QString& prompt,
                                                QWidget* parent) {
    auto dialog = std::make_unique<QInputDialog>(parent);
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setWindowTitle(caption);
    dialog->setLabelText(prompt);
    dialog->setTextEchoMode(QLineEdit::Normal);
    dialog->setTextValue(QString());
    dialog->setOkButtonText(QStringLiteral("OK"));
    dialog->setCancelButtonText(QStringLiteral("Cancel"));
    dialog->setWindowModality(Qt::ApplicationModal);

    // The dialog's own entry field, prompt and buttons (its direct children).
    if (auto* edit = dialog->findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly))
        edit->setMaxLength(kInputMaxLength);
    if (auto* label = dialog->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        label->setWordWrap(true);
    if (auto* buttons = dialog->findChild<QDialogButtonBox*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (QPushButton* ok = buttons->button(QDialogButtonBox::Ok)) ok->setDefault(true);
    }
    centreOnScreen(dialog.get(), parent);
    new CentreWhenShown(dialog.get(), parent);
    return dialog;
}

QString execInputDialog(const QString& caption, const QString& prompt, QWidget* parent) {
    std::unique_ptr<QInputDialog> dialog = createInputDialog(caption, prompt, parent);
    QPointer<QInputDialog> alive(dialog.get());
    const int result = dialog->exec();
    if (!alive) {
        // Destroyed with its parent while it was open: nothing was confirmed.
        (void)dialog.release();
        return QString();
    }
    return result == QDialog::Accepted ? dialog->textValue() : QString();
}

QString InputBox(const QString& caption, const QString& prompt, QWidget* parent) {
    // A copy: the function may install another one while it runs.
    PromptFunction fn = installedPrompt();
    if (fn) return fn(caption, prompt);
    return execInputDialog(caption, prompt, parent);
}

PromptFunction setPromptFunction(PromptFunction fn) {
    PromptFunction previous = std::move(installedPrompt());
    installedPrompt() = std::move(fn);
    return previous;
}

}  // namespace limits
