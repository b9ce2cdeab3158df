#pragma once
// Loopback addresses where a connection fails, each its own way: a port bound but not
// listening (refused at once), and a listener whose backlog is full (never answered, so
// a connect runs into its time-out).
#include <string>
#include <vector>

#include "wire/UniqueFd.h"

namespace testsupport {

// 127.0.0.1:port(), held bound and never listening: a connection to it is refused.
class RefusingPort {
  public:
    RefusingPort();
    int port() const { return port_; }

  private:
    int port_ = 0;  // before the socket, which sets it
    wire::UniqueFd socket_;
};

// A listener on 127.0.0.1 that accepts nothing, its backlog filled by connections of its
// own: the next connection's handshake is not answered.
class FullListener {
  public:
    FullListener();
    bool full() const { return full_; }
    int port() const { return port_; }
    // Closes its own connections and makes room in the backlog: the next connection gets in
    // (and waits there, never accepted).
    void drain();

  private:
    int port_ = 0;  // before the listener, which sets it
    wire::UniqueFd listener_;
    std::vector<wire::UniqueFd> queued_;
    bool full_ = false;
};

}  // namespace testsupport
