// The record's file on its own: RFC 4180 quoting, the header, appending, a file of
// other columns, a cut row, and the failures of opening and writing; the command line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <map>

#include "CsvText.h"
#include "HeldFifo.h"
#include "app/CommandLine.h"
#include "app/Csv.h"
#include "app/StationRecord.h"

// Tests app::csv quoting and records, StationRecord's time text and file suffix, recording rows to
// a file, and CommandLine parsing. The RecordFile fixture starts a StationRecord of two columns
// whose status lines land in lines, writes rows at one fixed time, and calls waitUntilWritten
// before reading the file, as rows reach the disk from a writer thread. The failure tests make the
// disk misbehave from within the process: a folder in place of the file, a folder removed
// mid-record, an RLIMIT_FSIZE cap, and a full FIFO that holds writes or loses its reader. Each
// such failure should stop the record with exactly one status line.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace apptest {
namespace {

using app::StationRecord;

struct QuoteCase {
    const char* name;
    const char* text;
    const char* field;
};

class CsvQuoting : public ::testing::TestWithParam<QuoteCase> {};

// Checks the field as written and by a round trip through csvRecords, alone and amid other fields,
// so quoting and separators agree.
TEST_P(CsvQuoting, QuotesOnlyWhatNeedsIt) {
    const QString text = QString::fromUtf8(GetParam().text);
    const QString field = app::csv::field(text);
    EXPECT_EQ(field, QString::fromUtf8(GetParam().field));
    // A reader gets the text back, alone and among others.
    EXPECT_EQ(csvRecords(app::csv::record({text})), std::vector<QStringList>{{text}});
    EXPECT_EQ(csvRecords(app::csv::record({QStringLiteral("a"), text, QStringLiteral("b")})),
              (std::vector<QStringList>{{QStringLiteral("a"), text, QStringLiteral("b")}}));
}

// Only a comma, double quote, CR or LF forces quotes, and a quote inside is doubled, so a lone
// quote becomes four. Blanks, non-ASCII letters and semicolons pass as they are, and empty text
// gives an empty field.
INSTANTIATE_TEST_SUITE_P(Fields, CsvQuoting,
                         ::testing::Values(QuoteCase{"Plain", "Odczyn pH", "Odczyn pH"},
                                           QuoteCase{"PolishLetters", "Objętość [l]", "Objętość [l]"},
                                           QuoteCase{"Empty", "", ""}, QuoteCase{"BlanksKept", " 7 ", " 7 "},
                                           QuoteCase{"Comma", "Przepł prasy, śl", "\"Przepł prasy, śl\""},
                                           QuoteCase{"Quote", "Zasuwa \"zew\" 1", "\"Zasuwa \"\"zew\"\" 1\""},
                                           QuoteCase{"OnlyAQuote", "\"", "\"\"\"\""},
                                           QuoteCase{"CommaAndQuote", "a,\"b\"", "\"a,\"\"b\"\"\""},
                                           QuoteCase{"LineFeed", "a\nb", "\"a\nb\""},
                                           QuoteCase{"CarriageReturn", "a\rb", "\"a\rb\""},
                                           QuoteCase{"Semicolon", "a;b", "a;b"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CsvRecord, JoinsWithCommasAndEndsInCrLf) {
    // Fields are joined by commas and the record ends in CR LF; the empty QString is an empty
    // field, hence the comma just before CR LF.
    EXPECT_EQ(app::csv::record({QStringLiteral("a"), QStringLiteral("b,c"), QString()}),
              QStringLiteral("a,\"b,c\",\r\n"));
    // No fields still give a line end.
    EXPECT_EQ(app::csv::record({}), QStringLiteral("\r\n"));
}

TEST(RecordTime, IsIso8601WithTheOffset) {
    const QDate day(2026, 12, 17);
    const QTime time(5, 3, 9);
    // The offset is in seconds: 3600 gives +01:00, -5400 gives -01:30, and 0 gives +00:00.
    EXPECT_EQ(StationRecord::timeText(QDateTime(day, time, Qt::OffsetFromUTC, 3600)),
              "2026-12-17T05:03:09+01:00");
    EXPECT_EQ(StationRecord::timeText(QDateTime(day, time, Qt::OffsetFromUTC, -5400)),
              "2026-12-17T05:03:09-01:30");
    EXPECT_EQ(StationRecord::timeText(QDateTime(day, time, Qt::OffsetFromUTC, 0)),
              "2026-12-17T05:03:09+00:00");
    // Local time reads back as the same instant, to the second.
    const QDateTime now = QDateTime::currentDateTime();
    const QString text = StationRecord::timeText(now);
    // Whatever the machine's zone, local time is shown with a numeric offset.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$"))
            .match(text)
            .hasMatch())
        << text.toStdString();
    // Parts of a second are dropped, so whole seconds since the epoch are compared.
    EXPECT_EQ(QDateTime::fromString(text, Qt::ISODate).toSecsSinceEpoch(), now.toSecsSinceEpoch());
}

TEST(RecordSuffix, GoesBeforeTheExtension) {
    // The suffix goes before the last extension of the file name only; a dot in a folder name is
    // no extension, so /v.d/visit gets -12 at its end.
    EXPECT_EQ(StationRecord::withSuffix(QStringLiteral("/v/visit.csv"), 1), "/v/visit-1.csv");
    EXPECT_EQ(StationRecord::withSuffix(QStringLiteral("/v.d/visit"), 12), "/v.d/visit-12");
    // Of visit.tar.csv only .csv counts as the extension.
    EXPECT_EQ(StationRecord::withSuffix(QStringLiteral("visit.tar.csv"), 2), "visit.tar-2.csv");
}

// A record of two columns, its status log lines kept.
class RecordFile : public ::testing::Test {
  protected:
    const QStringList captions{QStringLiteral("Odczyn pH"), QStringLiteral("Przepł prasy, śl")};
    // The header is Time, then the captions as CSV fields; the second has a comma and so is
    // quoted.
    const QString header = QStringLiteral("Time,Odczyn pH,\"Przepł prasy, śl\"\r\n");
    // 05:03:09 at +01:00, the time every row carries.
    const QDateTime at{QDate(2026, 12, 17), QTime(5, 3, 9), Qt::OffsetFromUTC, 3600};

    QString path(const QString& name) const { return dir.filePath(name); }
    void writeFile(const QString& name, const QByteArray& bytes) {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // A row as the record should write it: the fixed time, the two values, then CR LF.
    QString row(const char* ph, const char* flag) const {
        return QStringLiteral("2026-12-17T05:03:09+01:00,%1,%2\r\n")
            .arg(QLatin1String(ph), QLatin1String(flag));
    }

    // The rows handed over are on the disk (the writer is a thread of its own).
    void written() { ASSERT_TRUE(record.waitUntilWritten(5000)); }

    // Declared in this order so record, whose callback writes into lines, is destroyed before
    // lines and dir.
    QTemporaryDir dir;
    QStringList lines;
    StationRecord record{captions, [this](const QString& text) { lines << text; }};
};

TEST_F(RecordFile, FreshFileGetsTheHeaderThenARowPerWrite) {
    ASSERT_TRUE(record.start(path("visit.csv")));
    EXPECT_TRUE(record.recording());
    EXPECT_EQ(record.path(), path("visit.csv"));
    // The header is on the disk right after start, before any row is written.
    written();
    EXPECT_EQ(fileBytes(path("visit.csv")), header.toUtf8()) << "the header goes first";
    record.write(at, {QStringLiteral("72"), QStringLiteral("1")});
    written();
    EXPECT_EQ(fileBytes(path("visit.csv")), (header + row("72", "1")).toUtf8())
        << "each row as it is written";
    record.write(at, {QStringLiteral("71"), QStringLiteral("0")});
    written();
    EXPECT_EQ(fileBytes(path("visit.csv")), (header + row("72", "1") + row("71", "0")).toUtf8());
    // Writes that succeed give no status line.
    EXPECT_TRUE(lines.isEmpty());

    record.stop();
    EXPECT_FALSE(record.recording());
    record.write(at, {QStringLiteral("70"), QStringLiteral("0")});
    written();
    // csvFile finds the header and two rows; the write after stop added none.
    EXPECT_EQ(csvFile(path("visit.csv")).size(), 3u) << "a stopped record writes nothing";
}

struct ExistingCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;  // before the start
    // The file rows should go into, which may differ from the one asked for.
    const char* recordedInto;
    // When true, exactly one line names the file asked for and the one taken.
    bool logged;  // the status log names the file beside
};

// The fixture with a parameter; each case lays its files down before start.
class RecordExisting : public RecordFile, public ::testing::WithParamInterface<ExistingCase> {};

TEST_P(RecordExisting, AppendsToItsOwnColumnsAndLeavesOthersAlone) {
    const ExistingCase& c = GetParam();
    std::map<QString, QByteArray> before;
    for (const auto& [name, text] : c.files) {
        // Each HEADER in a case's text is replaced with the fixture's header bytes, so a file can
        // match it exactly.
        QByteArray bytes = QByteArray(text).replace("HEADER", header.toUtf8());
        writeFile(QString::fromLatin1(name), bytes);
        before[QString::fromLatin1(name)] = bytes;
    }
    // start is always asked for visit.csv; path() reports the file it really writes.
    ASSERT_TRUE(record.start(path("visit.csv")));
    const QString into = path(QString::fromLatin1(c.recordedInto));
    EXPECT_EQ(record.path(), into);
    record.write(at, {QStringLiteral("68"), QStringLiteral("1")});
    written();

    // Every file but the one recorded into is as it was, byte for byte.
    for (const auto& [name, bytes] : before) {
        if (path(name) != into) {
            EXPECT_EQ(fileBytes(path(name)), bytes) << name.toStdString();
        }
    }
    const QByteArray old = before.count(QString::fromLatin1(c.recordedInto))
                               ? before[QString::fromLatin1(c.recordedInto)]
                               : QByteArray();
    const QByteArray now = fileBytes(into);
    // The old bytes must be a prefix of the new ones.
    ASSERT_TRUE(now.startsWith(old)) << "never truncated";
    QByteArray added = now.mid(old.size());
    // An old file not ending in a line feed ends in a cut row; the record adds CR LF first and
    // leaves the cut text as it is.
    if (!old.isEmpty() && !old.endsWith('\n')) {
        EXPECT_TRUE(added.startsWith("\r\n")) << "a cut row stays as it is; the next starts on a new line";
        added = added.mid(2);
    }
    // Only an empty or new file gets the header; a file with the same header gets only the row.
    const QString expected = (old.isEmpty() ? header : QString()) + row("68", "1");
    EXPECT_EQ(QString::fromUtf8(added), expected);
    const QStringList expectedLines =
        c.logged
            ? QStringList{path("visit.csv") + QStringLiteral(" holds other columns; recording to ") + into}
            : QStringList{};
    EXPECT_EQ(lines, expectedLines);
}

// An empty file, or one with the same header even if its last row is cut, is appended to. A
// different or longer header, or a file that is no CSV, sends rows to visit-1.csv. The suffix
// climbs past files of other columns, to visit-2.csv, and stops at one with the same header, which
// is appended to without a second header.
INSTANTIATE_TEST_SUITE_P(
    Files, RecordExisting,
    ::testing::Values(
        ExistingCase{"EmptyFile", {{"visit.csv", ""}}, "visit.csv", false},
        ExistingCase{
            "SameHeader", {{"visit.csv", "HEADER2026-12-17T04:00:00+01:00,70,0\r\n"}}, "visit.csv", false},
        ExistingCase{"SameHeaderRowCutShort",
                     {{"visit.csv", "HEADER2026-12-17T04:00:00+01:00,7"}},
                     "visit.csv",
                     false},
        ExistingCase{"OtherHeader",
                     {{"visit.csv", "Time,Odczyn pH\r\n2026-12-17T04:00:00+01:00,70\r\n"}},
                     "visit-1.csv",
                     true},
        ExistingCase{"HeaderOfMoreColumns",
                     {{"visit.csv", "Time,Odczyn pH,\"Przepł prasy, śl\",Alarm\r\n"}},
                     "visit-1.csv",
                     true},
        ExistingCase{"NotACsvFile", {{"visit.csv", "\x89PNG\r\n\x1a\n"}}, "visit-1.csv", true},
        ExistingCase{
            "SuffixTakenByOthers", {{"visit.csv", "a,b\r\n"}, {"visit-1.csv", "c\r\n"}}, "visit-2.csv", true},
        ExistingCase{"SuffixWithTheSameHeader",
                     {{"visit.csv", "a,b\r\n"}, {"visit-1.csv", "HEADER"}},
                     "visit-1.csv",
                     true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordFile, AFileThatCannotBeOpenedGivesOneLine) {
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.csv")));
    // A folder cannot be opened as the file, so start fails and gives the system's reason after
    // the colon.
    EXPECT_FALSE(record.start(path("folder.csv")));
    EXPECT_FALSE(record.recording());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Could not record to ") + path("folder.csv") + ": "))
        << lines[0].toStdString();

    lines.clear();
    // A missing parent folder is not created; the reason is the system's text for ENOENT.
    EXPECT_FALSE(record.start(path("gone/visit.csv")));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], QStringLiteral("Could not record to ") + path("gone/visit.csv") +
                            QStringLiteral(": No such file or directory"));
    // A write to a record that never started adds no line.
    record.write(at, {QStringLiteral("68"), QStringLiteral("1")});
    EXPECT_EQ(lines.size(), 1);
}

TEST_F(RecordFile, FolderRemovedMidRecordStopsItWithOneLine) {
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("visit")));
    const QString file = path("visit/visit.csv");
    ASSERT_TRUE(record.start(file));
    record.write(at, {QStringLiteral("72"), QStringLiteral("1")});
    written();
    // The folder goes while the record is open; the next write finds its file gone.
    ASSERT_TRUE(QDir(path("visit")).removeRecursively());
    record.write(at, {QStringLiteral("71"), QStringLiteral("1")});
    written();
    EXPECT_FALSE(record.recording());
    EXPECT_EQ(lines, QStringList{QStringLiteral("Recording to ") + file +
                                 QStringLiteral(" stopped: the file was removed")});
    // The stopped record takes this write without a new line.
    record.write(at, {QStringLiteral("70"), QStringLiteral("1")});
    written();
    EXPECT_EQ(lines.size(), 1) << "one line, not one a cycle";
}

