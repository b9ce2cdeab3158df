#pragma once
// Answers the real input dialogs as an operator would: each time one is shown, types
// the next scripted text into its entry field and presses Enter (or Escape for a
// cancelled one). Polls from the dialog's own event loop; bounded in time.
#include <gtest/gtest.h>

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <deque>
#include <optional>

namespace limitstest {

class TypedAnswers {
  public:
    // std::nullopt: "Cancel" by Escape.
    explicit TypedAnswers(std::deque<std::optional<QString>> answers) : answers_(std::move(answers)) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }
    ~TypedAnswers() {
        if (!answers_.empty()) ADD_FAILURE() << answers_.size() << " scripted answers left unused";
    }
    QStringList captions, prompts;  // of the dialogs answered, in order

  private:
    void poll() {
        if (++ticks_ > 2000 || answers_.empty()) {  // 10 s at most
            timer_.stop();
            return;
        }
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || dialog->property("answered").toBool()) return;
        dialog->setProperty("answered", true);
        captions << dialog->windowTitle();
        prompts << dialog->labelText();
        auto* entry = dialog->findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
        const std::optional<QString> answer = answers_.front();
        answers_.pop_front();
        if (answer) {
            QTest::keyClicks(entry, *answer);
            QTest::keyClick(entry, Qt::Key_Return);
        } else {
            QTest::keyClick(entry, Qt::Key_Escape);
        }
    }

    std::deque<std::optional<QString>> answers_;
    QTimer timer_;
    int ticks_ = 0;
};

}  // namespace limitstest
