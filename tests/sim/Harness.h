// Runs krv-sim and mbpoll as child processes for the simulator's tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "wire/UniqueFd.h"

namespace simtest {

struct Result {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
    bool timedOut = false;
};

// Runs `argv` to its end (killed after `limit`), with its standard output and error captured.
Result run(const std::vector<std::string>& argv, std::chrono::milliseconds limit = std::chrono::seconds(20));

// A fresh directory under TMPDIR, removed with everything in it at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// A program running as a child process; its standard output is read line by line, its
// standard error kept as text.
class Process {
  public:
    // Starts `argv` (found on PATH unless a path), with this process's environment.
    explicit Process(const std::vector<std::string>& argv);
    ~Process();  // SIGKILL if still running
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }
    // Every line of standard output so far.
    const std::vector<std::string>& lines() const { return lines_; }
    // Reads until a line containing `text` appears; false after `limit` or at the end of output.
    bool waitFor(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Sends `signal` and waits for the exit status (128 + signal when killed by it), -1 if it hangs.
    int stop(int signal);
    // Waits for the end without a signal: its status, or -1 after `limit`.
    int wait(std::chrono::milliseconds limit);
    std::string errors();  // standard error so far
    // Waits until standard error holds `text`; false after `limit`.
    bool waitForError(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(5));

  protected:
    std::vector<std::string> lines_;
    std::size_t scanned_ = 0;

  private:
    bool readSome(std::chrono::milliseconds limit);

    pid_t pid_ = -1;
    wire::UniqueFd out_, err_;
    std::string partial_, errText_;
    bool ended_ = false;
};

// One running krv-sim.
class Sim : public Process {
  public:
    // Starts krv-sim (the path in $KRV_SIM) with `args` and waits for "krv-sim: ready" (or its end).
    explicit Sim(const std::vector<std::string>& args);

    bool ready() const { return ready_; }

    // The TCP port (of --tcp or --rtu-tcp) or the pty's /dev/pts name, as the start lines tell.
    std::string port() const;
    std::string pts() const;

    // Writes one command line into the control FIFO and waits for its acknowledgement; returns it.
    std::string control(const std::string& fifo, const std::string& command);

  private:
    bool ready_ = false;
};

// mbpoll's values "[ADDR]: \tV" as a map.
std::map<int, int> values(const std::string& mbpollOutput);

std::string simPath();

}  // namespace simtest
