// The real input dialog, driven on the offscreen platform: its properties, the keys
// and buttons that close it and what each gives; the seam.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <functional>

#include "DialogDriver.h"
#include "LimitPanel.h"
#include "automation/ObjectFactory.h"
#include "limits/InputBox.h"
#include "limits/LimitWrites.h"
#include "support/RecordingComponent.h"

namespace {

// Searches only the dialog's direct children and returns the first line edit found, or null when
// there is none; the tests type into and read from this widget.
QLineEdit* entryOf(QInputDialog* d) {
    return d->findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
}
// Same direct-children search for the prompt label; the tests use it to check word wrap and the
// wrapped height.
QLabel* labelOf(QInputDialog* d) {
    return d->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
}
// Returns null when the dialog has no direct button box or the box lacks that standard button, so
// callers can ASSERT on it before clicking.
QPushButton* buttonOf(QInputDialog* d, QDialogButtonBox::StandardButton which) {
    auto* box = d->findChild<QDialogButtonBox*>(QString(), Qt::FindDirectChildrenOnly);
    return box ? box->button(which) : nullptr;
}

// Runs `act` on the dialog once it is shown, from inside its own event loop; a dialog
// that `act` leaves open is cancelled (and the test fails), so nothing hangs.
class WhenShown {
  public:
    // The timer runs only while an event loop runs, so its polls are delivered by the dialog's own
    // exec loop. This object must therefore be built before the call that opens the dialog and
    // must outlive it. At 5 ms per poll, 400 misses give up after about 2 s.
    explicit WhenShown(std::function<void(QInputDialog*)> act) : act_(std::move(act)) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // activeModalWidget is the topmost modal widget; the cast yields null for anything
            // that is not an input dialog, which then counts as a miss.
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            if (!dialog) {
                if (++attempts_ > 400) {
                    timer_.stop();
                    ADD_FAILURE() << "no modal input dialog appeared";
                }
                return;
            }
            // Stopping before act means act runs at most once, even when act spins the event loop
            // itself, as qWaitFor does in the timer test.
            timer_.stop();
            ran_ = true;
            // The guarded pointer turns null if act destroys the dialog, as the parent-deletion
            // test does, so the visibility check never touches a deleted widget.
            QPointer<QInputDialog> alive(dialog);
            act_(dialog);
            if (alive && alive->isVisible()) {
                ADD_FAILURE() << "the dialog is still open";
                // Rejecting the dialog ends its exec loop, so the call under test returns and the
                // test can report the failure instead of waiting forever.
                alive->reject();
            }
        });
        timer_.start();
    }
    bool ran() const { return ran_; }

  private:
    std::function<void(QInputDialog*)> act_;
    QTimer timer_;
    int attempts_ = 0;
    bool ran_ = false;
};

// Compares the frame centre with the centre of the primary screen's available area. A tolerance of
// one pixel on each axis absorbs the integer halving in QRect::center, whose right edge is left +
// width - 1.
bool centredOnScreen(QWidget* w) {
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    const QPoint centre = w->frameGeometry().center();
    return std::abs(centre.x() - screenCentre.x()) <= 1 && std::abs(centre.y() - screenCentre.y()) <= 1;
}

}  // namespace

// Checks the dialog as built, without showing or executing it; the centring check passes only if
// creation already positioned it.
TEST(InputDialog, BuiltAsTheLimitPromptsNeedIt) {
    auto d = limits::createInputDialog("Odczyn pH", "Górna granica");
    EXPECT_EQ(d->windowTitle(), "Odczyn pH");
    EXPECT_EQ(d->labelText(), "Górna granica");
    EXPECT_EQ(d->inputMode(), QInputDialog::TextInput);
    EXPECT_TRUE(d->isModal());
    EXPECT_EQ(d->windowModality(), Qt::ApplicationModal);
    ASSERT_NE(entryOf(d.get()), nullptr);
    EXPECT_EQ(entryOf(d.get())->maxLength(), 255);
    EXPECT_EQ(entryOf(d.get())->echoMode(), QLineEdit::Normal);
    EXPECT_TRUE(d->textValue().isEmpty());
    EXPECT_TRUE(entryOf(d.get())->text().isEmpty());
    ASSERT_NE(labelOf(d.get()), nullptr);
    EXPECT_TRUE(labelOf(d.get())->wordWrap());
    QPushButton* ok = buttonOf(d.get(), QDialogButtonBox::Ok);
    QPushButton* cancel = buttonOf(d.get(), QDialogButtonBox::Cancel);
    ASSERT_NE(ok, nullptr);
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_EQ(cancel->text(), "Cancel");
    EXPECT_TRUE(ok->isDefault());
    EXPECT_FALSE(cancel->isDefault());
    EXPECT_TRUE(centredOnScreen(d.get()));
}

