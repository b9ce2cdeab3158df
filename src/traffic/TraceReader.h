#pragma once
// The program's reader of the component's trace. It follows whatever component object
// the program holds as its link: the program makes a fresh object on every open, so the
// object is looked at again on each read. It holds the object it reads weakly, so
// following a link never keeps a released link (and its port) alive.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FrameMeaning.h"
#include "automation/Variant.h"

namespace traffic {

class TraceReader {
  public:
    // What one read brought: the new entries, oldest first, and how many entries were
    // lost before them because the reader fell behind.
    struct Batch {
        std::vector<TraceEntry> entries;
        std::int64_t missed = 0;
        bool newObject = false;  // the entries come from an object not read before
    };

    // Follows the object held by `link` (the program-wide ModbusLink), which must
    // outlive the reader.
    explicit TraceReader(const automation::Variant& link);
    ~TraceReader();
    TraceReader(const TraceReader&) = delete;
    TraceReader& operator=(const TraceReader&) = delete;

    // Switches recording on for the object held now. What that object recorded before
    // is not read: its entries start now. (An object met later is read from its first
    // entry, since its whole life is after this.)
    void start();
    // Reads what came since the last read; a new object is switched on and read from
    // its start. Nothing when no object is held.
    Batch read();
    // Switches recording off on the object read, when it is still there.
    void stop();

    // The failure of the last call to the component ("" when it answered): a component
    // without a trace answers that it has no such member.
    const std::string& failure() const { return failure_; }

  private:
    automation::DispatchPtr current() const;
    bool follows(const automation::DispatchPtr& object) const;
    void follow(const automation::DispatchPtr& object, bool fromNow);
    void enable(const automation::DispatchPtr& object, bool on);

    const automation::Variant& link_;
    std::weak_ptr<automation::Dispatch> followed_;
    bool following_ = false;
    bool running_ = false;
    std::int64_t after_ = 0;
    std::string failure_;
};

// An entry of the component's answer as the reader's type; a malformed entry fails
// like any variant conversion.
TraceEntry entryOf(const automation::Variant& element);

}  // namespace traffic