// The largest file this process may write, for one test: past it, a write fails with
// EFBIG, as on a full disk.
class FileSizeLimit {
  public:
    // Saves the current limit for the destructor, and ignores SIGXFSZ, whose default action ends
    // the process when a write passes the limit.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        // Only the soft limit changes; the hard limit stays as saved, so the destructor can raise
        // the soft one back.
        limited.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, oldHandler_);
    }
    bool ok() const { return ok_; }

  private:
    rlimit saved_{};
    sighandler_t oldHandler_;
    bool ok_ = false;
};

TEST_F(RecordFile, AWriteThatFailsStopsTheRecordWithOneLine) {
    ASSERT_TRUE(record.start(path("visit.csv")));
    record.write(at, {QStringLiteral("72"), QStringLiteral("1")});
    written();
    const QByteArray before = fileBytes(path("visit.csv"));
    {
        // The file may grow by 10 bytes only, and each row is 32 bytes, so the row of 71 cannot
        // fit.
        const FileSizeLimit limit(static_cast<rlim_t>(before.size() + 10));
        ASSERT_TRUE(limit.ok());
        record.write(at, {QStringLiteral("71"), QStringLiteral("1")});
        // A second write after the first has failed must not add a second line.
        record.write(at, {QStringLiteral("70"), QStringLiteral("1")});
        written();
    }
    // Once the cap is lifted, the record stays stopped.
    record.write(at, {QStringLiteral("69"), QStringLiteral("1")});
    written();
    EXPECT_FALSE(record.recording());
    ASSERT_EQ(lines.size(), 1) << lines.join(" | ").toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Recording to ") + path("visit.csv") + " stopped: "))
        << lines[0].toStdString();
    // Only the start is checked, as the failed write may have left part of its row.
    EXPECT_TRUE(fileBytes(path("visit.csv")).startsWith(before)) << "the rows before are kept";
}