// 80 repetitions of a 14-character phrase give a 1120-character prompt, far wider than one line on
// the screen.
TEST(InputDialog, ALongPromptWrapsWithinTheScreen) {
    QString prompt;
    for (int i = 0; i < 80; ++i) prompt += "Górna granica ";
    auto d = limits::createInputDialog("Temperatura", prompt);
    EXPECT_LE(d->frameGeometry().width(), QGuiApplication::primaryScreen()->availableGeometry().width());
    // A size hint taller than two font lines means the label wrapped onto at least three lines
    // rather than widening the dialog.
    EXPECT_GT(labelOf(d.get())->sizeHint().height(), 2 * labelOf(d.get())->fontMetrics().height());
    EXPECT_TRUE(centredOnScreen(d.get()));
}

// One way of closing the dialog: a trace name, the actions performed while it is open, and the
// text execInputDialog must return.
struct Drive {
    const char* name;
    std::function<void(QInputDialog*)> act;
    QString expected;
};

TEST(InputDialog, WhatEachWayOfClosingGives) {
    // 300 digits against the entry's 255-character limit; both typing and inserting must stop at
    // 255.
    const QString tooLong(300, QChar('7'));
    const std::vector<Drive> drives = {
        {"typed then Enter",
         [](QInputDialog* d) {
             QTest::keyClicks(entryOf(d), "123");
             QTest::keyClick(entryOf(d), Qt::Key_Return);
         },
         "123"},
        {"typed then keypad Enter",
         [](QInputDialog* d) {
             QTest::keyClicks(entryOf(d), "-40");
             QTest::keyClick(entryOf(d), Qt::Key_Enter);
         },
         "-40"},
        {"typed then OK",
         [](QInputDialog* d) {
             // The leading blank is expected back, so the returned text is not trimmed.
             QTest::keyClicks(entryOf(d), " 75");
             QTest::mouseClick(buttonOf(d, QDialogButtonBox::Ok), Qt::LeftButton);
         },
         " 75"},
        {"Enter at once", [](QInputDialog* d) { QTest::keyClick(entryOf(d), Qt::Key_Return); }, ""},
        {"typed then Escape",
         [](QInputDialog* d) {
             QTest::keyClicks(entryOf(d), "123");
             QTest::keyClick(entryOf(d), Qt::Key_Escape);
         },
         ""},
        {"typed then Cancel",
         [](QInputDialog* d) {
             QTest::keyClicks(entryOf(d), "123");
             QTest::mouseClick(buttonOf(d, QDialogButtonBox::Cancel), Qt::LeftButton);
         },
         ""},
        {"typed then closed",
         [](QInputDialog* d) {
             QTest::keyClicks(entryOf(d), "123");
             // close() on a dialog counts as rejection, so the typed text is discarded.
             d->close();
         },
         ""},
        {"300 characters typed",
         [tooLong](QInputDialog* d) {
             QTest::keyClicks(entryOf(d), tooLong);
             QTest::keyClick(entryOf(d), Qt::Key_Return);
         },
         QString(255, QChar('7'))},
        {"300 characters pasted",
         [tooLong](QInputDialog* d) {
             // insert() bypasses key events, yet maxLength still truncates the pasted text.
             entryOf(d)->insert(tooLong);
             QTest::keyClick(entryOf(d), Qt::Key_Return);
         },
         QString(255, QChar('7'))},
    };
    // Each drive opens a fresh dialog with its own WhenShown; the final check that no modal widget
    // remains keeps the next drive's poll from finding a stale dialog.
    for (const Drive& drive : drives) {
        SCOPED_TRACE(drive.name);
        bool sawOpen = false;
        // Capturing by reference is valid because execInputDialog returns before this loop
        // iteration ends.
        WhenShown when([&](QInputDialog* d) {
            EXPECT_TRUE(d->isVisible());
            EXPECT_TRUE(d->isModal());
            EXPECT_EQ(d->windowTitle(), "Temperatura");
            EXPECT_EQ(d->labelText(), "Górna granica");
            // An empty entry on every opening shows that nothing typed in an earlier drive carries
            // over.
            EXPECT_TRUE(entryOf(d)->text().isEmpty());
            EXPECT_TRUE(centredOnScreen(d))
                << d->frameGeometry().x() << "," << d->frameGeometry().y() << " "
                << d->frameGeometry().width() << "x" << d->frameGeometry().height();
            sawOpen = true;
            drive.act(d);
        });
        EXPECT_EQ(limits::execInputDialog("Temperatura", "Górna granica"), drive.expected);
        EXPECT_TRUE(when.ran());
        EXPECT_TRUE(sawOpen);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

// Deleting the parent from inside the dialog's event loop destroys the dialog; the call must still
// return the empty text, not the "123" already typed.
TEST(InputDialog, ParentDestroyedWhileOpenGivesTheEmptyText) {
    auto* window = new QWidget;
    window->show();
    WhenShown when([&](QInputDialog* d) {
        QTest::keyClicks(entryOf(d), "123");
        delete window;  // takes the dialog with it
    });
    EXPECT_EQ(limits::execInputDialog("Konduktancja", "Górna granica", window), "");
    EXPECT_TRUE(when.ran());
}

// A 1 ms timer outside the dialog must keep firing during the modal loop; qWaitFor processes
// events for up to 2000 ms until it has seen three ticks.
TEST(InputDialog, TimersKeepTickingBehindIt) {
    QTimer poll;
    int ticks = 0;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] { ++ticks; });
    poll.start();
    WhenShown when([&](QInputDialog* d) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 2000));
        QTest::keyClicks(entryOf(d), "9");
        QTest::keyClick(entryOf(d), Qt::Key_Return);
    });
    EXPECT_EQ(limits::execInputDialog("Temperatura", "Górna granica"), "9");
    EXPECT_GE(ticks, 3);
}

