// Polling behind every dialog: the real window polls krv-sim through the real component
// with slow reads (120 ms each, as a slow station answers) at the real interval of one
// second, and a limit prompt, the status log's menu or the record's file dialog is
// opened in the middle of a cycle and held open. Behind each the view keeps changing,
// no tick is lost for more than one interval, and afterwards every record row holds
// values read within one interval before its time: krv-sim's "stamp on" makes input
// register 109 (shown in Edit31, recorded as "Objętość 2 [l]") read as its clock.
#include <QElapsedTimer>
#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QTimer>
#include <functional>

#include "CsvText.h"
#include "SimWindowFixture.h"
#include "app/StationCycles.h"

namespace apptest {
namespace {

constexpr int kIntervalMs = 1000;
constexpr std::size_t kCyclesBehind = 3;  // a dialog is held open until so many cycles ran behind it
constexpr int kStampColumn = 26;          // "Objętość 2 [l]": Edit31, input register 109

class BehindDialogs : public SimWindowTest {
  protected:
    void SetUp() override {
        SimWindowTest::SetUp();
        if (HasFatalFailure()) return;
        window->Timer1->setInterval(kIntervalMs);
        control("fault slow=120");
        control("stamp on");
        QObject::connect(window->stationCycles(), &app::StationCycles::completed, window.get(),
                         [this](const station::StationSnapshot&, const station::ResultArrays&,
                                const station::CycleStamp& stamp) {
                             completions.push_back({stamp.steadyMs, window->Edit31->text(),
                                                    window->cyclesUnderWay(), menu()->record().recording()});
                         });
        // As each tick falls due (its cycle runs from the event queue after this): one in
        // the held dialog's own loop, outside any cycle but the interrupted one.
        QObject::connect(window->Timer1, &QTimer::timeout, window.get(), [this] {
            if (held && !closing && window->cyclesUnderWay() == 1) ++ticksBehind;
        });
        // The cycles that ran behind the held dialog, whatever their end (on a loaded
        // machine a nested cycle may take longer than an interval and be told stale).
        const auto ranBehind = [this] {
            if (held && !closing) ++cyclesBehind;
        };
        QObject::connect(window->stationCycles(), &app::StationCycles::completed, window.get(), ranBehind);
        QObject::connect(window->stationCycles(), &app::StationCycles::stale, window.get(), ranBehind);
        QObject::connect(window->stationCycles(), &app::StationCycles::failed, window.get(), ranBehind);
    }

    struct Completion {
        std::int64_t steadyMs;
        QString stamp;  // what Edit31 showed: the clock of the slave at read 3
        int depth;      // the cycles still under way when it was told: 1 behind a dialog
        bool recorded;  // the record was on: the cycle gave a row
    };

    // Runs `open` (which returns when its dialog has been closed) from a pump of a
    // polling cycle: the first moment a cycle is under way and handles events.
    void openDuringACycle(const std::function<void()>& open) {
        bool opened = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (opened || window->cyclesUnderWay() != 1) return;
            opened = true;
            watch.stop();
            open();
        });
        watch.start(5);
        ASSERT_TRUE(waitUntil([&] { return opened; }, 10000)) << "no cycle was caught under way";
        // The interrupted cycle has ended by now: `open` returned inside its pump.
        ASSERT_TRUE(waitUntil([&] { return window->cyclesUnderWay() == 0; }, 5000));
    }

    // Holds the dialog that `find` finds until kCyclesBehind cycles have completed
    // behind it, then `close`s it.
    void holdThenClose(std::function<QWidget*()> find, std::function<void(QWidget*)> close) {
        holder = std::make_unique<QTimer>();
        QObject::connect(holder.get(), &QTimer::timeout, [this, find, close] {
            QWidget* dialog = find();
            if (!dialog || !dialog->isVisible()) return;
            if (!held) {
                held = true;
                heldFor.start();
                completionsBefore = completions.size();
                depthWhenShown = window->cyclesUnderWay();
            }
            // Closed after a while all the same, should polling stop behind it.
            if (completions.size() - completionsBefore < kCyclesBehind && !heldFor.hasExpired(20000)) return;
            holder->stop();
            closing = true;
            close(dialog);
        });
        holder->start(10);
    }

    // What happened while the dialog was held: every tick that came meanwhile ran a
    // cycle behind it, nested in the interrupted one, and each showed the slave's clock
    // moving on.
    void expectPollingWentOnBehindTheDialog() {
        ASSERT_TRUE(held) << "the dialog never showed";
        EXPECT_EQ(depthWhenShown, 1) << "opened inside a cycle";
        ASSERT_GE(completions.size(), completionsBefore + kCyclesBehind)
            << "polling stopped behind the dialog";
        const std::vector<Completion> behind(
            completions.begin() + static_cast<std::ptrdiff_t>(completionsBefore),
            completions.begin() + static_cast<std::ptrdiff_t>(completionsBefore + kCyclesBehind));
        QSet<QString> stamps;
        for (const Completion& c : behind) {
            EXPECT_EQ(c.depth, 1) << "nested in the interrupted cycle";
            stamps.insert(c.stamp);
        }
        EXPECT_EQ(stamps.size(), static_cast<qsizetype>(behind.size())) << "the view changed every cycle";
        // No tick was lost to the dialog: each that fell due in its loop ran a cycle (but
        // the first, which may have come before the dialog was seen, and the last, which
        // may have met the dialog closing).
        EXPECT_GE(cyclesBehind + 1, ticksBehind);
        EXPECT_GE(ticksBehind + 1, cyclesBehind);
        EXPECT_GE(ticksBehind, kCyclesBehind - 1);
    }

