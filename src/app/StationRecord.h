#pragma once
// The record of a service visit: the station's values, one CSV row per complete polling
// cycle, each row on the disk within a moment of its cycle (written and synchronised at
// once), so a crash or a power loss costs at most the rows in flight. A failed cycle
// writes no row: the gap in time shows it. An existing file is appended to, never
// truncated.
//
// The interface thread never waits on the disk: the rows go to a writer of their own
// (a thread with a bounded queue), which writes and synchronises each as it comes. A
// write that fails, a file that was removed, or a disk so slow that the queue fills,
// gives one status log line and ends the record.
#include <QCoreApplication>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

class QObject;

namespace app {

class StationRecord {
    Q_DECLARE_TR_FUNCTIONS(StationRecord)

  public:
    using Report = std::function<void(const QString&)>;

    // Rows on their way to the disk at most: a minute of polling.
    static constexpr std::size_t kQueueRows = 60;
    // How long the end of the program waits for the rows on their way.
    static constexpr int kEndWaitMs = 2000;

    // `captions` name the value columns, after the time column; `report` adds one line
    // to the status log (always on the interface thread). `queueRows` bounds the rows
    // on their way to the disk.
    StationRecord(QStringList captions, Report report, std::size_t queueRows = kQueueRows);
    // Ends the record, waiting at most kEndWaitMs for the rows on their way.
    ~StationRecord();
    StationRecord(const StationRecord&) = delete;
    StationRecord& operator=(const StationRecord&) = delete;

    // Starts recording into `path`, ending a record under way. A file with the same
    // header is appended to; one with another header is left alone and the record goes
    // to the first free or matching name beside it with a suffix ("visit-1.csv"), which
    // the status log is told. Answers whether recording is on; a file that cannot be
    // opened gives one status log line. The header goes to the disk as the rows do.
    bool start(const QString& path);
    // Ends the record: the rows on their way still go to the disk; nothing waits for it.
    void stop();
    bool recording() const { return writer_ != nullptr; }
    // The file being written; empty when not recording.
    QString path() const;

    // Hands one row, `at` then `values` (one per caption), to the writer, which puts it
    // on the disk at once. Never waits on the disk.
    void write(const QDateTime& at, const QStringList& values);

    // Rows handed over (the header counted) and not yet on the disk, of every record
    // still writing.
    std::size_t rowsOnTheirWay() const;
    // Waits at most `ms` until every row handed over is on the disk or its record has
    // failed (the failure's line then given); answers whether none is left on its way.
    // For the end of the program and for tests: polling never calls it.
    bool waitUntilWritten(int ms);

    // The header row, without its line end.
    QString header() const;
    // ISO 8601 local time with its offset from UTC, to the second: 2026-12-17T05:03:09+01:00.
    static QString timeText(const QDateTime& at);
    // `path` with the suffix n before its extension: visit.csv, n 2: visit-2.csv.
    static QString withSuffix(const QString& path, int n);

  private:
    struct Writer;
    enum class Fit { Fresh, Matching, Other };
    Fit fitOf(const QString& path, QString* error) const;
    void fail(const QString& reason);
    // Waits as waitUntilWritten does, giving no line.
    bool waitFor(int ms);
    // Gives the line of a failure the writers met, and ends that record.
    void collectFailures();

    QStringList captions_;
    Report report_;
    std::size_t queueRows_;
    QString path_;
    std::shared_ptr<Writer> writer_;               // the record under way
    std::vector<std::shared_ptr<Writer>> ending_;  // ended, still writing their rows
    std::unique_ptr<QObject> mailbox_;             // where a writer's failure is posted
};

}  // namespace app
