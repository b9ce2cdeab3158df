#include "StationRecord.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "Csv.h"

namespace app {

namespace {

// A name beside a file of other columns is looked for this far, then the record fails.
constexpr int kMaxSuffix = 999;

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Writes all of `bytes` to `fd`, then synchronises it; answers 0 or the error. A device
// that cannot be synchronised (a pipe, a terminal) takes the row as it is.
int writeAndSync(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += n;
    }
    if (::fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS) return errno;
    return 0;
}

}  // namespace

// One record's file and the thread that writes it. The interface thread hands rows
// over and reads the state, under the lock; the thread alone touches the file.
struct StationRecord::Writer {
    // How a write failed, put into words on the interface thread.
    struct Failure {
        bool removed = false;  // the file is gone (a file removed with its folder still takes writes)
        int error = 0;         // else the system's error
    };

    mutable std::mutex lock;
    std::condition_variable wake;  // a row came, or the record ended
    std::condition_variable idle;  // the queue ran empty, or the thread ended
    std::deque<QByteArray> queue;
    bool writing = false;  // a row taken from the queue is being written
    bool ending = false;   // no more rows: the rest goes out, then the file is closed
    bool ended = false;    // the thread has closed the file
    bool failed = false;
    Failure failure;
    bool reported = false;           // the failure's line was given
    QObject* mailbox = nullptr;      // told of a failure; null once nobody listens
    StationRecord* owner = nullptr;  // whose collectFailures the mailbox calls
    int fd = -1;
    QString path;

    std::size_t onTheirWay() const { return queue.size() + (writing ? 1 : 0); }

    void run() {
        // A reader that goes away (a pipe, a FIFO) fails the write with EPIPE, not the
        // whole program with SIGPIPE: the signal a write raises goes to this thread.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            wake.wait(held, [&] { return !queue.empty() || ending; });
            if (queue.empty()) break;
            const QByteArray row = std::move(queue.front());
            queue.pop_front();
            writing = true;
            held.unlock();
            const Failure f = put(row);
            held.lock();
            writing = false;
            if (f.removed || f.error) {
                failed = true;
                failure = f;
                queue.clear();
                // The record hears of it from its event queue; without an event loop (or
                // once nobody listens) at its next call.
                if (mailbox && QCoreApplication::instance()) {
                    QMetaObject::invokeMethod(
                        mailbox, [owner = owner] { owner->collectFailures(); }, Qt::QueuedConnection);
                }
                break;
            }
            if (queue.empty()) idle.notify_all();
        }
        ::close(fd);
        fd = -1;
        ended = true;
        idle.notify_all();
    }

    Failure put(const QByteArray& row) const {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return {false, errno};
        if (st.st_nlink == 0 && S_ISREG(st.st_mode)) return {true, 0};
        return {false, writeAndSync(fd, row)};
    }
};

StationRecord::StationRecord(QStringList captions, Report report, std::size_t queueRows)
    : captions_(std::move(captions)),
      report_(std::move(report)),
      queueRows_(queueRows),
      mailbox_(std::make_unique<QObject>()) {}

StationRecord::~StationRecord() {
    stop();
    // No line now: the status log may be going too.
    waitFor(kEndWaitMs);
    // Whatever is still on its way goes on without a listener.
    for (const auto& w : ending_) {
        const std::lock_guard<std::mutex> held(w->lock);
        w->mailbox = nullptr;
    }
}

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
    collectFailures();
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

    // Not blocked by a FIFO without a reader: that fails as a device without one.
    const int fd = ::open(QFile::encodeName(chosen).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        report_(tr("Could not record to %1: %2").arg(chosen, systemError(errno)));
        return false;
    }
    // The writer's writes wait for the device instead of failing at once.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (chosen != path) report_(tr("%1 holds other columns; recording to %2").arg(path, chosen));

    QByteArray first;
    if (fit == Fit::Fresh) {
        first = (header() + QStringLiteral("\r\n")).toUtf8();
    } else if (QFileInfo(chosen).size() > 0) {
        // A row cut short by a crash stays as it is; the next one starts on a line of its own.
        QFile tail(chosen);
        if (tail.open(QIODevice::ReadOnly) && tail.seek(tail.size() - 1) && tail.read(1) != "\n")
            first = "\r\n";
    }

    auto writer = std::make_shared<Writer>();
    writer->fd = fd;
    writer->path = chosen;
    writer->mailbox = mailbox_.get();
    writer->owner = this;
    if (!first.isEmpty()) writer->queue.push_back(first);
    // The thread keeps its writer while it runs; nothing ever waits to join it.
    std::thread([writer] { writer->run(); }).detach();
    writer_ = std::move(writer);
    path_ = chosen;
    return true;
}

