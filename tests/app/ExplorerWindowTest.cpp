// The register explorer on the real main window, opened from the status log's menu, with
// the recording fake component taught the explorer's members: reads in each format and
// order, the answers kept with their requests, the window free while a call waits, writes
// behind "Allow writes" and the confirmation, the scanner, the rows' file and the CSV.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include "ExplorerRowSetup.h"
#include "WindowFixture.h"
#include "app/SaveText.h"
#include "app/StatusLogMenu.h"
#include "explorer/Dialogs.h"
#include "explorer/ExplorerWindow.h"
#include "explorer/ScanDialog.h"
#include "support/ExplorerFake.h"
#include "support/RecordingComponent.h"

namespace apptest {
namespace {

using explorer::ExplorerWindow;
using explorer::Format;
using explorer::Order;

// Drives the register explorer through the main window's status log menu against a recording fake
// component, checking reads, errors, polling bounds, writes, the unit scanner, the rows file and
// the CSV export. ExplorerTest's SetUp adds units 1 and 17 to the fake and installs a confirmer
// and a value asker that record each question and answer from confirmAnswer and typed. TearDown
// clears every chooser hook before the base teardown runs. Most tests call openLink, then
// openExplorer, then addRow, and wait with answeredOnce on the row's answered-read count before
// checking texts. explorerCalls keeps only recorded calls whose name begins with "Explorer", so
// the counts ignore other traffic.
QString readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("<unreadable>");
    return QString::fromUtf8(file.readAll());
}

class ExplorerTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        // Unit 99 is never added, so tests use it as a unit that gives no answer and times out.
        fake.addUnit(1);
        fake.addUnit(17);
        // The window asks nothing a test did not answer.
        explorer::setConfirmer([this](QWidget*, const QString& question) {
            // Each question is kept so tests can count the confirmations asked and read their
            // text; the answer is whatever confirmAnswer holds at the moment of asking.
            questions << question;
            return confirmAnswer;
        });
        // The asker ignores its title and prompt and gives back typed, which tests set before
        // pressing the write button.
        explorer::setValueAsker([this](QWidget*, const QString&, const QString&) { return typed; });
    }
    void TearDown() override {
        // Clearing each hook keeps lambdas that capture this fixture, or a test's locals, from
        // outliving them.
        explorer::setConfirmer({});
        explorer::setValueAsker({});
        explorer::setOpenFileChooser({});
        app::setSaveFileChooser({});
        WindowTest::TearDown();
    }

    // The menu is found as a child of the Status widget rather than held by the fixture.
    app::StatusLogMenu* menu() { return window->Status->findChild<app::StatusLogMenu*>(); }
    ExplorerWindow* openExplorer() {
        menu()->showExplorer();
        ExplorerWindow* w = menu()->explorerWindow();
        // A 100 time-out and one attempt are why each ExplorerRead ends in "100, 1"; tests that
        // need a longer wait set it again after opening.
        w->setCallTimeout(100, 1);
        return w;
    }
    // What "TCP Server" does to the link: a fresh object in ModbusLink.
    void openLink() { window->SetTCPIPChannel(); }

    std::vector<testsupport::RecordedCall> explorerCalls() const {
        std::vector<testsupport::RecordedCall> calls;
        for (const auto& c : component.calls())
            if (c.name.rfind("Explorer", 0) == 0) calls.push_back(c);
        return calls;
    }
    int callsNamed(const std::string& name) const {
        int n = 0;
        // The comparison adds 1 for each match and 0 otherwise.
        for (const auto& c : explorerCalls()) n += c.name == name;
        return n;
    }
    static bool answeredOnce(ExplorerWindow* w, int row, int reads = 1) {
        // Waits up to 3000 ms for readsAnswered to reach reads; failed reads count too, since the
        // error tests wait on rows whose reads fail.
        return waitUntil([&] { return w->readsAnswered(row) >= reads; }, 3000);
    }
    // The float in address order, in each order, as the registers hold it.
    void putFloat(int unit, int address, Order order) {
        // -2.25f is 0xC0100000: A=C0 B=10 C=00 D=00.
        static const std::map<Order, std::pair<int, int>> kWords{{Order::ABCD, {0xC010, 0x0000}},
                                                                 {Order::CDAB, {0x0000, 0xC010}},
                                                                 {Order::BADC, {0x10C0, 0x0000}},
                                                                 {Order::DCBA, {0x0000, 0x10C0}}};
        // The first word goes to holding register address and the second to address + 1, so for
        // CDAB the register at address holds 0x0000.
        fake.set(unit, 3, address, kWords.at(order).first);
        fake.set(unit, 3, address + 1, kWords.at(order).second);
    }

    // component is declared before fake because fake is built from it, and members are initialised
    // in declaration order.
    testsupport::RecordingComponent component;
    testsupport::ExplorerFake fake{component};
    QStringList questions;
    bool confirmAnswer = true;
    std::optional<QString> typed;
};

