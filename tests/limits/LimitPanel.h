#pragma once
// What the limit handlers use of the window, as standalone pieces, and a prompt seam
// that answers from a script and records what was asked.
#include <QLineEdit>
#include <QStringList>
#include <deque>
#include <exception>
#include <functional>
#include <utility>

#include "automation/Variant.h"
#include "limits/InputBox.h"
#include "limits/LimitWrites.h"

namespace limitstest {

struct Prompt {
    QString caption;
    QString prompt;
    bool operator==(const Prompt&) const = default;
};

// Answers each prompt with the next scripted text; an exhausted script fails the test
// by answering a text no conversion accepts.
class ScriptedPrompts {
  public:
    explicit ScriptedPrompts(QStringList answers)
        : answers_(answers.begin(), answers.end()),
          seam_([this](const QString& caption, const QString& prompt) {
              asked.push_back({caption, prompt});
              if (answers_.empty()) return QStringLiteral("<no answer scripted>");
              QString next = answers_.front();
              answers_.pop_front();
              return next;
          }) {}
    std::vector<Prompt> asked;

  private:
    std::deque<QString> answers_;
    limits::ScopedPromptFunction seam_;
};

struct Window {
    QLineEdit Edit26{QStringLiteral("1")};
    automation::Variant ModbusLink;
    limits::LimitValues values;
    QStringList log;
    limits::LimitContext ctx{&Edit26, ModbusLink, values};

    void run(const std::function<void(limits::LimitContext&)>& handler) {
        try {
            handler(ctx);
        } catch (const std::exception& e) {
            log << QString::fromUtf8(e.what());
        }
    }
};

}  // namespace limitstest
