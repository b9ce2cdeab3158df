#pragma once
// Teaches the recording fake component the explorer's members: ExplorerRead, the four
// ExplorerWrite* and ExplorerProbe answer from units held here, as the component answers
// them (a silent unit costs its time-out and raises "Connection timed out"; an address a
// unit does not hold raises "Illegal data address"). The calls stay in the fake's journal.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "RecordingComponent.h"

namespace testsupport {

class ExplorerFake {
  public:
    // Installs the members on `component` for this object's lifetime (both must outlive
    // every call).
    explicit ExplorerFake(RecordingComponent& component);

    // A unit that answers, holding `size` items of each table from address 0 (all zero).
    void addUnit(int unit, int size = 1000);
    // Item `address` of table `function` (1 coils, 2 inputs, 3 holding, 4 input registers).
    void set(int unit, int function, int address, int value);
    int get(int unit, int function, int address) const;
    // Each answer of `unit` takes this long (a slow unit), in milliseconds.
    void setAnswerDelay(int unit, int ms);
    // The unit answers every request with this exception (0: none).
    void setException(int unit, int code);

    struct Unit;

  private:
    struct State {
        mutable std::mutex mutex;
        std::map<int, std::shared_ptr<Unit>> units;
    };
    std::shared_ptr<State> state_;
};

}  // namespace testsupport