TEST_F(RecordFile, StartingAgainEndsTheRecordUnderWay) {
    ASSERT_TRUE(record.start(path("a.csv")));
    ASSERT_TRUE(record.start(path("b.csv")));
    record.write(at, {QStringLiteral("72"), QStringLiteral("1")});
    written();
    // The second start ended a.csv with only its header; the row went into b.csv.
    EXPECT_EQ(csvFile(path("a.csv")).size(), 1u);
    EXPECT_EQ(csvFile(path("b.csv")).size(), 2u);
}

TEST_F(RecordFile, AStalledDiskHoldsUpNoWriteAndAFullQueueEndsTheRecordWithOneLine) {
    // The FIFO at the record's path is already full, so a write into it waits until the test
    // drains it.
    HeldFifo fifo(path("visit.csv"));
    ASSERT_TRUE(fifo.full());
    // With 4 as the third argument, the header and three rows waiting for the writer fill what may
    // wait.
    StationRecord small(
        captions, [this](const QString& text) { lines << text; }, 4);
    ASSERT_TRUE(small.start(path("visit.csv")));
    // Each write hands its row over and returns, while the disk takes nothing: the
    // header and the rows wait, in order, for the writer.
    small.write(at, {QStringLiteral("72"), QStringLiteral("1")});
    small.write(at, {QStringLiteral("71"), QStringLiteral("1")});
    small.write(at, {QStringLiteral("70"), QStringLiteral("1")});
    // The header counts among them: 1 + 3 = 4.
    EXPECT_EQ(small.rowsOnTheirWay(), 4u);
    EXPECT_TRUE(small.recording());
    // The stalled disk takes nothing in 50 ms, so the wait fails, yet no line is given.
    EXPECT_FALSE(small.waitUntilWritten(50));
    EXPECT_TRUE(lines.isEmpty());
    // The queue holds no more: the record ends, with one line.
    small.write(at, {QStringLiteral("69"), QStringLiteral("1")});
    // The fifth item finds the queue full; the record stops at once and the write still returns.
    EXPECT_FALSE(small.recording());
    EXPECT_EQ(lines, QStringList{QStringLiteral("Recording to ") + path("visit.csv") +
                                 QStringLiteral(" stopped: the disk does not keep up")});
    // After the stop, writes add no line.
    small.write(at, {QStringLiteral("68"), QStringLiteral("1")});
    EXPECT_EQ(lines.size(), 1);
    // The disk takes writes again: what was handed over reaches it, in order.
    for (int k = 0; k < 500 && !small.waitUntilWritten(10); ++k) fifo.drain();
    // A last drain picks up what the writer put in after the final wait.
    fifo.drain();
    EXPECT_EQ(small.rowsOnTheirWay(), 0u);
    // What was handed over arrives whole and in order; the refused row of 69 never does.
    EXPECT_EQ(QString::fromUtf8(fifo.written()), header + row("72", "1") + row("71", "1") + row("70", "1"));
    EXPECT_EQ(lines.size(), 1);
}