// Each ScopedPromptFunction replaces the prompt function for its scope and restores the previous
// one on destruction. The inner function answers the middle call, so the outer counts only two
// calls.
TEST(InputBoxSeam, InstalledFunctionAnswersAndIsRestored) {
    int asked = 0;
    {
        limits::ScopedPromptFunction outer([&](const QString& caption, const QString& prompt) {
            ++asked;
            return caption + "|" + prompt;
        });
        EXPECT_EQ(limits::InputBox("A", "B"), "A|B");
        {
            limits::ScopedPromptFunction inner(
                [](const QString&, const QString&) { return QString("inner"); });
            EXPECT_EQ(limits::InputBox("A", "B"), "inner");
        }
        EXPECT_EQ(limits::InputBox("C", "D"), "C|D");
    }
    EXPECT_EQ(asked, 2);
    // None installed: the real dialog.
    WhenShown when([](QInputDialog* d) {
        QTest::keyClicks(entryOf(d), "5");
        QTest::keyClick(entryOf(d), Qt::Key_Return);
    });
    EXPECT_EQ(limits::InputBox("Temperatura", "Górna granica"), "5");
    EXPECT_TRUE(when.ran());
}

// The real dialogs are driven through the pH handler. First run: 82 upper and 64 lower, both
// written. Second run: 80, then a cancelled second prompt that gives the empty text. That fails
// conversion, is logged, and writes nothing. The upper value 80 stays stored while the lower keeps
// 64 from the first run.
TEST(InputBoxSeam, LimitTypedInTheRealDialogIsWritten) {
    testsupport::RecordingComponent fake;
    limitstest::Window w;
    w.ModbusLink = automation::createObject("ModbusSrv.ModbusSrv.1");
    {
        limitstest::TypedAnswers typed({"82", "64"});
        // TypedAnswers lives in a block, so its destructor checks that every scripted answer was
        // used before the next run starts.
        w.run(limits::writePhLimits);
        EXPECT_EQ(typed.captions, (QStringList{"Odczyn pH", "Odczyn pH"}));
        EXPECT_EQ(typed.prompts, (QStringList{"Górna granica", "Dolna granica"}));
    }
    {
        limitstest::TypedAnswers typed({"80", std::nullopt});  // the second cancelled
        w.run(limits::writePhLimits);
    }
    EXPECT_EQ(w.log, QStringList{"'' is not a valid integer value"});
    EXPECT_EQ(fake.journal(), (std::vector<std::string>{"#1 PresetSingleRegister(1, 405, &82)",
                                                        "#1 PresetSingleRegister(1, 404, &64)"}));
    EXPECT_EQ(w.values.NewPhUpperLimit, 80);
    EXPECT_EQ(w.values.NewPhLowerLimit, 64);
}
