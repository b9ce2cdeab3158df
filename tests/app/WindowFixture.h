/*
 * Gives each window test fresh program-wide state and a shown main window built from it, and
 * releases the window before the state in TearDown. Adds helpers to pump events until a condition
 * holds, to check for the two font files that some checks need, to find a child by object name,
 * and to split the log into lines.
 */
#pragma once
// A shown main window over fresh program-wide state.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTest>
#include <memory>

#include "app/Childwin.h"
#include "app/Shell.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace apptest {

// Handles events until `done` holds or `ms` have passed; answers whether it holds.
template <class Predicate>
bool waitUntil(Predicate done, int ms = 5000) {
    // The deadline starts when the wait begins, so with the default 5000 a condition that is still
    // false after five seconds returns false instead of hanging the test.
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        // Each pass handles pending events for at most 10 ms, then sleeps 1 ms so an idle wait
        // does not spin. A condition that already holds returns true without handling any event.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qSleep(1);
    }
    return true;
}

// True only when both font files exist at these paths. Tests use it to skip font-family and fit
// checks that depend on those fonts.
inline bool wineFontsPresent() {
    return QFile::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf")) &&
           QFile::exists(QStringLiteral("/usr/share/wine/fonts/ms_sans_serif.ttf"));
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The state is made before the window, which is constructed from *state.
        state = std::make_unique<app::ProgramState>();
        window = std::make_unique<TMDIChild>(*state);
        window->show();
        // SetUp fails if the window is not exposed in time, so no test runs against a window that
        // was never shown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        window.reset();
        state.reset();
    }

    template <class W>
    W* child(const char* name) {
        return window->findChild<W*>(QLatin1String(name));
    }
    // Splits on newlines. An empty log gives a list holding one empty string, not an empty list.
    QStringList logLines() const { return window->Status->toPlainText().split(QLatin1Char('\n')); }

    std::unique_ptr<app::ProgramState> state;
    std::unique_ptr<TMDIChild> window;
};

}  // namespace apptest
