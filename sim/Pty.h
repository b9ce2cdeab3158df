// The pseudo-terminal of --pty: we talk on its master side; a symbolic link names the other side, the
// one a master opens, which we keep open ourselves so that a master may close and reopen it at will.
#pragma once

#include <string>

#include "wire/UniqueFd.h"

namespace krvsim {

class Pty {
  public:
    // Makes the pseudo-terminal with the line settings given (no parity: it carries none) and the link
    // to it, replacing an old link at `link` and refusing anything else there. Throws Fatal.
    Pty(const std::string& link, int baud, int dataBits, int stopBits);
    // Removes the link, if it still names our side.
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int master() const { return master_.get(); }
    // The /dev/pts path of the side a master opens.
    const std::string& name() const { return name_; }
    int notifyFd() const { return notify_.get(); }

    // Counts the masters that open and close the other side; when the last one has closed, what it
    // left unread is gone, as on a real line whose master has closed its port.
    void watch();
    // A reply sent while nobody has the other side open is lost, as on a real line.
    void dropIfNobodyListens();

  private:
    void makeLink();

    std::string link_, name_;
    wire::UniqueFd master_, slave_, notify_;
    int openers_ = 0;
};

}  // namespace krvsim
