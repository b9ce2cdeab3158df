// The tooltip rule: display switched on per control or taken from the container, the
// hint text of the control or of its nearest container, several lines on CR LF.
#include <QHelpEvent>
#include <QLabel>
#include <QToolTip>

#include "WindowFixture.h"
#include "app/Hints.h"

namespace apptest {
namespace {

// The expected tooltips, with LF between lines, as `tooltipFor` returns them; the stored hints use
// CR LF instead. The space at the end of the 0002 line is part of the text.
const QString kEdit7 = QStringLiteral(
    "0000 Oczekiwanie na dostawę\n0001 Odbiór ścieku\n0002 Przekroczenie parametrów \n"
    "0003 Kończenie odbioru ścieku (sterowanie SWP, UAP, PWE, PSK, ESP)\n"
    "0004 Czas poza godzinami pracy stacji\n0005 Zarezerwowane\n"
    "0006 Stacja zablokowana – zbiornik pełny\n0007 Stacja zablokowana – awaria SWP/ESP\n"
    "1000 Zanik napięcia zasilania");
const QString kEdit8 = QStringLiteral("0000 Brak poboru próbki\n0001 Pobór próbki\n0002 Paleta pełna");
const QString kEdit9 = QStringLiteral(
    "Bit 0 Brak zasilania (praca z UPSa)\nBit 1 Awaria karty PCMCIA (B8-B10: dokładny opis typu błędu)\n"
    "Bit 2 Brak drukarki\nBit 3 Uszkodzona pamięć EEPROM\nBit 4 Uszkodzony układ RTC\n"
    "Bit 5 Awaria SWP/ESP\nBit 6 Awaria UAP\nBit 7 Awaria PWE/PSK\nBit 8 Brak karty PCMCIA\n"
    "Bit 9 Stan baterii karty PCMCIA\nBit 10 Błąd formatu karty PCMCIA\nBit 11 Awaria prasy\n"
    "Bit 12 Awaria ślimaka\nBit 13 Zarezerwowane dla przyszłych zastosowań\n"
    "Bit 14 Zarezerwowane dla przyszłych zastosowań\nBit 15 Zarezerwowane dla przyszłych zastosowań");
// Text shared by Edit1, Edit6 and Edit21; kMinutes below is shared by Edit10 and Edit11.
const QString kComposed = QStringLiteral("Złożenie rejestrów LSR i MSR - patrz dokumentacja");
const QString kMinutes = QStringLiteral("W minutach względem 00:00");

struct TipRow {
    const char* control;
    QString shown;  // empty: no tooltip
};

// Built once on the first call. It covers controls that must show a tooltip and controls that must
// show none, including containers and the window itself ("MDIChild").
const std::vector<TipRow>& tipRows() {
    static const std::vector<TipRow> rows{
        // "Wejścia": only CheckBox18 and CheckBox22 show a tooltip.
        {"CheckBox18", QStringLiteral("Pozwala dokończyć zrzut")},
        {"CheckBox22", QStringLiteral("Przerywa zrzut")},
        {"CheckBox16", {}},
        {"CheckBox17", {}},
        {"CheckBox19", {}},
        {"CheckBox23", {}},
        {"GroupBox1", {}},
        // "Rejestry": every edit box has display on; those without a text show none.
        {"Edit1", kComposed},
        {"Edit10", kMinutes},
        {"Edit11", kMinutes},
        {"Edit12", QStringLiteral("Wyrażona w 0.1 pH")},
        {"Edit13", QStringLiteral("Wyrażona w 0.1 pH")},
        {"Edit14", {}},
        {"Edit15", QStringLiteral("Wyrażona w 0.1 st. Celsjusza")},
        {"Edit16", QStringLiteral("1 - zarządano\n0 - nie zarządano")},
        {"Edit17", {}},
        {"Edit18", {}},
        {"Edit19", {}},
        {"Edit20", {}},
        {"Edit21", kComposed},
        {"Edit22", QStringLiteral("1 - zainicjowano\n2 - nie zainicjowano")},
        {"Edit23", QStringLiteral("Bieżący czas w minutach względem 00:00")},
        {"Edit7", kEdit7},
        {"Edit6", kComposed},
        {"Edit3", QStringLiteral("Wyrażona w 0.1")},
        {"Edit4", QStringLiteral("Wyrażona w 0.1")},
        {"Edit2", QStringLiteral("Wyrażona w 0.1")},
        {"Edit5", {}},
        {"Edit8", kEdit8},
        {"Edit9", kEdit9},
        {"Edit31", {}},
        {"Edit28", {}},
        {"Edit27", {}},
        {"Label1", {}},
        {"Label7", {}},
        {"GroupBox4", {}},
        // Elsewhere nothing has a tooltip.
        {"CheckBox1", {}},
        {"CheckBox3", {}},
        {"CheckBox9", {}},
        {"GroupBox2", {}},
        {"GroupBox3", {}},
        {"Status", {}},
        {"Label33", {}},
        {"Panel1", {}},
        {"Button1", {}},
        {"ComboBox1", {}},
        {"Edit24", {}},
        {"CheckBox15", {}},
        {"MDIChild", {}},
    };
    return rows;
}

using TooltipTest = WindowTest;

// `findChild` searches only the window's descendants, so the window itself is matched first by its
// own object name.
QWidget* named(TMDIChild& window, const char* name) {
    if (window.objectName() == QLatin1String(name)) return &window;
    return window.findChild<QWidget*>(QLatin1String(name));
}

// The trace names the control in any failure message; a name that is not found stops the loop.
TEST_F(TooltipTest, RuleGivesEachControlItsText) {
    for (const TipRow& row : tipRows()) {
        SCOPED_TRACE(row.control);
        QWidget* w = named(*window, row.control);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(app::tooltipFor(w), row.shown);
    }
}

// CheckBox18 has display on but no text, while GroupBox1 has the text but display off: the switch
// and the text are taken from containers separately.
TEST_F(TooltipTest, FlagsAndTextsAreThoseOfTheDesign) {
    EXPECT_TRUE(app::showHint(window->CheckBox18));
    EXPECT_TRUE(app::hint(window->CheckBox18).isEmpty()) << "it shows its group box's text";
    EXPECT_FALSE(app::showHint(window->GroupBox1));
    EXPECT_EQ(app::hint(window->GroupBox1), "Pozwala dokończyć zrzut");
    EXPECT_FALSE(app::showHint(window.get()));
    // Multi-line hints are held with CR LF between the lines and none after the last.
    EXPECT_EQ(app::hint(window->Edit16), "1 - zarządano\r\n0 - nie zarządano");
    // Edit7 has 9 lines, so it holds 8 CR LF separators and none after the last line.
    EXPECT_EQ(app::hint(window->Edit7).count(QStringLiteral("\r\n")), 8);
    EXPECT_FALSE(app::hint(window->Edit9).endsWith(QLatin1Char('\n')));
    // The en dash in Edit7's hint must be stored as that character.
    EXPECT_TRUE(app::hint(window->Edit7).contains(QChar(0x2013)));
    for (QLineEdit* e : window->GroupBox4->findChildren<QLineEdit*>())
        EXPECT_TRUE(app::showHint(e)) << e->objectName().toStdString();
}

// The rule on widgets of its own: inheritance of the switch and of the text.
TEST(TooltipRule, InheritsTheSwitchAndTheText) {
    // A four-level tree: top, container, inner, leaf. No widget has display on or any text yet.
    QWidget top;
    QWidget container(&top);
    QWidget inner(&container);
    QLabel leaf(&inner);
    EXPECT_EQ(app::tooltipFor(&leaf), "");
    app::setHint(&container, QStringLiteral("container text"));
    // A container's text alone shows nothing while display is off everywhere.
    EXPECT_EQ(app::tooltipFor(&leaf), "") << "text without display switched on shows nothing";
    EXPECT_EQ(app::tooltipFor(&container), "");

    app::setShowHint(&inner, true);
    EXPECT_TRUE(app::showHint(&leaf)) << "display taken from the container";
    EXPECT_EQ(app::tooltipFor(&leaf), "container text") << "text taken from the nearest container";
    // The switch is taken only from containers above a widget, never from children below it.
    EXPECT_EQ(app::tooltipFor(&container), "") << "a container does not take its child's switch";

    app::setHint(&leaf, QStringLiteral("own\r\ntext"));
    // The leaf's own CR LF text is shown with LF.
    EXPECT_EQ(app::tooltipFor(&leaf), "own\ntext");

    // Switched off on the control itself: the nearest container whose display is on
    // shows its tooltip, with its own (or its containers') text.
    app::setShowHint(&leaf, false);
    // With the leaf off and inner on, inner's tooltip shows; inner has no text, so the text comes
    // from the container.
    EXPECT_EQ(app::tooltipFor(&leaf), "container text");
    app::setShowHint(&inner, false);
    EXPECT_EQ(app::tooltipFor(&leaf), "");

    // The window's switch reaches every control that takes its container's setting.
    app::inheritShowHint(&leaf);
    app::inheritShowHint(&inner);
    app::setShowHint(&top, true);
    EXPECT_EQ(app::tooltipFor(&leaf), "own\ntext");
    app::setHint(&leaf, QString());
    EXPECT_EQ(app::tooltipFor(&leaf), "container text");
    // The top widget has display on but no text and no container above it, so it shows nothing.
    EXPECT_EQ(app::tooltipFor(&top), "") << "the window has no text of its own";
}

class TooltipEvent : public WindowTest {
  protected:
    // Asks for the tooltip of `w` as the platform does, at its middle.
    QString hover(QWidget* w) {
        // Hides any earlier tip and waits for it to go, so that visibility afterwards reflects
        // this event only.
        QToolTip::hideText();
        EXPECT_TRUE(waitUntil([&] { return !QToolTip::isVisible(); }));
        const QPoint local = w->rect().center();
        QHelpEvent event(QEvent::ToolTip, local, w->mapToGlobal(local));
        QApplication::sendEvent(w, &event);
        // The event must be accepted even where no tip is shown.
        EXPECT_TRUE(event.isAccepted());
        QApplication::processEvents();
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }
};

TEST_F(TooltipEvent, HoverShowsWhatTheRuleSays) {
    EXPECT_EQ(hover(window->CheckBox18), "Pozwala dokończyć zrzut");
    EXPECT_EQ(hover(window->CheckBox16), "");
    EXPECT_EQ(hover(window->GroupBox1), "");
    EXPECT_EQ(hover(window->Edit14), "");
    // An inner part, such as a viewport or a combo box's line edit, gets its control's answer:
    // none here.
    EXPECT_EQ(hover(window->Status->viewport()), "") << "an inner part of a control asks for its control";
    EXPECT_EQ(hover(window->ComboBox1->lineEdit()), "");
}

TEST_F(TooltipEvent, TwoLineHintShowsTwoLines) {
    const QString text = hover(window->Edit16);
    EXPECT_EQ(text, "1 - zarządano\n0 - nie zarządano");
    EXPECT_EQ(text.split(QLatin1Char('\n')).size(), 2);
    // The tip label lays the text out over two lines.
    QLabel* tip = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel") && w->isVisible()) tip = qobject_cast<QLabel*>(w);
    ASSERT_NE(tip, nullptr);
    // The tip must not be rich text, so the line feed breaks the line.
    EXPECT_EQ(tip->textFormat() == Qt::RichText, false);
    const QFontMetrics fm(tip->font());
    // The height must be at least two line spacings and less than three plus 10 px, so the text
    // fills exactly two lines.
    EXPECT_GE(tip->sizeHint().height(), 2 * fm.lineSpacing());
    EXPECT_LT(tip->sizeHint().height(), 3 * fm.lineSpacing() + 10);
}

// After a tip is shown for Edit1, a tooltip event on Edit14, which has no tooltip, must hide it.
TEST_F(TooltipEvent, HoverOverAnUnhintedControlHidesAShownTip) {
    EXPECT_EQ(hover(window->Edit1), kComposed);
    const QPoint local = window->Edit14->rect().center();
    QHelpEvent event(QEvent::ToolTip, local, window->Edit14->mapToGlobal(local));
    QApplication::sendEvent(window->Edit14, &event);
    EXPECT_TRUE(waitUntil([&] { return !QToolTip::isVisible(); }));
}

}  // namespace
}  // namespace apptest
