// The control channel: a FIFO that takes one command a line, and the commands, carried out on the
// station and the fault.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "SimOptions.h"
#include "SimulatedStation.h"
#include "wire/UniqueFd.h"

namespace krvsim {

// The FIFO at `path`, made if absent and then removed at the end. A writer of our own keeps it open, so
// a test closing its end never leaves us polling on a hang-up.
class ControlChannel {
  public:
    // Bytes without a line end beyond this are no command and are dropped.
    static constexpr std::size_t kLongestLine = 65536;

    // Throws Fatal when `path` is something else than a FIFO or cannot be made or opened.
    explicit ControlChannel(const std::string& path);
    ~ControlChannel();
    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;

    int fd() const { return read_.get(); }
    // The complete lines that have arrived; a part of a line waits for its end.
    std::vector<std::string> drain();

  private:
    std::string path_;
    bool created_ = false;
    wire::UniqueFd read_, write_;
    std::string pending_;
};

// Carries out the command `line` ("fault F", "freeze on|off", "stamp on|off", "step [N]",
// "set hr|ir|di|coil ADDR V", "volume S"). The acknowledgement to print, "control: LINE: ok" or "control:
// LINE: refused: WHY"; nothing for a blank line.
std::optional<std::string> runCommand(const std::string& line, Station& station, Fault& fault);

}  // namespace krvsim