TEST_F(RecordFile, AReaderThatGoesAwayStopsTheRecordWithOneLine) {
    QStringList told;
    // A record of its own, declared after told so it is destroyed first, its status lines going to
    // told.
    StationRecord piped(captions, [&](const QString& text) { told << text; });
    {
        // The FIFO closes both its ends when this block ends, leaving the pipe with no reader
        // while the record's writes still wait on it.
        HeldFifo fifo(path("visit.csv"));
        ASSERT_TRUE(fifo.full());
        ASSERT_TRUE(piped.start(path("visit.csv")));
        piped.write(at, {QStringLiteral("72"), QStringLiteral("1")});
    }
    // The pipe has no reader: the writer's write fails (and the program lives on).
    ASSERT_TRUE(piped.waitUntilWritten(5000));
    // By the time this write returns, the record is stopped with exactly one line naming the path.
    piped.write(at, {QStringLiteral("71"), QStringLiteral("1")});
    EXPECT_FALSE(piped.recording());
    ASSERT_EQ(told.size(), 1) << told.join(" | ").toStdString();
    EXPECT_TRUE(told[0].startsWith(QStringLiteral("Recording to ") + path("visit.csv") + " stopped: "))
        << told[0].toStdString();
}

// ---------------------------------------------------------------------------------

