#include "Childwin.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QStyledItemDelegate>
#include <QToolTip>

#include "Hints.h"
#include "Shell.h"
#include "StationCycles.h"
#include "StatusLog.h"
#include "StatusLogMenu.h"
#include "Widgets.h"

namespace {

// Text height 13 at 96 dots per inch: 8 points are 11 pixels.
constexpr int kFontPixels = 11;
constexpr int kComboItemHeight = 13;

// The faces of the two user-interface fonts, loaded once from the files Wine ships
// (metric-compatible with the originals, with Polish letters); the system's sans font
// where a file is missing.
struct Face {
    QString family;
    bool fromFile;
};

struct UiFonts {
    Face sansSerif;
    Face tahoma;
};

Face loadFace(const QString& file) {
    if (QFile::exists(file)) {
        const int id = QFontDatabase::addApplicationFont(file);
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (id >= 0 && !families.isEmpty()) return {families.first(), true};
    }
    return {QFontDatabase::systemFont(QFontDatabase::GeneralFont).family(), false};
}

const UiFonts& uiFonts() {
    static const UiFonts fonts{loadFace(QStringLiteral("/usr/share/wine/fonts/ms_sans_serif.ttf")),
                               loadFace(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"))};
    return fonts;
}

QFont pixelFont(const Face& face) {
    QFont font(face.family);
    font.setPixelSize(kFontPixels);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    if (face.fromFile) {
        // Full hinting without smoothing: Wine's Tahoma then draws the bitmaps its file holds
        // for this size, each glyph a whole number of pixels wide as on the original
        // platform, where smoothed outlines run a few pixels wider per caption. MS Sans
        // Serif's outlines fall on whole pixels and look the same either way.
        font.setHintingPreference(QFont::PreferFullHinting);
        font.setStyleStrategy(QFont::NoAntialias);
    }
    return font;
}

// The list of a combo box with rows of a fixed height.
class FixedRowDelegate : public QStyledItemDelegate {
  public:
    FixedRowDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
    }

  private:
    int height_;
};

const QString kCrLf = QStringLiteral("\r\n");

QString crLfLines(const QStringList& lines) {
    return lines.join(kCrLf);
}

}  // namespace

TMDIChild::TMDIChild(app::ProgramState& state, QWidget* parent) : QWidget(parent, Qt::Window), state_(state) {
    setupUi(this);
    setUpFonts();
    setUpComboBoxes();
    app::setUpStatusLog(Status);
    // The log's context menu leads to what the form has no place for: the traffic window,
    // the trend and the record of the station's values, and saving the log.
    cycles_ = new app::StationCycles(this);
    logMenu_ = new app::StatusLogMenu(Status, state_.ModbusLink, *cycles_, this);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);

    createUnitContexts();
    fitLabels();
    setUpHints();
    app::installHintRule();
    connectHandlers();
    Status->setFocus();
    FormCreate();
}

TMDIChild::~TMDIChild() {
    Timer1->stop();
    app::clearExceptionHandler(this);
}

void TMDIChild::setUpFonts() {
    // The form names the face of a control that does not use the window's; here each
    // face gets the file it is loaded from and its size in pixels.
    const QFont tahoma = pixelFont(uiFonts().tahoma);
    setFont(pixelFont(uiFonts().sansSerif));
    for (QWidget* w : findChildren<QWidget*>())
        if (w->font().family() == QLatin1String("Tahoma")) w->setFont(tahoma);
    QToolTip::setFont(pixelFont(uiFonts().sansSerif));
}

void TMDIChild::setUpComboBoxes() {
    for (QComboBox* box : {ComboBox1, ComboBox2})
        box->setItemDelegate(new FixedRowDelegate(kComboItemHeight, box));
    // ComboBox2 shows its one item with none of its list selected: a form sets the index
    // last, which clears the text.
    ComboBox2->setEditText(ComboBox2->itemText(0));
}

void TMDIChild::createUnitContexts() {
    // The contexts through which the units see the window and the program's state; the
    // one place where the form's controls are named by their roles.
    link_ = std::make_unique<linkcontrol::LinkContext>(linkcontrol::LinkContext{
        .comPort = ComboBox1,
        .slaveAddress = Edit26,
        .gatewaySwitch = CheckBox15,
        .host = Edit24,
        .port = Edit25,
        .pollingTimer = Timer1,
        .ModbusLink = state_.ModbusLink,
        .TcpServer = state_.TcpServer,
        .appendStatus = [this](const QString& text) { AppendStatus(text); },
    });
    polling_ = std::make_unique<station::PollingContext>(station::PollingContext{
        .slaveAddress = Edit26,
        .ModbusLink = state_.ModbusLink,
        .results = state_.results,
        .snapshot = state_.snapshot,
        .view = station::StationView(*this),
        .window = this,
        .timer = Timer1,
    });
    polling_->cycleCompleted = [cycles = cycles_](const station::PollingContext& ctx,
                                                  const station::CycleStamp& stamp) {
        emit cycles->completed(ctx.snapshot, ctx.results, stamp);
    };
    polling_->cycleFailed = [cycles = cycles_] { emit cycles->failed(); };
    polling_->cycleStale = [cycles = cycles_] { emit cycles->stale(); };
    limits_ = std::make_unique<limits::LimitContext>(limits::LimitContext{
        .slaveAddress = Edit26,
        .ModbusLink = state_.ModbusLink,
        .values = state_.limits,
        .window = this,
    });
}

