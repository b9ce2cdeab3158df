// The real window polling krv-sim behind a serial device server (--rtu-tcp) through COM 5,
// mapped by MODBUSSRV_COM5=tcp://...: it shows what the same frozen station shows over
// Modbus TCP, and a limit typed into the dialog reaches the station; the status log names
// why a device server cannot be reached.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "../app/WindowFixture.h"
#include "../limits/DialogDriver.h"
#include "Harness.h"  // krv-sim as a child process (tests/sim)
#include "app/Childwin.h"
#include "support/LoopbackListeners.h"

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

// "Start" on COM 5 when the device server refuses the connection, or never takes it (its
// backlog full): the status log says which, with the address, and nothing polls.
TEST_F(DeviceServerWindow, StartOnCom5NamesARefusedAndATimedOutConnection) {
    const testsupport::RefusingPort refusing;
    const testsupport::FullListener full;
    ASSERT_TRUE(full.full()) << "the backlog never filled";
    const std::string refusingAt = "127.0.0.1:" + std::to_string(refusing.port());
    const std::string fullAt = "127.0.0.1:" + std::to_string(full.port());
    struct Case {
        std::string at, reason;
    };
    const Case cases[] = {
        {refusingAt, "the connection to " + refusingAt + " was refused (nothing listens there)"},
        {fullAt, "no connection to " + fullAt + " within 1000 ms"},  // the window's time-out
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.at);
        ASSERT_EQ(::setenv("MODBUSSRV_COM5", ("tcp://" + k.at).c_str(), 1), 0);
        window->Status->clear();
        window->ComboBox1->setEditText("5");
        click(window->Button1);
        EXPECT_EQ(log(), QStringList{QString::fromStdString("Com5 (tcp://" + k.at +
                                                            ") could not open: " + k.reason)});
        EXPECT_FALSE(window->Timer1->isActive());
        click(window->Button2);
    }
}

namespace {
// Set for this program run again in a network namespace of its own (see below).
constexpr char kOwnNamespace[] = "KRV_TEST_OWN_NETWORK_NAMESPACE";
}  // namespace

// The lookup of a host name needs a network namespace of its own, with no network at
// all, so that nothing leaves the machine: the test runs itself once more inside one.
TEST_F(DeviceServerWindow, StartOnCom5NamesAHostThatDoesNotResolve) {
    if (std::getenv(kOwnNamespace)) GTEST_SKIP() << "the run inside the namespace";
    ::setenv(kOwnNamespace, "1", 1);
    const simtest::Result r =
        simtest::run({"unshare", "-rn", std::filesystem::read_symlink("/proc/self/exe").string(),
                      "--gtest_filter=DeviceServerWindow.InANetworkNamespaceOfItsOwnAHostDoesNotResolve"});
    ::unsetenv(kOwnNamespace);
    if (r.err.rfind("unshare: ", 0) == 0) GTEST_SKIP() << "no network namespace of its own here: " << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test."), std::string::npos) << r.out;
}

TEST_F(DeviceServerWindow, InANetworkNamespaceOfItsOwnAHostDoesNotResolve) {
    if (!std::getenv(kOwnNamespace)) GTEST_SKIP() << "run by StartOnCom5NamesAHostThatDoesNotResolve";
    ASSERT_EQ(::setenv("MODBUSSRV_COM5", "tcp://station.invalid:4001", 1), 0);
    window->ComboBox1->setEditText("5");
    click(window->Button1);
    const QStringList lines = log();
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    // The resolver's own reason follows in brackets.
    EXPECT_TRUE(
        lines[0].startsWith("Com5 (tcp://station.invalid:4001) could not open: the host name "
                            "'station.invalid' does not resolve ("))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(")"));
    EXPECT_FALSE(window->Timer1->isActive());
}
