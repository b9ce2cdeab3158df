#pragma once
// A FIFO that a test holds full, as a disk that has stopped taking writes: the test
// keeps its reading end open but reads nothing, and fills the pipe (shrunk to one page)
// itself, so the next write to it waits until the test drains it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cerrno>

namespace apptest {

class HeldFifo {
  public:
    explicit HeldFifo(const QString& path) {
        const QByteArray name = QFile::encodeName(path);
        if (::mkfifo(name.constData(), 0600) != 0) return;
        read_ = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        filler_ = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (read_ < 0 || filler_ < 0) return;
        ::fcntl(read_, F_SETPIPE_SZ, 4096);
        const QByteArray page(4096, 'x');
        for (;;) {
            const ssize_t n = ::write(filler_, page.constData(), static_cast<std::size_t>(page.size()));
            if (n <= 0) break;
            fill_ += n;
        }
        full_ = errno == EAGAIN && fill_ > 0;
    }
    ~HeldFifo() {
        if (filler_ >= 0) ::close(filler_);
        if (read_ >= 0) ::close(read_);
    }
    HeldFifo(const HeldFifo&) = delete;
    HeldFifo& operator=(const HeldFifo&) = delete;

    // Made, held open and full.
    bool full() const { return full_; }

    // Reads what the pipe holds now; what others wrote after the test's own filling is
    // kept in written().
    void drain() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(read_, buffer, sizeof buffer);
            if (n <= 0) return;
            qsizetype from = 0;
            if (fill_ > 0) {
                from = static_cast<qsizetype>(std::min<ssize_t>(fill_, n));
                fill_ -= from;
            }
            written_.append(buffer + from, n - from);
        }
    }
    const QByteArray& written() const { return written_; }

  private:
    int read_ = -1, filler_ = -1;
    ssize_t fill_ = 0;  // the test's own bytes not yet read back
    bool full_ = false;
    QByteArray written_;
};

}  // namespace apptest
