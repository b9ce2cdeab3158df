#pragma once
// The values of a complete cycle as the view shows them, one per control it writes, in
// the register map's order, each with the caption the window gives it: what a record of
// the station's values holds. The texts come from the map's rows and formats, as the
// view's own do.
#include <QString>
#include <QStringList>
#include <cstdint>

#include "RegisterMap.h"

class QWidget;

namespace station {

// The caption of each shown value: an edit box's label, a check box's own text. Throws
// std::logic_error naming a caption control the window lacks.
QStringList shownCaptions(const QWidget& window);
// The caption of the edit box that shows `field`.
QString captionOf(const QWidget& window, std::int32_t StationSnapshot::*field);

// Each value as the view shows it: an edit box's text, "1" for a ticked check box and
// "0" for a clear one. `results` are the arrays `snapshot` was decoded from; their
// inputs must be readable, as they are after a complete cycle.
QStringList shownTexts(const StationSnapshot& snapshot, const ResultArrays& results);

}  // namespace station
