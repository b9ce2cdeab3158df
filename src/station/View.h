#pragma once
// The station view: the controls named by the register map, found once in the window,
// and UpdatePar, which writes them. A control is written only when its value changes,
// so an unchanged cycle leaves caret, selection and check box events alone.
#include <QStringView>
#include <array>

#include "RegisterMap.h"

class QCheckBox;
class QLineEdit;
class QWidget;

namespace station {

struct PollingContext;

// The controls of each row of the register map, in the rows' order.
struct StationView {
    // Finds every control by its object name among the descendants of `window`. Throws
    // std::logic_error naming the control when a name matches no control, more than
    // one, or one of another kind, so a broken binding stops the program at its start.
    explicit StationView(const QWidget& window);

    std::array<QLineEdit*, regmap::kShownIntegers.size()> edits;
    std::array<QCheckBox*, regmap::kShownFlags.size()> flags;
    std::array<QCheckBox*, regmap::kShownInputs.size()> inputs;
};

// Sets the text when it differs; answers whether it did.
bool showText(QLineEdit* edit, QStringView text);
// Sets the state when it differs (the box then emits toggled); answers whether it did.
bool showChecked(QCheckBox* box, bool checked);

// Writes the snapshot and the inputs of the last cycle into the view's controls, in
// the register map's order. An input element that is missing or unreadable stops the
// update there, the later boxes keeping their state.
void UpdatePar(PollingContext& ctx);

void CheckBox3Click();  // does nothing

}  // namespace station
