// Each wired event reaches its unit through the route, against the recording fake.
#include <QPushButton>
#include <QSignalSpy>
#include <QTextBlock>

#include "WindowFixture.h"
#include "app/StatusLog.h"
#include "limits/InputBox.h"
#include "support/RecordingComponent.h"

namespace apptest {
namespace {

// Adds a recording fake to the window fixture, so a test can check both what the window writes to
// its status log and which calls, puts and gets reach the automation objects the window creates.
class WiringTest : public WindowTest {
  protected:
    // True when any journaled line begins with prefix; rfind from position 0 can only match at the
    // start, so "#1 CloseConnection(" matches whatever arguments follow it, and a match later in a
    // line is ignored.
    bool journalHas(const std::string& prefix) const {
        for (const std::string& line : component.journal())
            if (line.rfind(prefix, 0) == 0) return true;
        return false;
    }
    testsupport::RecordingComponent component;
};

TEST_F(WiringTest, StopBeforeAnyStartReportsAndFails) {
    QTest::mouseClick(window->Button2, Qt::LeftButton);
    // The second line is the text a call on an empty Variant gives, as VariantTest checks, so Stop
    // runs its call on a link that Start never created.
    EXPECT_EQ(logLines(), QStringList({"Com port closed.", "Invalid variant operation"}));
    EXPECT_EQ(component.objectsCreated(), 0);
    // The window goes on: a second click gives the same two lines again.
    QTest::mouseClick(window->Button2, Qt::LeftButton);
    EXPECT_EQ(app::statusLineCount(window->Status), 4);
}

TEST_F(WiringTest, StartPollsAndStopCloses) {
    // A link whose connect answers true is what keeps the timer running after Start; in the TCP
    // test below, false leaves it stopped.
    component.answer("connect", automation::Variant(true));
    window->Timer1->setInterval(20);  // a quick tick for the test
    QTest::mouseClick(window->Button1, Qt::LeftButton);
    EXPECT_EQ(component.objectsCreated(), 1);
    EXPECT_EQ(window->Status->document()->firstBlock().text(), "Com1 port opened.");
    EXPECT_TRUE(window->Timer1->isActive());
    // While polling, the port choice and Edit26 are locked; Stop unlocks them again below.
    EXPECT_FALSE(window->ComboBox1->isEnabled());
    EXPECT_FALSE(window->Edit26->isEnabled());
    // A tick runs the polling cycle through the same link.
    EXPECT_TRUE(waitUntil([&] { return journalHas("#1 ReadOutputRegisters("); }, 5000));

    // Stop acts on the link Start created: the close is journaled under #1, and no second object
    // appears.
    QTest::mouseClick(window->Button2, Qt::LeftButton);
    EXPECT_FALSE(window->Timer1->isActive());
    EXPECT_TRUE(journalHas("#1 CloseConnection("));
    EXPECT_TRUE(window->ComboBox1->isEnabled());
    EXPECT_TRUE(window->Edit26->isEnabled());
    EXPECT_TRUE(logLines().contains("Com port closed."));
}

TEST_F(WiringTest, TcpServerButtonOpensTheClientLinkWithThePanelTexts) {
    // Edit24 and Edit25 give the host and port that the TCP button hands to the link.
    window->Edit24->setText(QStringLiteral("127.0.0.1"));
    window->Edit25->setText(QStringLiteral("1502"));
    component.answer("connect", automation::Variant(false));
    QTest::mouseClick(window->Button3, Qt::LeftButton);
    EXPECT_EQ(component.objectsCreated(), 1);
    // The journal shows the host passed with 2 to OpenConnection and the port put as the edit's
    // text, not as a number.
    EXPECT_TRUE(journalHas("#1 OpenConnection(\"127.0.0.1\", 2)"));
    EXPECT_TRUE(journalHas("#1 TcpPort = \"1502\""));
    EXPECT_FALSE(window->Timer1->isActive());
}

// A push button reached with Tab fires on Return and on the keypad's Enter as on Space.
struct KeyCase {
    const char* button;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* keyName;
    const char* firstLine;  // how the log starts once the button's handler has run
};

// GoogleTest uses this overload to print a parameter, giving "Button2 Enter" in failure output
// instead of the struct's raw bytes.
void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.button << " " << c.keyName;
}

class ButtonKeys : public WiringTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ButtonKeys, FocusedButtonFiresOnTheKey) {
    component.answer("connect", automation::Variant(false));  // no link opens, no timer runs
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* button = child<QPushButton>(GetParam().button);
    ASSERT_NE(button, nullptr);
    // Tabs forward from whatever has focus; the bound of 100 presses ends the loop if the button
    // is never reached, and the ASSERT below then reports it.
    for (int i = 0; i < 100 && QApplication::focusWidget() != button; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), button);
    // An empty log proves the line checked below comes from this key press.
    ASSERT_TRUE(window->Status->toPlainText().isEmpty());

    QSignalSpy clicks(button, &QPushButton::clicked);
    // Keypad Enter carries KeypadModifier, as Qt reports keys from the keypad.
    QTest::keyClick(button, GetParam().key, GetParam().modifiers);
    EXPECT_EQ(clicks.count(), 1) << "one press and release, one click";
    // startsWith, since kTcpLine fixes only the start of the TCP handler's line; the actual line
    // is printed on failure.
    EXPECT_TRUE(logLines().first().startsWith(QString::fromUtf8(GetParam().firstLine)))
        << logLines().first().toStdString();
}