TEST_F(ExplorerTest, MenuEntryOpensTheWindowWithWritesOff) {
    // The unique_ptr deletes the created menu when the test ends.
    std::unique_ptr<QMenu> m(menu()->createMenu({}));
    QAction* registers = m->findChild<QAction*>(QStringLiteral("RegistersAction"));
    ASSERT_NE(registers, nullptr);
    EXPECT_EQ(registers->text(), QStringLiteral("Registers…"));
    registers->trigger();
    ExplorerWindow* w = menu()->explorerWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->writesAllowed());
    // Ticked, closed and opened again: off again.
    w->setAllowWrites(true);
    w->close();
    registers->trigger();
    // The same window object is shown again, yet its writes are off after reopening.
    EXPECT_EQ(menu()->explorerWindow(), w);
    EXPECT_FALSE(w->writesAllowed());
}

TEST_F(ExplorerTest, WithNoLinkItSaysSoAndSendsNothing) {
    ExplorerWindow* w = openExplorer();
    // setup's arguments follow the rows file's columns: unit, function, address, count, format,
    // order and interval, here 200.
    w->addRow(setup(1, 3, 0, 4, Format::Unsigned16, Order::ABCD, 200));
    ASSERT_TRUE(waitUntil([&] { return w->note()->text().contains(QStringLiteral("No link is open")); }));
    // The pause gives a polling row time to try again, so an empty call list means nothing was
    // sent, not just nothing yet.
    QTest::qWait(100);
    EXPECT_TRUE(explorerCalls().empty());
    // Once "TCP Server" has opened the link, it reads.
    openLink();
    ASSERT_TRUE(answeredOnce(w, 0));
    // The note is cleared once a read goes through.
    EXPECT_TRUE(w->note()->text().isEmpty()) << w->note()->text().toStdString();
}

// Each of the four orders read in its own row: every one shows the float that was stored.
TEST_F(ExplorerTest, FloatRowsInEachOrderShowTheStoredValue) {
    const Order orders[] = {Order::ABCD, Order::CDAB, Order::BADC, Order::DCBA};
    openLink();
    ExplorerWindow* w = openExplorer();
    for (int i = 0; i < 4; ++i) {
        // Rows sit 10 addresses apart, so each two-register float has its own registers.
        putFloat(1, 100 + 10 * i, orders[i]);
        w->addRow(setup(1, 3, 100 + 10 * i, 2, Format::Float32, orders[i]));
    }
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(answeredOnce(w, i)) << i;
        EXPECT_EQ(w->valueTexts(i), QStringList{QStringLiteral("-2.25")}) << i;
        EXPECT_TRUE(w->lastGoodRead(i).isValid());
        EXPECT_TRUE(w->lastError(i).isEmpty());
    }
    // The same registers read in the wrong order are another number.
    w->setRow(0, setup(1, 3, 100, 2, Format::Float32, Order::CDAB));
    ASSERT_TRUE(answeredOnce(w, 0));
    // Read as CDAB, the stored words 0xC010, 0x0000 are taken low word first and give a different
    // float.
    EXPECT_NE(w->valueTexts(0), QStringList{QStringLiteral("-2.25")});
}

// One read case: stored goes into unit 17's table for function from address on, shown holds the
// expected value texts, and addresses0 and addresses1 hold each value's start address, zero-based
// and then one-based.
struct ReadCase {
    const char* name;
    int function;
    int address;
    int count;
    Format format;
    std::vector<int> stored;
    QStringList shown;
    QStringList addresses0;
    QStringList addresses1;
};

