// The record on the real window polling krv-sim: a row per complete cycle holding what
// the view showed, no row for a failed one, the menu's entry, a folder that disappears
// mid-run; and the program's command line.
#include <QDir>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>

#include "CsvText.h"
#include "HeldFifo.h"
#include "SimWindowFixture.h"

namespace apptest {
namespace {

// The columns, as the window captions them.
const QStringList kHeader{
    "Time",
    "Dostawca",
    "Temperatura",
    "Odczyn pH",
    "Konduktancja",
    "Probka",
    "Objętość [l]",
    "Status KRV",
    "Status UAP",
    "Błąd KRV",
    "Czas otwarcia KRV",
    "Czas zamknięcia KRV",
    "Dolna granica pH",
    "Górna granica pH",
    "Górna granica L",
    "Górna granica T",
    "Żądanie próbki",
    "Nr próbki",
    "Nr palety",
    "Nr stacji KRV",
    "Kontyngent",
    "Nr dost do pr",
    "Zainicj odb ścieków",
    "Czas",
    "Obj - LSR",
    "Obj - MSR",
    "Objętość 2 [l]",
    "KRV zajęty",
    "sterowanie UPS",
    "Zasuwa 1",
    "Przepłukiwanie 1",
    "Opóźnienie",
    "Próbkowanie",
    "Przedmuch",
    "Ślimak",
    "Alarm",
    "Klapa",
    "Prasa",
    "Przepł prasy, śl",
    "Zasuwa 2",
    "Wyzwalanie dla PWE lub PSK",
    "W1 UAP",
    "W2 UPS",
    "W3 Blokada",
    "W4 Wył. krańcowy prasy",
    "W5 Syg. zwrotny od ślimaka",
    "W6 Syg. zwr. od PSK/PWE",
    "W7 Blokada",
    "W8 Zarezerwowane",
};

class RecordWindow : public SimWindowTest {
  protected:
    // Joins `name` onto the test's temporary folder; "visit/visit.csv" lands in a subfolder that
    // one test makes and later deletes while recording.
    QString recordPath(const QString& name) const {
        return QString::fromStdString(dir.file(name.toStdString()));
    }

    // The menu's record entry, as the menu pops up now.
    struct Entry {
        QString text;
        bool checked;
    };
    Entry recordEntry() {
        const std::unique_ptr<QMenu> popup(menu()->createMenu({0, 0}));
        const QAction* action = popup->findChild<QAction*>(QStringLiteral("RecordAction"));
        return action ? Entry{action->text(), action->isChecked()} : Entry{QStringLiteral("<none>"), false};
    }
    // Triggers the same action a user would click: it starts a record through the save chooser, or
    // stops the running one.
    void triggerRecordEntry() {
        const std::unique_ptr<QMenu> popup(menu()->createMenu({0, 0}));
        popup->findChild<QAction*>(QStringLiteral("RecordAction"))->trigger();
    }
};

// The expected rows come only from ticks with `lines == 0`, that is cycles that added no status
// log line. The run is 6 complete cycles, at least 3 failed ones, then 4 complete ones.
TEST_F(RecordWindow, ARowPerCompleteCycleHoldingWhatTheViewShowed) {
    const QString path = recordPath(QStringLiteral("visit.csv"));
    // The chooser is replaced so that triggering the entry records to `path` without a dialog;
    // TearDown puts the default back.
    app::setSaveFileChooser([&](QWidget*, const QString&) { return path; });
    // Taken before recording starts, so that every row's time must be at or after it; times have
    // whole-second resolution, hence the `>=` checks.
    const qint64 began = QDateTime::currentSecsSinceEpoch();
    triggerRecordEntry();
    ASSERT_TRUE(menu()->record().recording()) << window->Status->toPlainText().toStdString();
    startPolling();
    ASSERT_TRUE(runCompleteCycles(6));
    // Waits for at least 3 failed ticks and then one complete one, because the tick under way at
    // the switch may fail too; hence the `ASSERT_GE` below.
    failCycles(3);
    ASSERT_TRUE(runCompleteCycles(4));
    // The timer is stopped so that no tick is appended to `ticks` while the rows are compared.
    window->Timer1->stop();
    const qint64 ended = QDateTime::currentSecsSinceEpoch();

    std::vector<QStringList> expected;
    for (const Tick& t : ticks)
        if (t.lines == 0) expected.push_back(t.view);
    ASSERT_GE(failedCycles(), 3);

    const std::vector<QStringList> records = csvFile(path);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0], kHeader);
    // The header record is left out of the count: 10 complete cycles must give 11 records.
    ASSERT_EQ(records.size() - 1, expected.size()) << "a row per complete cycle, none for a failed one";
    qint64 previous = began;
    bool changed = false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const QStringList& r = records[i + 1];
        ASSERT_EQ(r.size(), kHeader.size()) << "row " << i;
        // The first column must parse as an ISO date and must lie between the start of the record
        // and the stop of the timer, never going backwards.
        const QDateTime at = QDateTime::fromString(r[0], Qt::ISODate);
        ASSERT_TRUE(at.isValid()) << r[0].toStdString();
        EXPECT_GE(at.toSecsSinceEpoch(), previous) << "row " << i;
        EXPECT_LE(at.toSecsSinceEpoch(), ended) << "row " << i;
        previous = at.toSecsSinceEpoch();
        // `mid(1)` drops "Time", leaving 48 values: the 26 edit texts and then the 22 check box
        // flags, which together with "Time" make the 49 header columns.
        EXPECT_EQ(r.mid(1), expected[i]) << "row " << i;
        // At least two neighbouring rows must differ, so the test cannot pass with a view that
        // never changed.
        if (i > 0 && expected[i] != expected[i - 1]) changed = true;
    }
    EXPECT_TRUE(changed) << "the station moved during the record";
}

