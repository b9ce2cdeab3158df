#pragma once
// The explorer's questions to the operator, each with a seam so tests answer them without
// a modal wait: the value to write, and the confirmation of a write.
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace explorer {

// Asks for a value (prefilled with `current`); nothing when the operator cancels.
using ValueAsker =
    std::function<std::optional<QString>(QWidget* parent, const QString& prompt, const QString& current)>;
// Asks whether to go on with what `question` says.
using Confirmer = std::function<bool(QWidget* parent, const QString& question)>;
// Asks for a file to read; the empty text when the operator cancels.
using OpenFileChooser =
    std::function<QString(QWidget* parent, const QString& caption, const QString& filter)>;

// The seams: each installs its function for every later question (an empty function
// restores the dialog).
void setValueAsker(ValueAsker asker);
void setConfirmer(Confirmer confirmer);
void setOpenFileChooser(OpenFileChooser chooser);

std::optional<QString> askValue(QWidget* parent, const QString& prompt, const QString& current);
bool confirm(QWidget* parent, const QString& question);
QString askFileToOpen(QWidget* parent, const QString& caption, const QString& filter);

}  // namespace explorer