class ExplorerReadTest : public ExplorerTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ExplorerReadTest, ShowsValuesWithTheirAddresses) {
    const ReadCase& c = GetParam();
    for (std::size_t i = 0; i < c.stored.size(); ++i)
        fake.set(17, c.function, c.address + static_cast<int>(i), c.stored[i]);
    openLink();
    ExplorerWindow* w = openExplorer();
    w->addRow(setup(17, c.function, c.address, c.count, c.format));
    ASSERT_TRUE(answeredOnce(w, 0));
    EXPECT_EQ(w->valueTexts(0), c.shown);
    EXPECT_EQ(w->addressTexts(0), c.addresses0);
    w->setOneBased(true);
    // Only the address texts change with one-based numbering; the values stay as read.
    EXPECT_EQ(w->addressTexts(0), c.addresses1);
    // The grid shows what the row holds.
    QTableWidget* grid = w->valueGrid();
    ASSERT_EQ(grid->rowCount(), c.shown.size());
    for (int i = 0; i < grid->rowCount(); ++i) {
        // Column 2 holds the address and column 3 the value; the grid already follows the
        // one-based setting just made.
        EXPECT_EQ(grid->item(i, 2)->text(), c.addresses1[i]);
        EXPECT_EQ(grid->item(i, 3)->text(), c.shown[i]);
    }
    // The request as the row asked it, with the window's time-out and attempts.
    const auto calls = explorerCalls();
    ASSERT_FALSE(calls.empty());
    // The first recorded call shows the row's function, unit, address and count, the answer
    // argument before it is filled, then the 100 time-out and one attempt set in openExplorer.
    EXPECT_EQ(testsupport::describe(calls.front()), "#1 ExplorerRead(" + std::to_string(c.function) +
                                                        ", 17, " + std::to_string(c.address) + ", " +
                                                        std::to_string(c.count) + ", &Empty, 100, 1)?");
}

