// The real window's buttons and limit fields with the real component, the real input
// dialog typed into, and a real libmodbus slave on the other side.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <memory>

#include "../app/WindowFixture.h"
#include "../limits/DialogDriver.h"
#include "app/Childwin.h"
#include "app/Shell.h"
#include "modbussrv/Register.h"
#include "support/ModbusTestSlave.h"
#include "support/RecordingComponent.h"

using testsupport::ModbusTestSlave;

namespace {

// Window tests that drive the real widgets by mouse clicks and read back the text the window wrote
// to its Status box.
class LinkWindow : public apptest::WindowTest {
  protected:
    void TearDown() override {
        apptest::WindowTest::TearDown();
        modbussrv::registerComponent();  // again, after a test that put the fake in its place
    }
    // Splitting an empty QString yields one empty string, so empty text is mapped to an empty list
    // here to let tests compare against QStringList{}.
    QStringList log() const {
        const QString text = window->Status->toPlainText();
        return text.isEmpty() ? QStringList{} : text.split(QLatin1Char('\n'));
    }
    void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }
};

}  // namespace

TEST_F(LinkWindow, TcpServerThenAPhLimitTypedInTheDialogReachesTheSlave) {
    auto slave = ModbusTestSlave::tcp();
    window->Edit24->setText("127.0.0.1");
    window->Edit25->setText(QString::number(slave->port()));
    // Button3 starts the TCP/IP link; unlike the serial start, it leaves the slave box Edit26
    // enabled.
    click(window->Button3);
    ASSERT_EQ(log(), QStringList{"TCPIP: 127.0.0.1 opened."});
    EXPECT_TRUE(window->Timer1->isActive());
    EXPECT_TRUE(window->Edit26->isEnabled());

    {
        // The answers are typed into the dialogs in order: two prompts, both captioned "Odczyn
        // pH", take 85 as the upper limit (register 405) and 65 as the lower (register 404).
        limitstest::TypedAnswers typed({"85", "65"});
        click(window->Edit3);
        EXPECT_EQ(typed.captions, (QStringList{"Odczyn pH", "Odczyn pH"}));
    }
    EXPECT_EQ(slave->holdingRegister(405), 85);
    EXPECT_EQ(slave->holdingRegister(404), 65);

    // Button2 stops polling; the limit entered earlier is still held in the program state after
    // the stop.
    click(window->Button2);
    EXPECT_FALSE(window->Timer1->isActive());
    EXPECT_EQ(log().filter("Com port closed.").size(), 1);
    EXPECT_EQ(state->limits.NewPhUpperLimit, 85);
}

TEST_F(LinkWindow, StartOnAPseudoTerminalThenATemperatureLimit) {
    auto slave = ModbusTestSlave::rtu();
    // The component finds the device for port 5 through MODBUSSRV_COM5, so the combo box text "5"
    // reaches the pseudo-terminal.
    ASSERT_EQ(::setenv("MODBUSSRV_COM5", slave->devicePath().c_str(), 1), 0);
    window->ComboBox1->setEditText("5");
    click(window->Button1);
    ASSERT_EQ(log(), QStringList{"Com5 port opened."});
    EXPECT_FALSE(window->ComboBox1->isEnabled());
    EXPECT_FALSE(window->Edit26->isEnabled());
    EXPECT_TRUE(window->Timer1->isActive());

    {
        limitstest::TypedAnswers typed({"450"});
        click(window->Edit2);
        EXPECT_EQ(typed.captions, QStringList{"Temperatura"});
    }
    EXPECT_EQ(slave->holdingRegister(407), 450);

    // A cancelled prompt writes nothing and reports the empty text.
    {
        // std::nullopt cancels the dialog instead of typing into it.
        limitstest::TypedAnswers typed({std::nullopt});
        click(window->Edit4);
    }
    EXPECT_EQ(slave->holdingRegister(406), 0);
    EXPECT_TRUE(log().contains("'' is not a valid integer value"));

    click(window->Button2);
    EXPECT_TRUE(window->ComboBox1->isEnabled());
    EXPECT_TRUE(window->Edit26->isEnabled());
    EXPECT_FALSE(window->Timer1->isActive());
    ::unsetenv("MODBUSSRV_COM5");
}

TEST_F(LinkWindow, TcpServerWithTheDefaultPanelPassesItsTextsAsTyped) {
    // The fake records every call and property access on each instance, numbered "#1" for the
    // first.
    testsupport::RecordingComponent fake;  // replaces the real component for this test
    // With connect answering false, the journal shows the host text and the default port "502"
    // passed as strings, and the log line carries no system reason.
    fake.answer("connect", automation::Variant(false));
    const std::string host = window->Edit24->text().toStdString();
    ASSERT_FALSE(host.empty());
    click(window->Button3);
    EXPECT_EQ(fake.journal(), (std::vector<std::string>{
                                  "#1 OpenConnection(\"" + host + "\", 2)",
                                  "#1 Host = \"" + host + "\"",
                                  "#1 TcpPort = \"502\"",
                                  "#1 TimeOut = 1000",
                                  "#1 RaiseError = True",
                                  "#1 connect?",
                                  "#1 Host?",
                                  "#1 connect?",
                              }));
    EXPECT_EQ(log(), QStringList{QString::fromStdString("TCPIP: " + host + " could not open.")});
    // A failed connect leaves the timer off.
    EXPECT_FALSE(window->Timer1->isActive());
}