void TMDIChild::fitLabels() {
    // A label sizes itself to its caption: where this platform draws a caption wider than
    // the place allows (by a pixel, with Wine's fonts), the label grows to the right
    // instead of clipping its text.
    for (QLabel* l : findChildren<QLabel*>()) {
        const int needed = l->fontMetrics().horizontalAdvance(l->text());
        if (needed > l->width()) l->resize(needed, l->height());
    }
}

void TMDIChild::setUpHints() {
    using app::setHint;
    using app::setShowHint;
    setHint(GroupBox1, QStringLiteral("Pozwala dokończyć zrzut"));
    setShowHint(CheckBox18, true);
    setShowHint(CheckBox22, true);
    setHint(CheckBox22, QStringLiteral("Przerywa zrzut"));

    for (QLineEdit* e : std::initializer_list<QLineEdit*>{
             Edit1,  Edit2,  Edit3,  Edit4,  Edit5,  Edit6,  Edit7,  Edit8,  Edit9,
             Edit10, Edit11, Edit12, Edit13, Edit14, Edit15, Edit16, Edit17, Edit18,
             Edit19, Edit20, Edit21, Edit22, Edit23, Edit27, Edit28, Edit31})
        setShowHint(e, true);

    const QString composed = QStringLiteral("Złożenie rejestrów LSR i MSR - patrz dokumentacja");
    const QString minutes = QStringLiteral("W minutach względem 00:00");
    const QString tenthPh = QStringLiteral("Wyrażona w 0.1 pH");
    const QString tenth = QStringLiteral("Wyrażona w 0.1");
    setHint(Edit1, composed);
    setHint(Edit10, minutes);
    setHint(Edit11, minutes);
    setHint(Edit12, tenthPh);
    setHint(Edit13, tenthPh);
    setHint(Edit15, QStringLiteral("Wyrażona w 0.1 st. Celsjusza"));
    setHint(Edit16, crLfLines({QStringLiteral("1 - zarządano"), QStringLiteral("0 - nie zarządano")}));
    setHint(Edit21, composed);
    setHint(Edit22, crLfLines({QStringLiteral("1 - zainicjowano"), QStringLiteral("2 - nie zainicjowano")}));
    setHint(Edit23, QStringLiteral("Bieżący czas w minutach względem 00:00"));
    setHint(Edit7, crLfLines({
                       QStringLiteral("0000 Oczekiwanie na dostawę"),
                       QStringLiteral("0001 Odbiór ścieku"),
                       QStringLiteral("0002 Przekroczenie parametrów "),
                       QStringLiteral("0003 Kończenie odbioru ścieku (sterowanie SWP, UAP, PWE, PSK, ESP)"),
                       QStringLiteral("0004 Czas poza godzinami pracy stacji"),
                       QStringLiteral("0005 Zarezerwowane"),
                       QStringLiteral("0006 Stacja zablokowana – zbiornik pełny"),
                       QStringLiteral("0007 Stacja zablokowana – awaria SWP/ESP"),
                       QStringLiteral("1000 Zanik napięcia zasilania"),
                   }));
    setHint(Edit6, composed);
    setHint(Edit3, tenth);
    setHint(Edit4, tenth);
    setHint(Edit2, tenth);
    setHint(Edit8, crLfLines({QStringLiteral("0000 Brak poboru próbki"), QStringLiteral("0001 Pobór próbki"),
                              QStringLiteral("0002 Paleta pełna")}));
    setHint(Edit9, crLfLines({
                       QStringLiteral("Bit 0 Brak zasilania (praca z UPSa)"),
                       QStringLiteral("Bit 1 Awaria karty PCMCIA (B8-B10: dokładny opis typu błędu)"),
                       QStringLiteral("Bit 2 Brak drukarki"),
                       QStringLiteral("Bit 3 Uszkodzona pamięć EEPROM"),
                       QStringLiteral("Bit 4 Uszkodzony układ RTC"),
                       QStringLiteral("Bit 5 Awaria SWP/ESP"),
                       QStringLiteral("Bit 6 Awaria UAP"),
                       QStringLiteral("Bit 7 Awaria PWE/PSK"),
                       QStringLiteral("Bit 8 Brak karty PCMCIA"),
                       QStringLiteral("Bit 9 Stan baterii karty PCMCIA"),
                       QStringLiteral("Bit 10 Błąd formatu karty PCMCIA"),
                       QStringLiteral("Bit 11 Awaria prasy"),
                       QStringLiteral("Bit 12 Awaria ślimaka"),
                       QStringLiteral("Bit 13 Zarezerwowane dla przyszłych zastosowań"),
                       QStringLiteral("Bit 14 Zarezerwowane dla przyszłych zastosowań"),
                       QStringLiteral("Bit 15 Zarezerwowane dla przyszłych zastosowań"),
                   }));
}

