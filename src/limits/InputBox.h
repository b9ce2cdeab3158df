#pragma once
// The input dialog of the limit prompts: modal, centred on the screen, with the
// caption in its title bar, the prompt (wrapped when long), one entry field that starts
// empty and takes at most 255 characters, "OK" (the default button, Enter) and
// "Cancel" (Escape). "OK" gives the text typed; "Cancel", or closing the dialog
// otherwise, gives the empty text.
#include <QString>
#include <functional>
#include <memory>

class QInputDialog;
class QWidget;

namespace limits {

inline constexpr int kInputMaxLength = 255;

// Builds the dialog, not yet shown. `parent` (may be null) only makes it a transient
// of the window; it is placed in the middle of the screen either way.
std::unique_ptr<QInputDialog> createInputDialog(const QString& caption, const QString& prompt,
                                                QWidget* parent = nullptr);

// Shows the real dialog and waits until it is closed (a nested event loop: timers
// keep ticking behind it).
QString execInputDialog(const QString& caption, const QString& prompt, QWidget* parent = nullptr);

// What answers a prompt. The program uses the real dialog; tests install their own.
using PromptFunction = std::function<QString(const QString& caption, const QString& prompt)>;

// Asks through the installed prompt function, else through the real dialog.
QString InputBox(const QString& caption, const QString& prompt, QWidget* parent = nullptr);

// The seam: installs `fn` for every later prompt (an empty function restores the real
// dialog) and answers the one installed before.
PromptFunction setPromptFunction(PromptFunction fn);

// Installs `fn` for the lifetime of this object, then restores the previous one.
class ScopedPromptFunction {
  public:
    explicit ScopedPromptFunction(PromptFunction fn) : previous_(setPromptFunction(std::move(fn))) {}
    ~ScopedPromptFunction() { setPromptFunction(std::move(previous_)); }
    ScopedPromptFunction(const ScopedPromptFunction&) = delete;
    ScopedPromptFunction& operator=(const ScopedPromptFunction&) = delete;

  private:
    PromptFunction previous_;
};

}  // namespace limits