    // Every row's values were read within one interval before its time: the slave's
    // clock in tenths of a second within the hour against the row's second.
    void expectEveryRowFresh(const QString& path, std::size_t leastRows) {
        ASSERT_TRUE(menu()->waitUntilRecorded(5000));
        const std::vector<QStringList> records = csvFile(path);
        ASSERT_GE(records.size(), leastRows + 1);
        ASSERT_EQ(records[0].value(kStampColumn), QStringLiteral("Objętość 2 [l]"));
        for (std::size_t i = 1; i < records.size(); ++i) {
            const QDateTime at = QDateTime::fromString(records[i][0], Qt::ISODate);
            ASSERT_TRUE(at.isValid()) << records[i][0].toStdString();
            const int rowTenths = static_cast<int>(at.toSecsSinceEpoch() % 3600) * 10;
            const int readTenths = records[i][kStampColumn].toInt();
            int lag = (rowTenths - readTenths) % 36000;
            if (lag > 18000) lag -= 36000;
            if (lag <= -18000) lag += 36000;
            // The row's time is cut to its second: the cycle ended up to a second later.
            EXPECT_LE(lag, kIntervalMs / 100 + 1) << "row " << i << " at " << records[i][0].toStdString()
                                                  << " holds a value read " << lag / 10.0 << " s before";
            EXPECT_GE(lag, -10 - 1) << "row " << i << ": read after its time";
        }
        std::size_t recorded = 0;
        for (const Completion& c : completions) recorded += c.recorded;
        EXPECT_EQ(records.size() - 1, recorded) << "a row for every cycle told complete";
    }

    QString startRecord() {
        const QString path = QString::fromStdString(dir.file("visit.csv"));
        menu()->startRecording(path);
        EXPECT_TRUE(menu()->record().recording());
        return path;
    }

    std::vector<Completion> completions;
    std::unique_ptr<QTimer> holder;
    bool held = false, closing = false;
    QElapsedTimer heldFor;
    std::size_t completionsBefore = 0;
    std::size_t ticksBehind = 0;   // ticks that fell due in the held dialog's loop
    std::size_t cyclesBehind = 0;  // cycles that ended while it was held
    int depthWhenShown = 0;
};

TEST_F(BehindDialogs, ALimitPromptOpenedMidCycle) {
    const QString path = startRecord();
    startPolling();
    ASSERT_TRUE(runCompleteCycles(2));
    holdThenClose([] { return qobject_cast<QInputDialog*>(QApplication::activeModalWidget()); },
                  [](QWidget* dialog) {
                      auto* input = static_cast<QInputDialog*>(dialog);
                      input->setTextValue(QStringLiteral("412"));
                      input->accept();
                  });
    // The click is handled in the pump, as an operator's click during a cycle is.
    openDuringACycle([this] { QTest::mouseClick(window->Edit2, Qt::LeftButton); });
    expectPollingWentOnBehindTheDialog();
    // The write went out between two reads of the interrupted cycle; the next cycles
    // read it back.
    ASSERT_TRUE(waitUntil([&] { return window->Edit15->text() == QStringLiteral("412"); }, 5000))
        << window->Status->toPlainText().toStdString();
    ASSERT_TRUE(runCompleteCycles(2));
    window->Timer1->stop();
    EXPECT_EQ(window->Status->toPlainText(), QStringLiteral("TCPIP: 127.0.0.1 opened."));
    expectEveryRowFresh(path, kCyclesBehind + 2);
}

TEST_F(BehindDialogs, TheStatusLogMenuHeldOpenMidCycle) {
    const QString path = startRecord();
    startPolling();
    ASSERT_TRUE(runCompleteCycles(2));
    holdThenClose([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); },
                  [](QWidget* menu) { menu->close(); });
    openDuringACycle([this] { emit window->Status->customContextMenuRequested(QPoint(10, 10)); });
    expectPollingWentOnBehindTheDialog();
    ASSERT_TRUE(runCompleteCycles(2));
    window->Timer1->stop();
    expectEveryRowFresh(path, kCyclesBehind + 2);
}

TEST_F(BehindDialogs, TheRecordFileDialogHeldOpenMidCycle) {
    // "Record to file…" from the menu, whose entry is chosen in the middle of a cycle:
    // the file dialog runs its loop inside the menu's, which runs inside the pump.
    const QString path = QString::fromStdString(dir.file("visit.csv"));
    startPolling();
    ASSERT_TRUE(runCompleteCycles(2));
    holdThenClose([] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); },
                  [path](QWidget* dialog) {
                      auto* files = static_cast<QFileDialog*>(dialog);
                      // The path typed into its name field, and Enter.
                      auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                      ASSERT_NE(name, nullptr);
                      name->setText(path);
                      QTest::keyClick(name, Qt::Key_Return);
                  });
    openDuringACycle([this] {
        const std::unique_ptr<QMenu> popup(menu()->createMenu({0, 0}));
        popup->findChild<QAction*>(QStringLiteral("RecordAction"))->trigger();
    });
    expectPollingWentOnBehindTheDialog();
    ASSERT_TRUE(menu()->record().recording()) << window->Status->toPlainText().toStdString();
    ASSERT_TRUE(runCompleteCycles(3));
    window->Timer1->stop();
    expectEveryRowFresh(path, 3);
}

}  // namespace
}  // namespace apptest
