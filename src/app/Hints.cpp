/*
 * Keeps each widget's tooltip switch and hint text as dynamic properties, and answers tooltip
 * events through one application-wide filter. showHint and tooltipFor walk up the parent chain but
 * stop at the window. tooltipFor first finds the nearest widget whose display is on, then takes
 * the first non-empty hint from there upward. installHintRule does nothing until qApp exists, and
 * it must run before any hint can show.
 */
#include "Hints.h"

#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>
#include <QVariant>
#include <QWidget>

#include "StatusLog.h"

namespace app {

namespace {

constexpr const char* kShowHintProperty = "krvShowHint";
constexpr const char* kHintProperty = "krvHint";

// Answers every tooltip request by the rule; nothing is passed on to a parent.
class HintRule : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::ToolTip || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        const QString text = tooltipFor(widget);
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text, widget);
        event->accept();
        return true;
    }
};

}  // namespace

void setShowHint(QWidget* w, bool on) {
    w->setProperty(kShowHintProperty, on);
}

void inheritShowHint(QWidget* w) {
    // Setting an invalid QVariant makes property() report the property as unset, so showHint looks
    // past this widget to its containers.
    w->setProperty(kShowHintProperty, QVariant());
}

void setHint(QWidget* w, const QString& text) {
    w->setProperty(kHintProperty, text);
}

bool showHint(const QWidget* w) {
    for (const QWidget* c = w; c; c = c->isWindow() ? nullptr : c->parentWidget()) {
        const QVariant own = c->property(kShowHintProperty);
        if (own.isValid()) return own.toBool();
    }
    return false;  // the window's own setting
}

QString hint(const QWidget* w) {
    return w->property(kHintProperty).toString();
}

QString tooltipFor(const QWidget* w) {
    const QWidget* shown = w;
    while (shown && !showHint(shown)) shown = shown->isWindow() ? nullptr : shown->parentWidget();
    for (const QWidget* c = shown; c; c = c->isWindow() ? nullptr : c->parentWidget()) {
        const QString text = hint(c);
        if (!text.isEmpty()) return withLineFeeds(text);
    }
    return {};
}

void installHintRule() {
    // Remembers the installed filter so that later calls return early; the destroyed handler
    // clears it, so a new application object can get its own filter.
    static QObject* rule = nullptr;
    if (rule || !qApp) return;
    rule = new HintRule(qApp);
    QObject::connect(rule, &QObject::destroyed, [] { rule = nullptr; });
    qApp->installEventFilter(rule);
}

}  // namespace app