// Worked examples: in "signed", 0xFFFF shows as -1 and 0x7FFF as 32767; in "int32", four registers
// make two values at 200 and 202, high word first, 0xFFFF 0xFFFE giving -2 and 0x0001 0x0000
// giving 65536. One-based addresses prefix the table, 40001 for holding and 30001 for input
// registers, 10001 for inputs and 00001 for coils, plus the address, so input register 9 is 30010.
INSTANTIATE_TEST_SUITE_P(
    Formats, ExplorerReadTest,
    ::testing::Values(
        ReadCase{"signed",
                 3,
                 0,
                 2,
                 Format::Signed16,
                 {0xFFFF, 0x7FFF},
                 {"-1", "32767"},
                 {"0", "1"},
                 {"40001", "40002"}},
        ReadCase{"hex_input", 4, 9, 1, Format::Hex16, {0xBEEF}, {"0xBEEF"}, {"9"}, {"30010"}},
        ReadCase{"int32",
                 3,
                 200,
                 4,
                 Format::Int32,
                 {0xFFFF, 0xFFFE, 0x0001, 0x0000},
                 {"-2", "65536"},
                 {"200", "202"},
                 {"40201", "40203"}},
        ReadCase{
            "text", 3, 5, 2, Format::Text, {0x4142, 0x4300}, {"AB", "C"}, {"5", "6"}, {"40006", "40007"}},
        ReadCase{"coils",
                 1,
                 3,
                 3,
                 Format::Unsigned16,
                 {1, 0, 1},
                 {"1", "0", "1"},
                 {"3", "4", "5"},
                 {"00004", "00005", "00006"}},
        ReadCase{"inputs", 2, 0, 2, Format::Unsigned16, {0, 1}, {"0", "1"}, {"0", "1"}, {"10001", "10002"}}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST_F(ExplorerTest, ErrorsAreShownInTheComponentsWords) {
    openLink();
    ExplorerWindow* w = openExplorer();
    w->addRow(setup(1, 3, 998, 4));  // past the unit's 1000 registers
    w->addRow(setup(99, 3, 0, 1));   // no such unit
    ASSERT_TRUE(answeredOnce(w, 0));
    ASSERT_TRUE(answeredOnce(w, 1));
    EXPECT_EQ(w->lastError(0), QStringLiteral("Illegal data address"));
    // Unit 99 never answers, so its read fails with the time-out text.
    EXPECT_EQ(w->lastError(1), QStringLiteral("Connection timed out"));
    EXPECT_FALSE(w->lastGoodRead(1).isValid());
    // Column 8 of the request table shows the row's last error.
    EXPECT_EQ(w->requestTable()->item(1, 8)->text(), QStringLiteral("Connection timed out"));
    // A row the protocol cannot carry is not sent at all, and says why.
    w->addRow(setup(1, 3, 0, 3, Format::Float32));
    // A short wait in which a read would have been sent if the row were accepted.
    QTest::qWait(60);
    // The count stays at the first two rows' reads, so the Float32 row with three registers, not a
    // whole number of floats, sent nothing.
    EXPECT_EQ(callsNamed("ExplorerRead"), 2);
    EXPECT_FALSE(w->requestTable()->item(2, 8)->text().isEmpty());
}

// An answer of another length than asked (another request's) is never shown as the row's.
TEST_F(ExplorerTest, AnAnswerOfTheWrongLengthIsRefused) {
    // The handler answers every ExplorerRead: it fills the answer argument at index 4 with a
    // one-element list holding 7 and returns true, so the call succeeds with a short answer.
    component.on("ExplorerRead", [](int, automation::InvokeKind, std::vector<automation::Variant>& args) {
        args.at(4).assign(automation::Variant(std::vector<automation::Variant>{automation::Variant(7)}));
        return automation::Variant(true);
    });
    openLink();
    ExplorerWindow* w = openExplorer();
    w->addRow(setup(1, 3, 0, 2));
    ASSERT_TRUE(answeredOnce(w, 0));
    EXPECT_EQ(w->lastError(0), QStringLiteral("The answer holds 1 values, not the 2 asked for"));
    // The row keeps one empty text for each of its two values instead of showing the 7.
    EXPECT_EQ(w->valueTexts(0), (QStringList{QString(), QString()}));
    EXPECT_FALSE(w->lastGoodRead(0).isValid());
}

// A silent unit holds the worker for its time-out; the window goes on handling events
// meanwhile, and the station's timer keeps ticking.
TEST_F(ExplorerTest, TheWindowNeverWaitsOnACall) {
    openLink();
    ExplorerWindow* w = openExplorer();
    // A 400 time-out keeps the read waiting far longer than the checks below take.
    w->setCallTimeout(400, 1);
    w->addRow(setup(99, 3, 0, 1));
    // Waits until the read is sent and still unanswered.
    ASSERT_TRUE(waitUntil([&] { return w->pendingCalls() == 1 && callsNamed("ExplorerRead") == 1; }));
    int handled = 0;
    QTimer::singleShot(0, [&] { ++handled; });
    QTimer::singleShot(20, [&] { ++handled; });
    // Both timers, one at once and one after 20 ms, must fire within 300 ms, well inside the 400
    // time-out, which they do only if the call does not block the event loop.
    ASSERT_TRUE(waitUntil([&] { return handled == 2; }, 300));
    EXPECT_EQ(w->pendingCalls(), 1);  // still waiting on the unit
    ASSERT_TRUE(answeredOnce(w, 0));
    EXPECT_EQ(w->lastError(0), QStringLiteral("Connection timed out"));
}

// An answer that comes back after its row was changed belongs to the old request and is
// dropped: the row shows only what its own request read.
TEST_F(ExplorerTest, AnAnswerStaysWithItsRequest) {
    fake.set(1, 3, 10, 1111);
    fake.set(1, 3, 20, 2222);
    // Unit 1's answers are held back by 150, long enough for setRow to change the row while the
    // first read is still out.
    fake.setAnswerDelay(1, 150);
    openLink();
    ExplorerWindow* w = openExplorer();
    w->addRow(setup(1, 3, 10, 1));
    ASSERT_TRUE(waitUntil([&] { return callsNamed("ExplorerRead") == 1; }));
    w->setRow(0, setup(1, 3, 20, 1));
    ASSERT_TRUE(answeredOnce(w, 0));
    EXPECT_EQ(w->valueTexts(0), QStringList{QStringLiteral("2222")});
    // Only one answer is counted, so the dropped answer for address 10 did not add to
    // readsAnswered.
    EXPECT_EQ(w->readsAnswered(0), 1);
}

TEST_F(ExplorerTest, PollingRowsKeepTheBoundAndStopWhenClosed) {
    openLink();
    ExplorerWindow* w = openExplorer();
    QElapsedTimer clock;
    clock.start();
    // An interval of 10, far below the bound, to check that the bound wins.
    w->addRow(setup(1, 3, 0, 10, Format::Unsigned16, Order::ABCD, 10));
    ASSERT_TRUE(answeredOnce(w, 0, 3));
    // No row polls faster than the bound, however short its own interval: over the time
    // taken, no more reads than one a bound (and the first at once).
    EXPECT_GE(w->effectiveIntervalMs(0), explorer::kLeastPollMs);
    // The row's effective interval equals the window's shared least interval.
    EXPECT_EQ(w->effectiveIntervalMs(0), w->leastIntervalMs());
    QTest::qWait(400);
    const qint64 elapsed = clock.elapsed();
    // Worked bound: if 600 ms had passed and kLeastPollMs were 100, at most 1 + 6 = 7 reads would
    // be allowed.
    EXPECT_LE(callsNamed("ExplorerRead"), 1 + elapsed / explorer::kLeastPollMs) << elapsed << " ms";
    w->close();
    // A read under way may still finish here; after this the count must stay fixed for 300 ms.
    QTest::qWait(50);
    const int reads = callsNamed("ExplorerRead");
    QTest::qWait(300);
    EXPECT_EQ(callsNamed("ExplorerRead"), reads);
}

// A silent unit's read costs its time-out, and the bound grows with it: the explorer
// keeps no more than half the line however many reads time out.
TEST_F(ExplorerTest, ASilentUnitPollsLessOften) {
    openLink();
    ExplorerWindow* w = openExplorer();
    // A 150 time-out with one attempt sets the silent unit's cost.
    w->setCallTimeout(150, 1);
    w->addRow(setup(1, 3, 0, 1, Format::Unsigned16, Order::ABCD, 100));
    ASSERT_TRUE(answeredOnce(w, 0));
    // The bound with only the answering unit, for comparison.
    const int healthy = w->leastIntervalMs();
    w->addRow(setup(99, 3, 0, 1, Format::Unsigned16, Order::ABCD, 100));
    ASSERT_TRUE(answeredOnce(w, 1));
    EXPECT_EQ(w->lastError(1), QStringLiteral("Connection timed out"));
    // One 150 time-out lifts the bound to at least 300.
    EXPECT_GE(w->leastIntervalMs(), 2 * 150);
    EXPECT_GT(w->leastIntervalMs(), healthy);
    // The answering row is slowed to the same shared bound.
    EXPECT_EQ(w->effectiveIntervalMs(0), w->leastIntervalMs());
}

// ---------------------------------------------------------------------------------
// Writes

TEST_F(ExplorerTest, AWriteIsRefusedWithWritesOff) {
    openLink();
    ExplorerWindow* w = openExplorer();
    w->addRow(setup(1, 3, 40, 1));
    ASSERT_TRUE(answeredOnce(w, 0));
    // The refusal is immediate and puts a note naming the checkbox.
    EXPECT_FALSE(w->writeValue(0, 0, QStringLiteral("7")));
    EXPECT_TRUE(w->note()->text().contains(QStringLiteral("Allow writes")))
        << w->note()->text().toStdString();
    // Through the button too: nothing asked, nothing sent.
    typed = QStringLiteral("7");
    // Even with a value typed and the value cell selected, the button asks nothing.
    w->valueGrid()->setCurrentCell(0, 3);
    QTest::mouseClick(w->writeButton(), Qt::LeftButton);
    QTest::qWait(50);
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_EQ(callsNamed("ExplorerWriteRegister"), 0);
    // The register keeps its value of 0.
    EXPECT_EQ(fake.get(1, 3, 40), 0);
}

// One refused write: text is typed into a row of the given function and format, and said is a
// fragment expected in lastWriteOutcome.
struct RefusedCase {
    const char* name;
    int function;
    Format format;
    const char* text;
    const char* said;
};

class ExplorerRefusedWriteTest : public ExplorerTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ExplorerRefusedWriteTest, IsRefusedBeforeAnythingIsSent) {
    const RefusedCase& c = GetParam();
    openLink();
    ExplorerWindow* w = openExplorer();
    // registersOf sizes the row for the format, so the Float32 case spans two registers.
    w->addRow(setup(1, c.function, 40, explorer::registersOf(c.format)));
    ASSERT_TRUE(answeredOnce(w, 0));
    w->setAllowWrites(true);
    EXPECT_FALSE(w->writeValue(0, 0, QString::fromUtf8(c.text)));
    EXPECT_TRUE(w->lastWriteOutcome().contains(QString::fromUtf8(c.said)))
        << w->lastWriteOutcome().toStdString();
    EXPECT_TRUE(questions.isEmpty());
    // Every recorded explorer call is a read, so no write member was called.
    for (const auto& call : explorerCalls()) EXPECT_EQ(call.name, "ExplorerRead");
}

// 70000 is past the unsigned 16-bit range, -40000 below the signed one, a coil takes only 0 or 1,
// and function 4 input registers are read only.
INSTANTIATE_TEST_SUITE_P(
    Values, ExplorerRefusedWriteTest,
    ::testing::Values(RefusedCase{"u16_too_big", 3, Format::Unsigned16, "70000", "does not fit"},
                      RefusedCase{"s16_too_small", 3, Format::Signed16, "-40000", "does not fit"},
                      RefusedCase{"not_a_number", 3, Format::Float32, "abc", "not a number"},
                      RefusedCase{"coil_two", 1, Format::Unsigned16, "2", "0 or 1"},
                      RefusedCase{"input_register", 4, Format::Unsigned16, "1", "read only"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST_F(ExplorerTest, AWriteIsDoneAfterTheConfirmation) {
    openLink();
    ExplorerWindow* w = openExplorer();
    w->addRow(setup(1, 3, 40, 2, Format::Float32, Order::CDAB));
    ASSERT_TRUE(answeredOnce(w, 0));
    // One-based numbering, so the question shows address 40 as 40041.
    w->setOneBased(true);
    w->setAllowWrites(true);
    // Declined: nothing sent.
    confirmAnswer = false;
    // Declined: the call returns false after asking exactly one question.
    EXPECT_FALSE(w->writeValue(0, 0, QStringLiteral("-2.25")));
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(callsNamed("ExplorerWriteRegisters"), 0);
    // Confirmed: the question names unit, address and value in the row's format.
    confirmAnswer = true;
    typed = QStringLiteral("-2.25");
    w->valueGrid()->setCurrentCell(0, 3);
    // The button asks for the value through the value asker, then asks for confirmation.
    QTest::mouseClick(w->writeButton(), Qt::LeftButton);
    ASSERT_EQ(questions.size(), 2);
    EXPECT_TRUE(questions[1].contains(QStringLiteral("unit 1")));
    EXPECT_TRUE(questions[1].contains(QStringLiteral("address 40041")));
    EXPECT_TRUE(questions[1].contains(QStringLiteral("-2.25")));
    EXPECT_TRUE(questions[1].contains(QStringLiteral("CDAB")));
    ASSERT_TRUE(waitUntil([&] { return w->lastWriteOutcome().startsWith(QStringLiteral("Written")); }))
        << w->lastWriteOutcome().toStdString();
    // CDAB: the low word first.
    EXPECT_EQ(fake.get(1, 3, 40), 0x0000);
    EXPECT_EQ(fake.get(1, 3, 41), 0xC010);
    // A second answered read follows the write and shows the value read back.
    ASSERT_TRUE(answeredOnce(w, 0, 2));
    EXPECT_EQ(w->valueTexts(0), QStringList{QStringLiteral("-2.25")});
}

// One write kind: held lists the values expected in the table from address 40 after the write.
struct WriteCase {
    const char* name;
    int function;
    Format format;
    int count;
    const char* text;
    const char* member;
    std::vector<int> held;  // from address 40
};

class ExplorerWriteKindTest : public ExplorerTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(ExplorerWriteKindTest, UsesTheMemberOfTheWrite) {
    const WriteCase& c = GetParam();
    openLink();
    ExplorerWindow* w = openExplorer();
    w->addRow(setup(17, c.function, 40, c.count, c.format));
    ASSERT_TRUE(answeredOnce(w, 0));
    w->setAllowWrites(true);
    // True means the write was accepted and sent; confirmAnswer is still true, so the confirmation
    // passes.
    ASSERT_TRUE(w->writeValue(0, 0, QString::fromUtf8(c.text))) << w->lastWriteOutcome().toStdString();
    ASSERT_TRUE(waitUntil([&] { return w->lastWriteOutcome().startsWith(QStringLiteral("Written")); }))
        << w->lastWriteOutcome().toStdString();
    // Exactly one call of the member expected for this function and count.
    EXPECT_EQ(callsNamed(c.member), 1);
    for (std::size_t i = 0; i < c.held.size(); ++i)
        EXPECT_EQ(fake.get(17, c.function, 40 + static_cast<int>(i)), c.held[i]) << i;
}

// -2 as a signed 16-bit value is held as 0xFFFE; 65537 as UInt32 is 0x00010001, one in each word;
// three coils go in one ExplorerWriteCoils call and a single coil in ExplorerWriteCoil.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ExplorerWriteKindTest,
    ::testing::Values(WriteCase{"coil", 1, Format::Unsigned16, 1, "1", "ExplorerWriteCoil", {1}},
                      WriteCase{"coils", 1, Format::Unsigned16, 3, "1 0 1", "ExplorerWriteCoils", {1, 0, 1}},
                      WriteCase{"register", 3, Format::Signed16, 1, "-2", "ExplorerWriteRegister", {0xFFFE}},
                      WriteCase{"registers", 3, Format::UInt32, 2, "65537", "ExplorerWriteRegisters", {1, 1}},
                      WriteCase{
                          "text", 3, Format::Text, 2, "KRV", "ExplorerWriteRegisters", {0x4B52, 0x5600}}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST_F(ExplorerTest, AFailedWriteSaysWhyInTheComponentsWords) {
    openLink();
    ExplorerWindow* w = openExplorer();
    w->addRow(setup(1, 3, 40, 1));
    ASSERT_TRUE(answeredOnce(w, 0));
    // Unit 1 now answers with exception 2, whose text the scanner test shows as "Illegal data
    // address".
    fake.setException(1, 2);
    w->setAllowWrites(true);
    // Sending still succeeds; the failure shows only in the later outcome.
    ASSERT_TRUE(w->writeValue(0, 0, QStringLiteral("5")));
    ASSERT_TRUE(waitUntil([&] { return w->lastWriteOutcome().startsWith(QStringLiteral("Not written")); }));
    EXPECT_EQ(w->lastWriteOutcome(), QStringLiteral("Not written: Illegal data address"));
}

// ---------------------------------------------------------------------------------
// The scanner

TEST_F(ExplorerTest, TheScanFindsTheUnitsThatAnswer) {
    fake.addUnit(25);
    fake.setException(25, 2);  // there, and says so with an exception of its own
    fake.addUnit(5);
    fake.setException(5, 0x0B);  // a gateway's "no answer": absent
    openLink();
    ExplorerWindow* w = openExplorer();
    explorer::ScanDialog* scan = w->scanDialog();
    scan->open();
    scan->setRange(1, 30);
    // The probe's three values appear after the unit in each ExplorerProbe call, as the checks at
    // the end show.
    scan->setProbe(3, 0, 10);
    QTest::mouseClick(scan->startButton(), Qt::LeftButton);
    // Still running right after the click, so the scan goes on in the background.
    EXPECT_TRUE(scan->running());
    EXPECT_TRUE(scan->stopButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !scan->running(); }, 5000));
    EXPECT_TRUE(scan->finished());
    // Every unit from 1 to 30 was probed.
    EXPECT_EQ(scan->probed(), 30);
    EXPECT_EQ(scan->progress()->value(), scan->progress()->maximum());
    std::vector<int> units;
    for (const auto& f : scan->found()) units.push_back(f.unit);
    // Unit 5 is left out and unit 25 listed, in ascending order.
    EXPECT_EQ(units, (std::vector<int>{1, 17, 25}));
    QTableWidget* list = scan->resultTable();
    ASSERT_EQ(list->rowCount(), 3);
    EXPECT_EQ(list->item(0, 1)->text(), QStringLiteral("answered"));
    EXPECT_EQ(list->item(2, 1)->text(), QStringLiteral("exception 02: Illegal data address"));
    // Column 1 holds the answer's kind and column 2 is filled for an answering unit.
    EXPECT_FALSE(list->item(0, 2)->text().isEmpty());
    // One probe a unit, each with the scan's time-out, in order.
    std::vector<std::string> probes;
    for (const auto& c : explorerCalls())
        if (c.name == "ExplorerProbe") probes.push_back(testsupport::describe(c));
    ASSERT_EQ(probes.size(), 30u);
    EXPECT_EQ(probes[0], "#1 ExplorerProbe(1, 3, 0, 10)?");
    EXPECT_EQ(probes[29], "#1 ExplorerProbe(30, 3, 0, 10)?");
}

TEST_F(ExplorerTest, StopEndsTheScanAfterTheProbeUnderWay) {
    openLink();
    ExplorerWindow* w = openExplorer();
    explorer::ScanDialog* scan = w->scanDialog();
    // No unit from 100 to 200 exists, so each probe waits for its time-out.
    scan->setRange(100, 200);
    scan->setProbe(3, 0, 40);
    scan->start();
    ASSERT_TRUE(waitUntil([&] { return scan->probed() >= 2; }));
    QTest::mouseClick(scan->stopButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !scan->running(); }, 1000));
    // finished stays false, which tells a stopped scan from a completed one.
    EXPECT_FALSE(scan->finished());
    const int probes = callsNamed("ExplorerProbe");
    QTest::qWait(150);
    EXPECT_EQ(callsNamed("ExplorerProbe"), probes);
    // Fewer than 10 of the 101 units were probed, no probe follows the stop, and each probe sent
    // was counted.
    EXPECT_LT(probes, 10);
    EXPECT_EQ(scan->probed(), probes);
}

TEST_F(ExplorerTest, AScanWithNoLinkSendsNothing) {
    ExplorerWindow* w = openExplorer();
    explorer::ScanDialog* scan = w->scanDialog();
    scan->setRange(1, 5);
    scan->start();
    // With no link the start is refused at once and the scan never runs.
    EXPECT_FALSE(scan->running());
    EXPECT_TRUE(scan->note()->text().contains(QStringLiteral("No link is open")));
    EXPECT_TRUE(explorerCalls().empty());
}

// ---------------------------------------------------------------------------------
// Files

TEST_F(ExplorerTest, RowsSaveAndLoadAndValuesExport) {
    QTemporaryDir dir;
    openLink();
    ExplorerWindow* w = openExplorer();
    // Only the first word is set; the second stays 0, so ABCD reads 0xC0100000, -2.25.
    fake.set(1, 3, 100, 0xC010);
    w->addRow(setup(1, 3, 100, 2, Format::Float32, Order::ABCD, 1000));
    // An interval of 0 is saved as "once".
    w->addRow(setup(17, 1, 0, 16, Format::Unsigned16, Order::ABCD, 0));
    const QString rows = dir.filePath(QStringLiteral("rows.txt"));
    app::setSaveFileChooser([&](QWidget*, const QString&) { return rows; });
    QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("ExplorerSave")), Qt::LeftButton);
    EXPECT_EQ(readFile(rows),
              QStringLiteral("# modbuskrv registers: unit function address count format order interval\n"
                             "1 3 100 2 float32 ABCD 1000\n"
                             "17 1 0 16 u16 ABCD once\n"));
    // Rows are cleared so that loading has to bring both back.
    w->setRows({});
    explorer::setOpenFileChooser([&](QWidget*, const QString&, const QString&) { return rows; });
    QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("ExplorerLoad")), Qt::LeftButton);
    ASSERT_EQ(w->rowCount(), 2);
    EXPECT_EQ(w->rowSpec(0), setup(1, 3, 100, 2, Format::Float32, Order::ABCD, 1000));
    // The defaults of setup equal u16, ABCD and once, so the loaded row matches.
    EXPECT_EQ(w->rowSpec(1), setup(17, 1, 0, 16));

    ASSERT_TRUE(answeredOnce(w, 0));
    ASSERT_TRUE(answeredOnce(w, 1));
    const QString csv = dir.filePath(QStringLiteral("values.csv"));
    app::setSaveFileChooser([&](QWidget*, const QString&) { return csv; });
    QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("ExplorerExport")), Qt::LeftButton);
    // The CSV separates lines with CRLF.
    const QStringList lines = readFile(csv).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 1 + 1 + 16 + 1);  // header, the float, the coils, the end
    EXPECT_EQ(lines[0], QStringLiteral("Unit,Function,Address,Format,Value,Last good read,Last error"));
    // The format label holds a comma, so it is quoted.
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("1,3,100,\"float 32-bit, ABCD\",-2.25,")))
        << lines[1].toStdString();
    // Function 1 is labelled "coils", and the unset coil reads 0.
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("17,1,0,coils,0,"))) << lines[2].toStdString();
}

TEST_F(ExplorerTest, ABadRowsFileIsRefusedAndTheRowsStay) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.txt"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("1 3 100 2 float32 ABCD 1000\n1 3 100 2 flt ABCD once\n");
    }
    ExplorerWindow* w = openExplorer();
    w->addRow(setup(1, 3, 0, 1));
    EXPECT_FALSE(w->loadRows(path));
    EXPECT_EQ(w->note()->text(), QStringLiteral("The rows were not loaded: line 2: unknown format 'flt'"));
    ASSERT_EQ(w->rowCount(), 1);
    // The row from before the load is kept unchanged.
    EXPECT_EQ(w->rowSpec(0), setup(1, 3, 0, 1));
    // A file that does not exist is refused too, and the rows stay.
    EXPECT_FALSE(w->loadRows(dir.filePath(QStringLiteral("absent.txt"))));
    EXPECT_EQ(w->rowCount(), 1);
}

}  // namespace
}  // namespace apptest