void StationRecord::stop() {
    if (!writer_) return;
    {
        const std::lock_guard<std::mutex> held(writer_->lock);
        writer_->ending = true;
    }
    writer_->wake.notify_one();
    ending_.push_back(std::move(writer_));
    writer_.reset();
    path_.clear();
    // Those that have closed their files are gone; a failure not yet told stays.
    std::erase_if(ending_, [](const std::shared_ptr<Writer>& w) {
        const std::lock_guard<std::mutex> held(w->lock);
        return w->ended && (!w->failed || w->reported);
    });
}

QString StationRecord::path() const {
    return path_;
}

void StationRecord::write(const QDateTime& at, const QStringList& values) {
    collectFailures();
    if (!writer_) return;
    QStringList fields{timeText(at)};
    fields += values;
    QByteArray row = csv::record(fields).toUtf8();
    bool queued = false, failed = false;
    {
        const std::lock_guard<std::mutex> held(writer_->lock);
        failed = writer_->failed;
        if (!failed && writer_->onTheirWay() < queueRows_) {
            writer_->queue.push_back(std::move(row));
            queued = true;
        }
    }
    if (queued) {
        writer_->wake.notify_one();
        return;
    }
    // The writer failed since the last look: its own reason, once.
    if (failed) return collectFailures();
    // The queue is full: the disk has not taken a row for as long as it holds.
    fail(tr("the disk does not keep up"));
}

std::size_t StationRecord::rowsOnTheirWay() const {
    std::size_t n = 0;
    const auto count = [&n](const std::shared_ptr<Writer>& w) {
        const std::lock_guard<std::mutex> held(w->lock);
        n += w->onTheirWay();
    };
    if (writer_) count(writer_);
    for (const auto& w : ending_) count(w);
    return n;
}

bool StationRecord::waitUntilWritten(int ms) {
    const bool all = waitFor(ms);
    collectFailures();
    return all;
}

bool StationRecord::waitFor(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    bool all = true;
    std::vector<std::shared_ptr<Writer>> writers = ending_;
    if (writer_) writers.push_back(writer_);
    for (const auto& w : writers) {
        std::unique_lock<std::mutex> held(w->lock);
        all &=
            w->idle.wait_until(held, deadline, [&] { return w->ended || w->failed || w->onTheirWay() == 0; });
    }
    return all;
}

void StationRecord::collectFailures() {
    const auto take = [this](const std::shared_ptr<Writer>& w, QString* reason) {
        const std::lock_guard<std::mutex> held(w->lock);
        if (!w->failed || w->reported) return false;
        w->reported = true;
        *reason = w->failure.removed ? tr("the file was removed") : systemError(w->failure.error);
        return true;
    };
    QString reason;
    for (const auto& w : ending_) {
        if (take(w, &reason)) report_(tr("Recording to %1 stopped: %2").arg(w->path, reason));
    }
    if (writer_ && take(writer_, &reason)) fail(reason);
}

void StationRecord::fail(const QString& reason) {
    const QString name = path();
    stop();
    report_(tr("Recording to %1 stopped: %2").arg(name, reason));
}

}  // namespace app
