#pragma once
// The record of a service visit: the station's values, one CSV row per complete polling
// cycle, each row on the disk before the next cycle begins, so a crash or a power loss
// costs at most the row in flight. A failed cycle writes no row: the gap in time shows
// it. An existing file is appended to, never truncated.
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace app {

class StationRecord {
    Q_DECLARE_TR_FUNCTIONS(StationRecord)

  public:
    using Report = std::function<void(const QString&)>;

    // `captions` name the value columns, after the time column; `report` adds one line
    // to the status log.
    StationRecord(QStringList captions, Report report);
    ~StationRecord();
    StationRecord(const StationRecord&) = delete;
    StationRecord& operator=(const StationRecord&) = delete;

    // Starts recording into `path`, ending a record under way. A file with the same
    // header is appended to; one with another header is left alone and the record goes
    // to the first free or matching name beside it with a suffix ("visit-1.csv"), which
    // the status log is told. Answers whether recording is on; a file that cannot be
    // opened gives one status log line.
    bool start(const QString& path);
    void stop();
    bool recording() const { return file_ != nullptr; }
    // The file being written; empty when not recording.
    QString path() const;

    // Writes one row, `at` then `values` (one per caption), and waits until it is on
    // the disk. A failure gives one status log line and ends the record.
    void write(const QDateTime& at, const QStringList& values);

    // The header row, without its line end.
    QString header() const;
    // ISO 8601 local time with its offset from UTC, to the second: 2026-12-17T05:03:09+01:00.
    static QString timeText(const QDateTime& at);
    // `path` with the suffix n before its extension: visit.csv, n 2: visit-2.csv.
    static QString withSuffix(const QString& path, int n);

  private:
    enum class Fit { Fresh, Matching, Other };
    Fit fitOf(const QString& path, QString* error) const;
    void fail(const QString& reason);

    QStringList captions_;
    Report report_;
    std::unique_ptr<QFile> file_;
};

}  // namespace app
