#include "StationRecord.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "Csv.h"

namespace app {

namespace {

// A name beside a file of other columns is looked for this far, then the record fails.
constexpr int kMaxSuffix = 999;

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

StationRecord::StationRecord(QStringList captions, Report report)
    : captions_(std::move(captions)), report_(std::move(report)) {}

StationRecord::~StationRecord() = default;

QString StationRecord::header() const {
    QStringList columns{tr("Time")};
    columns += captions_;
    return csv::record(columns).chopped(2);
}

QString StationRecord::timeText(const QDateTime& at) {
    const int offset = at.offsetFromUtc();
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString StationRecord::withSuffix(const QString& path, int n) {
    const QFileInfo info(path);
    const QString extension = info.suffix();
    const QString stem = extension.isEmpty() ? path : path.chopped(extension.size() + 1);
    return stem + QStringLiteral("-%1").arg(n) +
           (extension.isEmpty() ? QString() : QLatin1Char('.') + extension);
}

StationRecord::Fit StationRecord::fitOf(const QString& path, QString* error) const {
    QFile existing(path);
    if (!existing.exists()) return Fit::Fresh;
    if (!existing.open(QIODevice::ReadOnly)) {
        *error = existing.errorString();
        return Fit::Other;
    }
    if (existing.size() == 0) return Fit::Fresh;
    // The first line only, and no further than a matching header reaches.
    const QByteArray expected = header().toUtf8();
    QByteArray first = existing.readLine(expected.size() + 3);
    while (first.endsWith('\n') || first.endsWith('\r')) first.chop(1);
    return first == expected ? Fit::Matching : Fit::Other;
}

bool StationRecord::start(const QString& path) {
    stop();
    QString chosen = path;
    QString error;
    Fit fit = fitOf(chosen, &error);
    for (int n = 1; fit == Fit::Other && error.isEmpty(); ++n) {
        if (n > kMaxSuffix) {
            error = tr("no free name beside it");
            break;
        }
        chosen = withSuffix(path, n);
        fit = fitOf(chosen, &error);
    }
    if (!error.isEmpty()) {
        report_(tr("Could not record to %1: %2").arg(chosen, error));
        return false;
    }

    auto file = std::make_unique<QFile>(chosen);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        report_(tr("Could not record to %1: %2").arg(chosen, file->errorString()));
        return false;
    }
    file_ = std::move(file);
    if (chosen != path) report_(tr("%1 holds other columns; recording to %2").arg(path, chosen));

    QByteArray start;
    if (fit == Fit::Fresh) {
        start = (header() + QStringLiteral("\r\n")).toUtf8();
    } else if (file_->size() > 0) {
        // A row cut short by a crash stays as it is; the next one starts on a line of its own.
        QFile tail(chosen);
        if (tail.open(QIODevice::ReadOnly) && tail.seek(tail.size() - 1) && tail.read(1) != "\n")
            start = "\r\n";
    }
    if (!start.isEmpty() && file_->write(start) != start.size()) fail(file_->errorString());
    return recording();
}

void StationRecord::stop() {
    file_.reset();
}

QString StationRecord::path() const {
    return file_ ? file_->fileName() : QString();
}

void StationRecord::write(const QDateTime& at, const QStringList& values) {
    if (!file_) return;
    // A file removed with its folder still takes writes, which then reach no disk.
    struct stat st {};
    if (::fstat(file_->handle(), &st) != 0) return fail(systemError(errno));
    if (st.st_nlink == 0) return fail(tr("the file was removed"));

    QStringList fields{timeText(at)};
    fields += values;
    const QByteArray row = csv::record(fields).toUtf8();
    if (file_->write(row) != row.size()) return fail(file_->errorString());
    // On the disk, not only in the system's cache. A device that cannot be synchronised
    // (a pipe, a terminal) takes the row as it is.
    if (::fdatasync(file_->handle()) != 0 && errno != EINVAL && errno != EROFS) fail(systemError(errno));
}

void StationRecord::fail(const QString& reason) {
    const QString name = path();
    stop();
    report_(tr("Recording to %1 stopped: %2").arg(name, reason));
}

}  // namespace app
