// The real window polling a real libmodbus slave over loopback TCP through the real
// component: "TCP Server" opens the link, Timer1 drives the cycles.
#include <gtest/gtest.h>

#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <memory>
#include <vector>

#include "app/Childwin.h"
#include "app/Shell.h"
#include "support/ModbusTestSlave.h"

class EndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        slave = testsupport::ModbusTestSlave::tcp();
        state = std::make_unique<app::ProgramState>();
        window = std::make_unique<TMDIChild>(*state);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->Timer1->setInterval(100);  // shorter ticks, the same cycle
        window->Edit24->setText(QStringLiteral("127.0.0.1"));
        window->Edit25->setText(QString::number(slave->port()));
        window->Edit26->setText(QStringLiteral("1"));
        // After the window's own handler: what each tick added to the log.
        QObject::connect(window.get(), &TMDIChild::tickHandled, window.get(),
                         [this] { perTick.push_back(lines() - std::exchange(seen, lines())); });
    }
    void TearDown() override {
        window.reset();
        state.reset();
        slave.reset();
    }

    void startPolling() {
        QTest::mouseClick(window->Button3, Qt::LeftButton);
        ASSERT_TRUE(window->Timer1->isActive()) << window->Status->toPlainText().toStdString();
        seen = lines();
    }
    int lines() const { return window->Status->blockCount(); }
    QString lastLine() const { return window->Status->document()->lastBlock().text(); }

    std::unique_ptr<testsupport::ModbusTestSlave> slave;
    std::unique_ptr<app::ProgramState> state;
    std::unique_ptr<TMDIChild> window;
    std::vector<int> perTick;
    int seen = 0;
};

TEST_F(EndToEnd, SlaveValuesAppearInTheirControls) {
    slave->setHoldingRegister(400, 1234);  // supplier
    slave->setHoldingRegister(401, 9999);  // shown nowhere
    slave->setHoldingRegister(404, 65);    // lower pH limit
    slave->setHoldingRegister(407, 250);   // temperature limit
    slave->setHoldingRegister(416, 600);   // current time
    slave->setInputRegister(100, 1);       // station status
    slave->setInputRegister(101, 65535);   // volume, low word
    slave->setInputRegister(102, 1);       // volume, high word: 131071 / 10 = 13107.1
    slave->setInputRegister(103, 72);      // pH
    slave->setInputRegister(108, 0x8005);  // error bits 15, 2 and 0
    slave->setInputRegister(109, 40000);   // second volume, above 32767
    slave->setCoil(5, true);               // gate 1
    slave->setCoil(15, true);              // alarm
    slave->setDiscreteInput(2, true);      // W3
    startPolling();
    QTRY_COMPARE_WITH_TIMEOUT(window->Edit1->text(), QStringLiteral("1234"), 5000);
    EXPECT_EQ(window->Edit12->text(), "65");
    EXPECT_EQ(window->Edit15->text(), "250");
    EXPECT_EQ(window->Edit23->text(), "600");
    EXPECT_EQ(window->Edit7->text(), "1");
    EXPECT_EQ(window->Edit6->text(), "13107");
    EXPECT_EQ(window->Edit28->text(), "65535");
    EXPECT_EQ(window->Edit27->text(), "1");
    EXPECT_EQ(window->Edit3->text(), "72");
    EXPECT_EQ(window->Edit9->text(), "1000000000000101");
    EXPECT_EQ(window->Edit31->text(), "40000");
    EXPECT_TRUE(window->CheckBox3->isChecked());
    EXPECT_TRUE(window->CheckBox9->isChecked());
    EXPECT_FALSE(window->CheckBox8->isChecked());
    EXPECT_TRUE(window->CheckBox18->isChecked());
    EXPECT_FALSE(window->CheckBox16->isChecked());

    // A change on the slave shows after the next tick.
    slave->setHoldingRegister(400, 4321);
    slave->setCoil(5, false);
    slave->setDiscreteInput(7, true);
    QTRY_COMPARE_WITH_TIMEOUT(window->Edit1->text(), QStringLiteral("4321"), 5000);
    EXPECT_FALSE(window->CheckBox3->isChecked());
    EXPECT_TRUE(window->CheckBox23->isChecked());
    for (int added : perTick) EXPECT_EQ(added, 0);
}

TEST_F(EndToEnd, StoppedSlaveGivesOneLinePerCycleThenFreshValues) {
    slave->setHoldingRegister(400, 11);
    startPolling();
    QTRY_COMPARE_WITH_TIMEOUT(window->Edit1->text(), QStringLiteral("11"), 5000);

    slave->stop();
    perTick.clear();
    seen = lines();
    QTRY_VERIFY_WITH_TIMEOUT(perTick.size() >= 4, 10000);
    // The tick under way when the slave stopped may still have succeeded.
    for (std::size_t k = 1; k < perTick.size(); ++k) EXPECT_EQ(perTick[k], 1) << "tick " << k;
    EXPECT_FALSE(lastLine().isEmpty());
    EXPECT_EQ(window->Edit1->text(), "11");  // the last complete cycle stays on show
    EXPECT_TRUE(window->Timer1->isActive());

    slave->setHoldingRegister(400, 22);
    slave->start();
    QTRY_COMPARE_WITH_TIMEOUT(window->Edit1->text(), QStringLiteral("22"), 10000);
    perTick.clear();
    QTRY_VERIFY_WITH_TIMEOUT(perTick.size() >= 3, 5000);
    for (int added : perTick) EXPECT_EQ(added, 0);
}