constexpr const char* kStartLine = "Com1 could not open.";
constexpr const char* kStopLine = "Com port closed.";
constexpr const char* kTcpLine = "TCPIP: ";

INSTANTIATE_TEST_SUITE_P(
    Keys, ButtonKeys,
    ::testing::Values(KeyCase{"Button1", Qt::Key_Return, Qt::NoModifier, "Return", kStartLine},
                      KeyCase{"Button1", Qt::Key_Enter, Qt::KeypadModifier, "Enter", kStartLine},
                      KeyCase{"Button1", Qt::Key_Space, Qt::NoModifier, "Space", kStartLine},
                      KeyCase{"Button2", Qt::Key_Return, Qt::NoModifier, "Return", kStopLine},
                      KeyCase{"Button2", Qt::Key_Enter, Qt::KeypadModifier, "Enter", kStopLine},
                      KeyCase{"Button2", Qt::Key_Space, Qt::NoModifier, "Space", kStopLine},
                      KeyCase{"Button3", Qt::Key_Return, Qt::NoModifier, "Return", kTcpLine},
                      KeyCase{"Button3", Qt::Key_Enter, Qt::KeypadModifier, "Enter", kTcpLine},
                      KeyCase{"Button3", Qt::Key_Space, Qt::NoModifier, "Space", kTcpLine}),
    [](const auto& info) { return std::string(info.param.button) + "_" + info.param.keyName; });

struct PromptCase {
    const char* edit;
    const char* caption;
};

class LimitClicks : public WiringTest, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(LimitClicks, LeftClickPromptsRightClickDoesNot) {
    QStringList captions;
    // Prompts go to this lambda instead of a dialog; it records each caption and answers with an
    // empty string.
    limits::ScopedPromptFunction answers([&](const QString& caption, const QString&) {
        captions << caption;
        return QString();  // as "Cancel" gives
    });
    auto* e = child<QLineEdit>(GetParam().edit);
    ASSERT_NE(e, nullptr);
    // The right click comes first, so a prompt from the left click cannot be mistaken for one from
    // the right.
    QTest::mouseClick(e, Qt::RightButton);
    EXPECT_TRUE(captions.isEmpty());
    QTest::mouseClick(e, Qt::LeftButton);
    ASSERT_FALSE(captions.isEmpty());
    EXPECT_EQ(captions.first(), QString::fromUtf8(GetParam().caption));
    // The empty answer is no integer: one line, through the route.
    EXPECT_EQ(logLines(), QStringList({"'' is not a valid integer value"}));
}

INSTANTIATE_TEST_SUITE_P(Edits, LimitClicks,
                         ::testing::Values(PromptCase{"Edit2", "Temperatura"},
                                           PromptCase{"Edit3", "Odczyn pH"},
                                           PromptCase{"Edit4", "Konduktancja"}),
                         [](const auto& info) { return std::string(info.param.edit); });

TEST_F(WiringTest, ClickOnAnotherEditBoxPromptsNothing) {
    int prompts = 0;
    limits::ScopedPromptFunction answers([&](const QString&, const QString&) {
        ++prompts;
        return QString();
    });
    // A sample of edit boxes with no prompt; a left click on each must neither prompt nor log.
    for (QLineEdit* e : {window->Edit1, window->Edit5, window->Edit7, window->Edit14})
        QTest::mouseClick(e, Qt::LeftButton);
    EXPECT_EQ(prompts, 0);
    EXPECT_TRUE(window->Status->toPlainText().isEmpty());
}

TEST_F(WiringTest, CheckBox3ChangeRunsItsHandlerQuietly) {
    // setChecked starts it checked, so the click below unchecks it and its handler runs on a real
    // change.
    window->CheckBox3->setChecked(true);  // as the view writes it
    QTest::mouseClick(window->CheckBox3, Qt::LeftButton);
    EXPECT_FALSE(window->CheckBox3->isChecked());
    EXPECT_TRUE(window->Status->toPlainText().isEmpty());
    EXPECT_TRUE(component.journal().empty());
}

}  // namespace
}  // namespace apptest
