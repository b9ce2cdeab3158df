// The real window polling krv-sim behind a serial device server (--rtu-tcp) through COM 5,
// mapped by MODBUSSRV_COM5=tcp://...: it shows what the same frozen station shows over
// Modbus TCP, and a limit typed into the dialog reaches the station.
#include <gtest/gtest.h>

#include <QCheckBox>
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
#include "Harness.h"  // krv-sim as a child process (tests/sim)
#include "app/Childwin.h"

namespace {

// The view, control by control: every value the window shows of a station.
QStringList viewOf(const QWidget& w) {
    QStringList texts;
    for (const QLineEdit* e : w.findChildren<QLineEdit*>()) {
        const QString name = e->objectName();
        if (name.startsWith(QLatin1String("Edit")) && name != QLatin1String("Edit24") &&
            name != QLatin1String("Edit25") && name != QLatin1String("Edit26"))
            texts << name + QLatin1Char('=') + e->text();
    }
    for (const QCheckBox* b : w.findChildren<QCheckBox*>())
        texts << b->objectName() + QLatin1Char('=') + (b->isChecked() ? QLatin1Char('1') : QLatin1Char('0'));
    texts.sort();
    return texts;
}

class DeviceServerWindow : public apptest::WindowTest {
  protected:
    void TearDown() override {
        apptest::WindowTest::TearDown();
        ::unsetenv("MODBUSSRV_COM5");
    }
    QStringList log() const { return window->Status->toPlainText().split(QLatin1Char('\n')); }
    void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }
    // Until a tick has shown the station (the volume box filled) after `before` ticks.
    QStringList viewAfterTicks(int ticks) {
        int seen = 0;
        auto c = QObject::connect(window->Timer1, &QTimer::timeout, window.get(), [&] { ++seen; });
        EXPECT_TRUE(apptest::waitUntil([&] { return seen >= ticks; }, 10000 + ticks * 1000));
        QObject::disconnect(c);
        return viewOf(*window);
    }
};

}  // namespace

TEST_F(DeviceServerWindow, StartOnCom5ShowsEveryValueAndALimitReachesTheStation) {
    const std::vector<std::string> station{"--freeze", "--seed",   "11",       "--time",
                                           "615",      "--volume", "123456789"};
    std::vector<std::string> rtu{"--rtu-tcp", "127.0.0.1:0"}, tcp{"--tcp", "127.0.0.1:0"};
    rtu.insert(rtu.end(), station.begin(), station.end());
    tcp.insert(tcp.end(), station.begin(), station.end());
    simtest::Sim sim(rtu), twin(tcp);
    ASSERT_TRUE(sim.ready()) << sim.errors();
    ASSERT_TRUE(twin.ready()) << twin.errors();
    window->Timer1->setInterval(100);
    const auto typeTemperatureLimit = [&] {
        limitstest::TypedAnswers typed({"450"});
        click(window->Edit2);
        EXPECT_EQ(typed.captions, QStringList{"Temperatura"});
    };

    // The same station over Modbus TCP: what the window shows of it, before and after the
    // limit is written.
    window->Edit24->setText(QStringLiteral("127.0.0.1"));
    window->Edit25->setText(QString::fromStdString(twin.port()));
    click(window->Button3);
    ASSERT_TRUE(window->Timer1->isActive()) << window->Status->toPlainText().toStdString();
    const QStringList before = viewAfterTicks(3);
    typeTemperatureLimit();
    const QStringList after = viewAfterTicks(3);
    ASSERT_NE(after, before);
    click(window->Button2);
    window->Status->clear();

    ASSERT_EQ(::setenv("MODBUSSRV_COM5", ("tcp://127.0.0.1:" + sim.port()).c_str(), 1), 0);
    window->ComboBox1->setEditText("5");
    click(window->Button1);
    ASSERT_EQ(log(), QStringList{"Com5 port opened."});
    ASSERT_TRUE(window->Timer1->isActive());
    EXPECT_EQ(viewAfterTicks(3), before);
    typeTemperatureLimit();
    EXPECT_EQ(viewAfterTicks(3), after);
    EXPECT_EQ(log(), QStringList{"Com5 port opened."});  // no cycle failed, no write either
    click(window->Button2);
}
