#pragma once
// The real window polling krv-sim over Modbus TCP through the real component, with
// shortened ticks; a tick's outcome (the status log lines it added, what the view then
// showed) is kept for each tick.
#include <QCheckBox>
#include <QDateTime>
#include <QLineEdit>
#include <QTextBlock>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "Harness.h"  // krv-sim as a child process (tests/sim)
#include "WindowFixture.h"
#include "app/SaveText.h"
#include "app/StatusLogMenu.h"

namespace apptest {

// What the view shows, control by control, in the order of a record's columns: the
// edit boxes, then the output and the input check boxes ("1" ticked).
inline const std::vector<const char*> kViewEdits{
    "Edit1",  "Edit2",  "Edit3",  "Edit4",  "Edit5",  "Edit6",  "Edit7",  "Edit8",  "Edit9",
    "Edit10", "Edit11", "Edit12", "Edit13", "Edit14", "Edit15", "Edit16", "Edit17", "Edit18",
    "Edit19", "Edit20", "Edit21", "Edit22", "Edit23", "Edit28", "Edit27", "Edit31"};
inline const std::vector<const char*> kViewBoxes{
    "CheckBox1",  "CheckBox2",  "CheckBox3",  "CheckBox4",  "CheckBox5",  "CheckBox6",
    "CheckBox7",  "CheckBox8",  "CheckBox9",  "CheckBox10", "CheckBox11", "CheckBox12",
    "CheckBox13", "CheckBox14", "CheckBox16", "CheckBox17", "CheckBox18", "CheckBox19",
    "CheckBox20", "CheckBox21", "CheckBox22", "CheckBox23"};

struct Tick {
    int lines = 0;         // status log lines the tick added: 0 for a complete cycle
    QStringList view;      // what the view showed after it
    qint64 endedAtMs = 0;  // when it ended
};

class SimWindowTest : public WindowTest {
  protected:
    static constexpr int kTickMs = 100;
    static constexpr int kSeenMark = 0x5EC0;  // userState of a log line already counted

    void SetUp() override {
        fifo = dir.file("control");
        sim = std::make_unique<simtest::Sim>(
            std::vector<std::string>{"--tcp", "127.0.0.1:0", "--control", fifo, "--seed", "11"});
        ASSERT_TRUE(sim->ready()) << sim->errors();
        WindowTest::SetUp();
        window->Timer1->setInterval(kTickMs);
        window->Edit24->setText(QStringLiteral("127.0.0.1"));
        window->Edit25->setText(QString::fromStdString(sim->port()));
        // After the window's own handler of each tick: what it left.
        QObject::connect(window.get(), &TMDIChild::tickHandled, window.get(), [this] {
            ticks.push_back({newLines(), viewTexts(), QDateTime::currentMSecsSinceEpoch()});
        });
    }
    void TearDown() override {
        app::setSaveFileChooser({});
        WindowTest::TearDown();
        sim.reset();
    }

    app::StatusLogMenu* menu() const { return window->statusLogMenu(); }

    // "TCP Server": the link opens and Timer1 ticks.
    void startPolling() {
        QTest::mouseClick(window->Button3, Qt::LeftButton);
        ASSERT_TRUE(window->Timer1->isActive()) << window->Status->toPlainText().toStdString();
        newLines();  // "TCPIP: 127.0.0.1 opened."
        ticks.clear();
    }
    void control(const std::string& command) { ASSERT_EQ(sim->control(fifo, command), "ok") << command; }

    // Handles events until `count` more ticks have ended; false if they did not come.
    bool runTicks(int count) {
        const std::size_t target = ticks.size() + static_cast<std::size_t>(count);
        return waitUntil([&] { return ticks.size() >= target; }, 3000 + count * 1000);
    }
    // Until `count` more complete cycles have ended.
    bool runCompleteCycles(int count) {
        const int target = completeCycles() + count;
        return waitUntil([&] { return completeCycles() >= target; }, 3000 + count * 1000);
    }
    int completeCycles() const {
        int n = 0;
        for (const Tick& t : ticks) n += t.lines == 0;
        return n;
    }
    int failedCycles() const { return static_cast<int>(ticks.size()) - completeCycles(); }

    // A run of failing cycles: the simulator answers every request with exception 4
    // for `count` ticks that failed, then answers again.
    void failCycles(int count) {
        control("fault exception=4");
        const int target = failedCycles() + count;
        ASSERT_TRUE(waitUntil([&] { return failedCycles() >= target; }, 3000 + count * 1000));
        control("fault none");
        // The tick under way at the switch may still fail.
        ASSERT_TRUE(runCompleteCycles(1));
    }

    QStringList viewTexts() const {
        QStringList texts;
        for (const char* name : kViewEdits)
            texts << window->findChild<QLineEdit*>(QLatin1String(name))->text();
        for (const char* name : kViewBoxes)
            texts << (window->findChild<QCheckBox*>(QLatin1String(name))->isChecked() ? QStringLiteral("1")
                                                                                      : QStringLiteral("0"));
        return texts;
    }

    // Lines added to the status log since the last call.
    int newLines() {
        int n = 0;
        QTextDocument* doc = window->Status->document();
        for (QTextBlock b = doc->lastBlock(); b.isValid() && b.userState() != kSeenMark; b = b.previous()) {
            if (!(b.blockNumber() == 0 && doc->isEmpty())) ++n;
            b.setUserState(kSeenMark);
        }
        return n;
    }

    simtest::TempDir dir;
    std::string fifo;
    std::unique_ptr<simtest::Sim> sim;
    std::vector<Tick> ticks;
};

}  // namespace apptest
