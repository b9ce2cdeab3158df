#pragma once
// Writing the station view: a control is written only when its value changes, so an
// unchanged cycle leaves caret, selection and check box events alone.
#include <QString>

class QCheckBox;
class QLineEdit;

namespace station {

// Sets the text when it differs; answers whether it did.
bool showText(QLineEdit* edit, const QString& text);
// Sets the state when it differs (the box then emits toggled); answers whether it did.
bool showChecked(QCheckBox* box, bool checked);

}  // namespace station