TEST_F(RecordWindow, TheMenuShowsTheRecordAndStopsIt) {
    const QString path = recordPath(QStringLiteral("visit.csv"));
    EXPECT_EQ(recordEntry().text, "Record to file…");
    EXPECT_FALSE(recordEntry().checked);

    // Cancelled: nothing is recorded.
    app::setSaveFileChooser([](QWidget*, const QString&) { return QString(); });
    // The chooser returns an empty string, as a cancelled dialog would, and the record must stay
    // off.
    triggerRecordEntry();
    EXPECT_FALSE(menu()->record().recording());

    app::setSaveFileChooser([&](QWidget*, const QString&) { return path; });
    triggerRecordEntry();
    // While recording, the entry names only the file, not its folder, and shows a tick.
    EXPECT_EQ(recordEntry().text, "Stop recording to visit.csv");
    EXPECT_TRUE(recordEntry().checked);
    startPolling();
    ASSERT_TRUE(runCompleteCycles(2));
    triggerRecordEntry();
    EXPECT_FALSE(menu()->record().recording());
    EXPECT_EQ(recordEntry().text, "Record to file…");
    // Rows are counted right after the stop; two more cycles must leave the count unchanged. The
    // header plus at least 2 rows gives the lower bound of 3.
    const std::size_t rows = csvFile(path).size();
    ASSERT_TRUE(runCompleteCycles(2));
    EXPECT_EQ(csvFile(path).size(), rows) << "stopped: no more rows";
    EXPECT_GE(rows, 3u);
    // Only the opening line is in the log: starting and stopping a record add no status lines.
    EXPECT_EQ(window->Status->toPlainText(), "TCPIP: 127.0.0.1 opened.");
}

TEST_F(RecordWindow, AFolderThatDisappearsGivesOneLineAndPollingGoesOn) {
    // The record goes into a subfolder of its own, so that deleting that subfolder removes the
    // file's folder while the record is open.
    ASSERT_TRUE(QDir(QString::fromStdString(dir.path())).mkdir(QStringLiteral("visit")));
    const QString path = recordPath(QStringLiteral("visit/visit.csv"));
    // Starts the record directly, without the chooser.
    menu()->startRecording(path);
    startPolling();
    ASSERT_TRUE(runCompleteCycles(3));
    ASSERT_TRUE(QDir(recordPath(QStringLiteral("visit"))).removeRecursively());
    ASSERT_TRUE(runCompleteCycles(5)) << "the cycles go on";
    // `ticks` was cleared by startPolling, so the sum counts only the lines added since polling
    // began; the single expected line is the stop message.
    int lines = 0;
    for (const Tick& t : ticks) lines += t.lines;
    // The failed write's line came from a cycle that was complete.
    EXPECT_EQ(window->Status->toPlainText(), QStringLiteral("TCPIP: 127.0.0.1 opened.\nRecording to ") +
                                                 path + QStringLiteral(" stopped: the file was removed"));
    EXPECT_EQ(lines, 1);
    // Polling survives the failed write: the timer is still running.
    EXPECT_TRUE(window->Timer1->isActive());
    EXPECT_FALSE(menu()->record().recording());
    EXPECT_EQ(recordEntry().text, "Record to file…");
    // The record does not make the folder or the file again after they disappear.
    EXPECT_FALSE(QFile::exists(path)) << "nothing is made anew";
}