void TMDIChild::connectHandlers() {
    app::route(Button1, &QPushButton::clicked, [this] { Button1Click(); });
    app::route(Button2, &QPushButton::clicked, [this] { Button2Click(); });
    app::route(Button3, &QPushButton::clicked, [this] { Button3Click(); });
    // The tick runs from the event queue, not inside the timer's own event: Qt never
    // delivers a timer's event inside its handler, so a tick run there would keep
    // Timer1 from ticking behind a dialog opened inside one of the cycle's pumps. From
    // the queue, the ticks due meanwhile come through the dialog's loop as nested
    // cycles (station/Station.h).
    // A tick that may not nest is skipped when it falls due, as if it had not; one
    // posted before a "Stop" that was handled first goes with it. Whatever the tick
    // raises goes to the exception route, as through app::route.
    connect(Timer1, &QTimer::timeout, this, [this] {
        if (!station::mayStartCycle(*polling_)) return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!Timer1->isActive() || !station::mayStartCycle(*polling_)) return;
                app::guarded(Timer1, [this] { Timer1Timer(); });
                emit tickHandled();
            },
            Qt::QueuedConnection);
    });
    // Each push button of the window fires on Enter as well as on Space.
    auto* enter = new app::EnterClicks(this);
    for (QPushButton* button : findChildren<QPushButton*>()) button->installEventFilter(enter);
    // Every change of the box's state counts as its click, also one made by the view.
    app::route(CheckBox3, &QCheckBox::toggled, [this] { CheckBox3Click(); });
    app::route(Edit2, &TClickEdit::clicked, [this] { Edit2Click(); });
    app::route(Edit3, &TClickEdit::clicked, [this] { Edit3Click(); });
    app::route(Edit4, &TClickEdit::clicked, [this] { Edit4Click(); });
}

// ---------------------------------------------------------------------------------

void TMDIChild::SetChannel() {
    linkcontrol::openSerialLink(*link_);
}
void TMDIChild::SetTCPIPChannel() {
    linkcontrol::openTcpLink(*link_);
}
void TMDIChild::UpdatePar() {
    station::UpdatePar(*polling_);
}
void TMDIChild::Polling() {
    station::Polling(*polling_);
}

void TMDIChild::OnError(QObject*, const std::exception& error) {
    AppendStatus(QString::fromUtf8(error.what()));
}

void TMDIChild::FormClose(TCloseAction& action) {
    action = caFree;
}

void TMDIChild::FormCreate() {
    app::setExceptionHandler([this](QObject* sender, const std::exception& error) { OnError(sender, error); },
                             this);
}

void TMDIChild::Button1Click() {
    linkcontrol::startSerialPolling(*link_);
}
void TMDIChild::Timer1Timer() {
    station::Timer1Timer(*polling_);
}
void TMDIChild::Button2Click() {
    linkcontrol::stopPolling(*link_);
}
void TMDIChild::CheckBox3Click() {
    station::CheckBox3Click();
}
void TMDIChild::Edit2Click() {
    limits::writeTemperatureUpperLimit(*limits_);
}
void TMDIChild::Edit3Click() {
    limits::writePhLimits(*limits_);
}
void TMDIChild::Edit4Click() {
    limits::writeConductanceUpperLimit(*limits_);
}
void TMDIChild::Button3Click() {
    linkcontrol::startTcpPolling(*link_);
}

void TMDIChild::AppendStatus(const QString& text) {
    app::appendStatusEntry(Status, text);
}

void TMDIChild::closeEvent(QCloseEvent* event) {
    TCloseAction action = caHide;
    app::guarded(this, [&] { FormClose(action); });
    switch (action) {
        case caNone:
            event->ignore();
            return;
        case caMinimize:
            event->ignore();
            showMinimized();
            return;
        case caHide:
        case caFree:
            // Closing the main window ends the event loop. The window itself is destroyed
            // only after the loop has ended, never while a handler pumps it.
            event->accept();
            if (app::mainLoopRunning()) QCoreApplication::exit(0);
            return;
    }
}

void TMDIChild::resizeEvent(QResizeEvent* event) {
    // The panel is docked to the left edge: always the full client height.
    Panel1->setGeometry(0, 0, Panel1->width(), height());
    QWidget::resizeEvent(event);
}
