/*
 * Binds the register map's shown rows to the window's line edits and check boxes once, then copies
 * each cycle's values into them. The constructor resolves every control by object name and fails
 * with std::logic_error while the view is being built, not during a later cycle. UpdatePar then
 * walks the same rows by index and compares before writing.
 */
#include "View.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QWidget>
#include <stdexcept>
#include <string>

#include "Decode.h"
#include "Station.h"

namespace station {

namespace {

// The one descendant of `window` named `name`, which must be a `Control`.
template <class Control>
Control* find(const QWidget& window, const char* name, const char* kind) {
    // findChildren searches recursively, so a same-named widget anywhere below the window counts
    // as a duplicate.
    const QList<QWidget*> named = window.findChildren<QWidget*>(QString::fromLatin1(name));
    const std::string what = std::string("The station view's ") + kind + " " + name;
    if (named.isEmpty()) throw std::logic_error(what + " is missing from the window");
    if (named.size() > 1) throw std::logic_error(what + " is not the only control of that name");
    // qobject_cast gives null for a widget of another class, and the message then names the class
    // the widget actually has.
    auto* control = qobject_cast<Control*>(named.front());
    if (!control) {
        throw std::logic_error(what + " is a " + named.front()->metaObject()->className());
    }
    return control;
}

}  // namespace

StationView::StationView(const QWidget& window) {
    // The arrays are sized from the map's tables, so edits[i] always belongs to kShownIntegers[i].
    // UpdatePar relies on this pairing.
    for (std::size_t i = 0; i < edits.size(); ++i)
        edits[i] = find<QLineEdit>(window, regmap::kShownIntegers[i].control, "line edit");
    for (std::size_t i = 0; i < flags.size(); ++i)
        flags[i] = find<QCheckBox>(window, regmap::kShownFlags[i].control, "check box");
    for (std::size_t i = 0; i < inputs.size(); ++i)
        inputs[i] = find<QCheckBox>(window, regmap::kShownInputs[i].control, "check box");
}

bool showText(QLineEdit* edit, QStringView text) {
    // Skipping equal values keeps the caret and the selection. For check boxes, it avoids a
    // toggled signal on every cycle.
    if (edit->text() == text) return false;
    edit->setText(text.toString());
    return true;
}

bool showChecked(QCheckBox* box, bool checked) {
    if (box->isChecked() == checked) return false;
    box->setChecked(checked);
    return true;
}

void UpdatePar(PollingContext& ctx) {
    const StationSnapshot& s = ctx.snapshot;
    const StationView& v = ctx.view;
    for (std::size_t i = 0; i < v.edits.size(); ++i) {
        const regmap::ShownInteger& shown = regmap::kShownIntegers[i];
        // The temporary ShownText lives to the end of this full expression, so the QStringView
        // stays valid while showText copies it.
        showText(v.edits[i], ShownText(shown.format, s.*shown.field).view());
    }
    for (std::size_t i = 0; i < v.flags.size(); ++i) showChecked(v.flags[i], s.*regmap::kShownFlags[i].field);
    // The inputs come straight from the arrays the cycle has just filled.
    for (std::size_t i = 0; i < v.inputs.size(); ++i)
        showChecked(v.inputs[i], inputTicked(ctx.results, regmap::kShownInputs[i]));
}

void CheckBox3Click() {}

}  // namespace station
