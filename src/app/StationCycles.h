#pragma once
// What the polling cycles tell those who follow the station's values (the record, the
// trend): a cycle that completed within one polling interval, with what the view now
// shows and when; one that failed; or one that completed but took longer, so that what
// it shows is older than its time (it waited for a dialog). Only the first gives a
// record row and a trend point. Receivers run inside the tick and must not throw.
#include <QObject>

#include "station/RegisterMap.h"
#include "station/Station.h"

namespace app {

class StationCycles : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

  signals:
    // `results` are the arrays `snapshot` was decoded from, every one read within one
    // polling interval before `stamp`.
    void completed(const station::StationSnapshot& snapshot, const station::ResultArrays& results,
                   const station::CycleStamp& stamp);
    void failed();
    void stale();
};

}  // namespace app