TEST_F(RecordWindow, ADiskThatStallsHoldsUpNoTick) {
    // The record goes to a FIFO held full, as to a stick that has stopped taking writes:
    // the cycles go on at the timer's pace while every row waits for the disk.
    const QString path = recordPath(QStringLiteral("stalled.csv"));
    // Makes a FIFO at `path` and holds it full, so any write to it cannot go through.
    HeldFifo disk(path);
    ASSERT_TRUE(disk.full());
    menu()->startRecording(path);
    ASSERT_TRUE(menu()->record().recording()) << window->Status->toPlainText().toStdString();
    startPolling();
    // Each call allows 3 s plus 1 s per cycle; a tick that blocked on the write would stall the
    // event loop, and the wait would time out.
    ASSERT_TRUE(runCompleteCycles(8)) << "a tick waited on the disk";
    window->Timer1->stop();
    // Nothing reached the disk meanwhile: the header and a row for every complete cycle
    // are still on their way, and the record is still on.
    EXPECT_EQ(menu()->record().rowsOnTheirWay(), static_cast<std::size_t>(completeCycles()) + 1);
    EXPECT_TRUE(menu()->record().recording());
    EXPECT_EQ(window->Status->toPlainText(), "TCPIP: 127.0.0.1 opened.");

    // The disk takes writes again: every row arrives, in order, holding what the view showed.
    for (int k = 0; k < 500 && !menu()->waitUntilRecorded(10); ++k) disk.drain();
    disk.drain();
    const std::vector<QStringList> records = csvRecords(QString::fromUtf8(disk.written()));
    ASSERT_EQ(records.size(), static_cast<std::size_t>(completeCycles()) + 1);
    EXPECT_EQ(records[0], kHeader);
    std::size_t row = 1;
    for (const Tick& t : ticks) {
        // Failed ticks have no row; `row` starts at 1 to step past the header.
        if (t.lines != 0) continue;
        EXPECT_EQ(records[row].mid(1), t.view) << "row " << row;
        ++row;
    }
    // The record is stopped so that it is not left running when TearDown closes the window.
    menu()->stopRecording();
}

// The program itself: its command line before any window.
struct ProgramRun {
    int exitCode;
    QString out, err;
};

// Runs the program named by the KRV_MODBUSKRV environment variable; if it has not ended after 20
// s, it is killed and the result is -1 with empty output.
ProgramRun runProgram(const QStringList& arguments) {
    QProcess process;
    process.start(QString::fromLocal8Bit(qgetenv("KRV_MODBUSKRV")), arguments);
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        return {-1, {}, {}};
    }
    return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

TEST(ProgramCommandLine, HelpAndMistakesEndAtOnce) {
    const ProgramRun help = runProgram({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("--record <FILE>"))) << help.out.toStdString();
    // Help goes to standard output with exit code 0, and no "modbuskrv:" error line on standard
    // error; a missing option value gives exit code 2 and the message on standard error only.
    EXPECT_FALSE(help.err.contains(QStringLiteral("modbuskrv:"))) << help.err.toStdString();

    const ProgramRun bad = runProgram({QStringLiteral("--record")});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.out.isEmpty());
    EXPECT_TRUE(bad.err.contains(
        QStringLiteral("modbuskrv: Missing value after '--record'.\nTry 'modbuskrv --help'.\n")))
        << bad.err.toStdString();
}

}  // namespace
}  // namespace apptest
