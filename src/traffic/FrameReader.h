#pragma once
// The frames of one line's trace as a technician reads them, one after another: the
// framing the line shows and the last request of each origin, which an answer's
// meaning needs. Shared by the traffic window and the service's frame lines. A gateway
// client that has gone is forgotten, so any number of short-lived clients costs nothing
// lasting.
#include <QString>
#include <algorithm>
#include <cstdint>
#include <map>

#include "FrameMeaning.h"

namespace traffic {

class FrameReader {
  public:
    struct Texts {
        QString direction;
        QString origin;
        QString bytes;
        QString meaning;  // long lists of values folded
        QString detail;   // the whole frame: its hex and every value
        bool error = false;
        // The request a failure (or an answer) belongs to: its sequence number, 0 for none.
        std::int64_t request = 0;
    };

    // The texts of the next entry of the trace.
    Texts read(const TraceEntry& entry);
    // The sequence number of the last request of `origin`, 0 for none.
    std::int64_t requestOf(int origin) const {
        const auto found = lastRequest_.find(origin);
        return found == lastRequest_.end() ? 0 : found->second.sequence;
    }
    // Gateway client `client` has gone.
    void forget(int client);
    // Only these gateway clients are still there (`live` ascending); every other is gone.
    template <typename Range>
    void keepOnly(const Range& live) {
        for (auto it = lastRequest_.begin(); it != lastRequest_.end();) {
            if (it->first >= 1 && !std::binary_search(live.begin(), live.end(), it->first))
                it = lastRequest_.erase(it);
            else
                ++it;
        }
    }
    // A new component object: no request of the old one is answered.
    void clear();
    // The origins whose last request is kept.
    std::size_t remembered() const { return lastRequest_.size(); }

  private:
    Framing framing_ = Framing::Rtu;
    std::map<int, TraceEntry> lastRequest_;
};

}  // namespace traffic
