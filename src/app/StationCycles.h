#pragma once
// What the polling cycles tell those who follow the station's values (the record, the
// trend): a cycle that completed, with what the view now shows, or one that failed.
// Receivers run inside the tick and must not throw.
#include <QObject>

#include "station/RegisterMap.h"

namespace app {

class StationCycles : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

  signals:
    // `results` are the arrays `snapshot` was decoded from.
    void completed(const station::StationSnapshot& snapshot, const station::ResultArrays& results);
    void failed();
};

}  // namespace app
