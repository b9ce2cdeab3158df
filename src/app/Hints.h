#pragma once
// The tooltip rule of the window. Each control may switch tooltip display on and may
// carry a hint text; a control that does not switch it on takes its container's
// setting, and the window's own is off. The tooltip shown belongs to the control
// under the mouse if its display is on, else to its nearest container whose display
// is on; its text is that control's hint, else the nearest container's non-empty
// hint; with neither there is no tooltip. Hints with CR LF show several lines.
//
// The rule lives in one event filter on the application, so no control carries a Qt
// tooltip of its own (Qt would hand an unanswered tooltip event to the parent).
#include <QString>

class QWidget;

namespace app {

// Switches tooltip display on or off for `w` itself; inheritShowHint makes it take its
// container's setting again (the state of every control at first).
void setShowHint(QWidget* w, bool on);
void inheritShowHint(QWidget* w);
// Sets the hint text of `w` (lines separated by CR LF).
void setHint(QWidget* w, const QString& hint);
bool showHint(const QWidget* w);  // whether display is on for `w`, own or inherited
QString hint(const QWidget* w);   // `w`'s own hint text, as set

// What hovering over `w` shows, with LF line breaks; empty for no tooltip.
QString tooltipFor(const QWidget* w);

// Installs the rule on the application (once; later calls do nothing).
void installHintRule();

}  // namespace app