struct LineCase {
    const char* name;
    QStringList arguments;  // after the program
    QString recordFile;
    // When true, the program should end after parsing with exitCode: 0 for help, 2 for a wrong
    // command line.
    bool exitNow;
    int exitCode;
    const char* message;  // held by the message
};

class CommandLineParse : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLineParse, TakesRecordAndHelp) {
    const LineCase& c = GetParam();
    // The program name goes first, as in argv; parse reads only what follows it.
    const app::CommandLine line =
        app::CommandLine::parse(QStringList{QStringLiteral("modbuskrv")} + c.arguments);
    EXPECT_EQ(line.recordFile, c.recordFile);
    EXPECT_EQ(line.exitNow, c.exitNow);
    EXPECT_EQ(line.exitCode, c.exitCode);
    // An empty expected message is contained in any text, so those rows check only the other
    // fields.
    EXPECT_TRUE(line.message.contains(QString::fromUtf8(c.message))) << line.message.toStdString();
}

// --record takes its file as the next argument or after "=". A missing or empty value, a second
// --record, an unknown option or a bare argument each ends with code 2 and a message, and --help
// ends with 0 and lists the option.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineParse,
    ::testing::Values(
        LineCase{"None", {}, {}, false, 0, ""},
        LineCase{"Record", {"--record", "visit.csv"}, "visit.csv", false, 0, ""},
        LineCase{"RecordInline", {"--record=/tmp/a b.csv"}, "/tmp/a b.csv", false, 0, ""},
        LineCase{"Help", {"--help"}, {}, true, 0, "--record <FILE>"},
        LineCase{"RecordWithoutFile", {"--record"}, {}, true, 2, "modbuskrv: Missing value after"},
        LineCase{"EmptyFile", {"--record="}, {}, true, 2, "--record needs a file name."},
        LineCase{"TwoRecords", {"--record", "a", "--record", "b"}, {}, true, 2, "Give --record once."},
        LineCase{"UnknownOption", {"--bogus"}, {}, true, 2, "Unknown option 'bogus'."},
        LineCase{"Positional", {"visit.csv"}, {}, true, 2, "Unexpected argument 'visit.csv'."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace apptest
