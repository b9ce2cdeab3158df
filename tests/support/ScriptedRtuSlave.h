#pragma once
// A scripted RTU slave on a pseudo-terminal pair, in real time: a thread reads each
// request the master sends on devicePath(), asks the script what to answer and when,
// and writes each frame at its time, while it goes on reading (a slave may answer a
// request after the master has sent the next one).
#include <memory>
#include <string>

#include "support/SlaveScript.h"

namespace testsupport {

class ScriptedRtuSlave {
  public:
    explicit ScriptedRtuSlave(Script script);
    // The same slave behind a serial device server: its RTU frames over a TCP listener on
    // 127.0.0.1 that takes one connection; devicePath() is then "tcp://127.0.0.1:PORT".
    struct OverTcp {};
    ScriptedRtuSlave(Script script, OverTcp);
    ~ScriptedRtuSlave();  // stops and joins the thread, closes the pair
    ScriptedRtuSlave(const ScriptedRtuSlave&) = delete;
    ScriptedRtuSlave& operator=(const ScriptedRtuSlave&) = delete;

    std::string devicePath() const;
    int requests() const;  // requests seen so far

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
