#include "Childwin.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <vector>

#include "Hints.h"
#include "Shell.h"
#include "StatusLog.h"

namespace {

// Text height 13 at 96 dots per inch: 8 points are 11 pixels.
constexpr int kFontPixels = 11;
constexpr int kComboItemHeight = 13;
const QColor kActiveBorder(180, 180, 180);
const QColor kSilver(192, 192, 192);

// The families of the two user-interface fonts, loaded once from the files Wine ships
// (metric-compatible with the originals, with Polish letters); the system's sans font
// where a file is missing.
struct UiFonts {
    QString sansSerif;
    QString tahoma;
};

QString loadFamily(const QString& file) {
    if (QFile::exists(file)) {
        const int id = QFontDatabase::addApplicationFont(file);
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (id >= 0 && !families.isEmpty()) return families.first();
    }
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

const UiFonts& uiFonts() {
    static const UiFonts fonts{loadFamily(QStringLiteral("/usr/share/wine/fonts/ms_sans_serif.ttf")),
                               loadFamily(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"))};
    return fonts;
}

QFont pixelFont(const QString& family) {
    QFont font(family);
    font.setPixelSize(kFontPixels);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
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

template <class W>
W* place(W* w, const char* name, int left, int top, int width, int height) {
    w->setObjectName(QLatin1String(name));
    w->setGeometry(left, top, width, height);
    return w;
}

QLabel* label(QWidget* parent, const char* name, const QString& caption, int left, int top, int width,
              int height) {
    auto* l = place(new QLabel(caption, parent), name, left, top, width, height);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

QCheckBox* checkBox(QWidget* parent, const char* name, const QString& caption, int left, int top, int width) {
    return place(new QCheckBox(caption, parent), name, left, top, width, 17);
}

template <class E = QLineEdit>
E* edit(QWidget* parent, const char* name, const QString& text, int left, int top, int width) {
    auto* e = place(new E(parent), name, left, top, width, 21);
    e->setText(text);
    e->setCursorPosition(0);  // a text longer than the box shows its start
    return e;
}

QPushButton* button(QWidget* parent, const char* name, const QString& caption, int left, int top) {
    auto* b = place(new QPushButton(caption, parent), name, left, top, 75, 25);
    b->setAutoDefault(false);
    return b;
}

const QString kCrLf = QStringLiteral("\r\n");

QString crLfLines(const QStringList& lines) {
    return lines.join(kCrLf);
}

}  // namespace

// ---------------------------------------------------------------------------------

void TClickEdit::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) pressed_ = true;
    QLineEdit::mousePressEvent(event);
}

void TClickEdit::mouseReleaseEvent(QMouseEvent* event) {
    QLineEdit::mouseReleaseEvent(event);
    const bool click =
        pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton) pressed_ = false;
    if (click) emit clicked();
}

TBevel::TBevel(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::NoFrame);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TBevel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(0, 0, width() - 1, 0);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(0, 1, width() - 1, 1);
}

// ---------------------------------------------------------------------------------

TMDIChild::TMDIChild(app::ProgramState& state, QWidget* parent) : QWidget(parent, Qt::Window), state_(state) {
    setObjectName(QStringLiteral("MDIChild"));
    setWindowTitle(QStringLiteral("ModbusKRV 1.1"));
    // A single fixed border: the frame cannot be dragged to another size.
    setFixedSize(808, 409);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kActiveBorder);
    setPalette(pal);
    setAutoFillBackground(true);
    setFont(pixelFont(uiFonts().sansSerif));
    QToolTip::setFont(pixelFont(uiFonts().sansSerif));

    createPanel();
    createStationView();

    Status = place(new QPlainTextEdit(this), "Status", 95, 226, 184, 174);
    app::setUpStatusLog(Status);
    Label33 = label(this, "Label33", QStringLiteral("Status"), 103, 211, 30, 13);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);

    // The contexts through which the units see the window and the program's state.
    link_ = std::make_unique<linkcontrol::LinkContext>(
        linkcontrol::LinkContext{ComboBox1, Edit26, CheckBox15, Edit24, Edit25, Timer1, state_.ModbusLink,
                                 state_.TcpServer, [this](const QString& text) { AppendStatus(text); }});
    polling_ = std::make_unique<station::PollingContext>(station::PollingContext{
        Edit26, state_.ModbusLink, state_.results, state_.snapshot, station::StationView(*this), this});
    limits_ = std::make_unique<limits::LimitContext>(
        limits::LimitContext{Edit26, state_.ModbusLink, state_.limits, this});

    fitLabels();
    setUpTabOrder();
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

void TMDIChild::createPanel() {
    Panel1 = place(new QFrame(this), "Panel1", 0, 0, 90, 409);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setLineWidth(1);
    QPalette pal = Panel1->palette();
    pal.setColor(QPalette::Window, kSilver);
    Panel1->setPalette(pal);
    Panel1->setAutoFillBackground(true);
    QWidget* p = Panel1;

    // The bevel lies under the controls it separates and takes no clicks.
    Bevel1 = place(new TBevel(p), "Bevel1", 1, 211, 88, 59);

    Button1 = button(p, "Button1", QStringLiteral("Start"), 8, 19);
    Button2 = button(p, "Button2", QStringLiteral("Stop"), 7, 46);

    Label26 = label(p, "Label26", QStringLiteral("COM"), 3, 88, 24, 13);
    ComboBox1 = place(new QComboBox(p), "ComboBox1", 35, 81, 37, 21);
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    for (int i = 1; i <= 8; ++i) ComboBox1->addItem(QString::number(i));
    ComboBox1->setCurrentIndex(0);
    ComboBox1->setItemDelegate(new FixedRowDelegate(kComboItemHeight, ComboBox1));

    Label27 = label(p, "Label27", QStringLiteral("Slave"), 2, 111, 27, 13);
    Edit26 = edit(p, "Edit26", QStringLiteral("1"), 36, 106, 35);

    Label30 = label(p, "Label30", QStringLiteral("Baud"), 3, 137, 25, 13);
    Edit29 = edit(p, "Edit29", QStringLiteral("9600"), 35, 130, 37);
    Edit29->setEnabled(false);

    Label31 = label(p, "Label31", QStringLiteral("Parity"), 2, 159, 26, 13);
    // Shows "even" with no item of its list selected.
    ComboBox2 = place(new QComboBox(p), "ComboBox2", 35, 155, 50, 21);
    ComboBox2->setEditable(true);
    ComboBox2->setInsertPolicy(QComboBox::NoInsert);
    ComboBox2->addItem(QStringLiteral("even"));
    ComboBox2->setCurrentIndex(-1);
    ComboBox2->setEditText(QStringLiteral("even"));
    ComboBox2->setItemDelegate(new FixedRowDelegate(kComboItemHeight, ComboBox2));
    ComboBox2->setEnabled(false);

    Label32 = label(p, "Label32", QStringLiteral("Data"), 4, 181, 23, 13);
    Edit30 = edit(p, "Edit30", QStringLiteral("8"), 35, 179, 35);
    Edit30->setEnabled(false);

    Label24 = label(p, "Label24", QStringLiteral("IP"), 6, 237, 10, 13);
    // The controller's address on the station's local network.
    Edit24 = edit(p, "Edit24", QStringLiteral("10.0.0.10"), 19, 233, 65);
    CheckBox15 = checkBox(p, "CheckBox15", QStringLiteral("TCP Server"), 6, 269, 81);
    Label25 = label(p, "Label25", QStringLiteral("Port"), 11, 295, 19, 13);
    Edit25 = edit(p, "Edit25", QStringLiteral("502"), 38, 292, 41);
    Button3 = button(p, "Button3", QStringLiteral("TCP Server"), 7, 321);
}

void TMDIChild::createStationView() {
    const QFont tahoma = pixelFont(uiFonts().tahoma);

    GroupBox1 = place(new QGroupBox(QStringLiteral("Wejścia"), this), "GroupBox1", 95, 2, 186, 203);
    QWidget* g = GroupBox1;
    CheckBox16 = checkBox(g, "CheckBox16", QStringLiteral("W1 UAP"), 17, 23, 83);
    CheckBox17 = checkBox(g, "CheckBox17", QStringLiteral("W2 UPS"), 17, 44, 76);
    CheckBox18 = checkBox(g, "CheckBox18", QStringLiteral("W3 Blokada"), 17, 66, 85);
    CheckBox19 = checkBox(g, "CheckBox19", QStringLiteral("W4 Wył. krańcowy prasy"), 17, 87, 145);
    CheckBox20 = checkBox(g, "CheckBox20", QStringLiteral("W5 Syg. zwrotny od ślimaka"), 17, 109, 163);
    CheckBox21 = checkBox(g, "CheckBox21", QStringLiteral("W6 Syg. zwr. od PSK/PWE"), 17, 130, 155);
    CheckBox22 = checkBox(g, "CheckBox22", QStringLiteral("W7 Blokada"), 17, 152, 135);
    CheckBox23 = checkBox(g, "CheckBox23", QStringLiteral("W8 Zarezerwowane"), 17, 174, 130);

    GroupBox3 = place(new QGroupBox(QStringLiteral("Wyjścia A"), this), "GroupBox3", 286, 2, 195, 203);
    g = GroupBox3;
    CheckBox1 = checkBox(g, "CheckBox1", QStringLiteral("KRV zajęty"), 15, 18, 97);
    CheckBox2 = checkBox(g, "CheckBox2", QStringLiteral("sterowanie UPS"), 15, 40, 97);
    CheckBox3 = checkBox(g, "CheckBox3", QStringLiteral("Zasuwa 1"), 15, 62, 97);
    CheckBox4 = checkBox(g, "CheckBox4", QStringLiteral("Przepłukiwanie 1"), 15, 84, 105);
    CheckBox5 = checkBox(g, "CheckBox5", QStringLiteral("Opóźnienie"), 15, 107, 97);
    CheckBox6 = checkBox(g, "CheckBox6", QStringLiteral("Próbkowanie"), 15, 129, 97);
    CheckBox7 = checkBox(g, "CheckBox7", QStringLiteral("Przedmuch"), 15, 151, 97);
    CheckBox8 = checkBox(g, "CheckBox8", QStringLiteral("Ślimak"), 15, 174, 97);

    GroupBox2 = place(new QGroupBox(QStringLiteral("Wyjścia B"), this), "GroupBox2", 286, 208, 194, 193);
    g = GroupBox2;
    CheckBox9 = checkBox(g, "CheckBox9", QStringLiteral("Alarm"), 17, 19, 97);
    CheckBox25 = checkBox(g, "CheckBox25", QStringLiteral("Zasuwa zew. 2"), 17, 39, 97);
    CheckBox24 = checkBox(g, "CheckBox24", QStringLiteral("Zasuwa zew. 1"), 17, 60, 97);
    CheckBox14 = checkBox(g, "CheckBox14", QStringLiteral("Wyzwalanie dla PWE lub PSK"), 17, 81, 169);
    CheckBox10 = checkBox(g, "CheckBox10", QStringLiteral("Klapa"), 17, 101, 97);
    CheckBox11 = checkBox(g, "CheckBox11", QStringLiteral("Prasa"), 17, 122, 97);
    CheckBox12 = checkBox(g, "CheckBox12", QStringLiteral("Przepł prasy, śl"), 17, 143, 97);
    CheckBox13 = checkBox(g, "CheckBox13", QStringLiteral("Zasuwa 2"), 16, 164, 97);

    GroupBox4 = place(new QGroupBox(QStringLiteral("Rejestry"), this), "GroupBox4", 486, 2, 314, 399);
    g = GroupBox4;
    auto tLabel = [&](const char* name, const QString& caption, int left, int top, int width) {
        QLabel* l = label(g, name, caption, left, top, width, 13);
        l->setFont(tahoma);
        return l;
    };
    auto tEdit = [&](auto* e, bool readOnly, bool white) {
        e->setFont(tahoma);
        e->setReadOnly(readOnly);
        if (white) {
            QPalette pal = e->palette();
            pal.setColor(QPalette::Base, Qt::white);
            e->setPalette(pal);
        }
        return e;
    };

    // Left column: labels at 10, edit boxes at 114.
    Label1 = tLabel("Label1", QStringLiteral("Dostawca"), 10, 23, 47);
    Edit1 = tEdit(edit(g, "Edit1", {}, 114, 21, 50), true, true);
    Label10 = tLabel("Label10", QStringLiteral("Czas otwarcia KRV"), 10, 47, 88);
    Edit10 = tEdit(edit(g, "Edit10", {}, 114, 45, 50), true, true);
    Label11 = tLabel("Label11", QStringLiteral("Czas zamknięcia KRV"), 10, 71, 98);
    Edit11 = tEdit(edit(g, "Edit11", {}, 114, 71, 50), true, true);
    Label12 = tLabel("Label12", QStringLiteral("Dolna granica pH"), 10, 95, 81);
    Edit12 = tEdit(edit(g, "Edit12", {}, 114, 95, 50), false, true);
    Label13 = tLabel("Label13", QStringLiteral("Górna granica pH"), 10, 119, 83);
    Edit13 = tEdit(edit(g, "Edit13", {}, 114, 119, 50), false, true);
    Label14 = tLabel("Label14", QStringLiteral("Górna granica L"), 10, 143, 75);
    Edit14 = tEdit(edit(g, "Edit14", {}, 114, 143, 50), false, true);
    Label15 = tLabel("Label15", QStringLiteral("Górna granica T"), 10, 167, 76);
    Edit15 = tEdit(edit(g, "Edit15", {}, 114, 167, 50), false, true);
    Label16 = tLabel("Label16", QStringLiteral("Żądanie próbki"), 10, 191, 70);
    Edit16 = tEdit(edit(g, "Edit16", {}, 114, 191, 50), true, true);
    Label17 = tLabel("Label17", QStringLiteral("Nr próbki"), 10, 215, 43);
    Edit17 = tEdit(edit(g, "Edit17", {}, 114, 215, 50), true, true);
    Label18 = tLabel("Label18", QStringLiteral("Nr palety"), 10, 239, 44);
    Edit18 = tEdit(edit(g, "Edit18", {}, 114, 239, 50), true, true);
    Label19 = tLabel("Label19", QStringLiteral("Nr stacji KRV"), 10, 263, 60);
    Edit19 = tEdit(edit(g, "Edit19", {}, 114, 262, 50), true, true);
    Label20 = tLabel("Label20", QStringLiteral("Kontyngent"), 10, 287, 56);
    Edit20 = tEdit(edit(g, "Edit20", {}, 114, 287, 50), true, true);
    Label21 = tLabel("Label21", QStringLiteral("Nr dost do pr"), 10, 311, 63);
    Edit21 = tEdit(edit(g, "Edit21", {}, 114, 311, 50), true, true);
    Label22 = tLabel("Label22", QStringLiteral("Zainicj odb ścieków"), 10, 335, 91);
    Edit22 = tEdit(edit(g, "Edit22", {}, 114, 335, 50), true, true);
    Label23 = tLabel("Label23", QStringLiteral("Czas"), 10, 360, 23);
    Edit23 = tEdit(edit(g, "Edit23", {}, 114, 359, 50), true, true);

    // Right column.
    Label7 = label(g, "Label7", QStringLiteral("Status KRV"), 180, 24, 54, 13);
    Edit7 = tEdit(edit(g, "Edit7", {}, 252, 24, 50), true, true);
    Label6 = tLabel("Label6", QStringLiteral("Objętość [l]"), 180, 48, 56);
    Edit6 = tEdit(edit(g, "Edit6", {}, 251, 48, 50), true, false);
    Label3 = tLabel("Label3", QStringLiteral("Odczyn pH"), 180, 72, 52);
    Edit3 = tEdit(edit<TClickEdit>(g, "Edit3", {}, 252, 72, 50), true, false);
    Label4 = tLabel("Label4", QStringLiteral("Konduktancja"), 180, 96, 65);
    Edit4 = tEdit(edit<TClickEdit>(g, "Edit4", {}, 252, 96, 50), true, false);
    Label2 = tLabel("Label2", QStringLiteral("Temperatura"), 180, 120, 62);
    Edit2 = tEdit(edit<TClickEdit>(g, "Edit2", {}, 252, 120, 50), true, false);
    Label5 = label(g, "Label5", QStringLiteral("Probka"), 180, 144, 34, 13);
    Edit5 = tEdit(edit(g, "Edit5", {}, 252, 144, 50), true, true);
    Label8 = label(g, "Label8", QStringLiteral("Status UAP"), 180, 168, 55, 13);
    Edit8 = tEdit(edit(g, "Edit8", {}, 252, 168, 50), true, true);
    Label9 = label(g, "Label9", QStringLiteral("Błąd KRV"), 180, 202, 47, 13);
    Edit9 = tEdit(edit(g, "Edit9", {}, 196, 220, 107), true, true);
    Label34 = label(g, "Label34", QStringLiteral("Objętość 2 [l]"), 182, 311, 62, 13);
    Edit31 = tEdit(edit(g, "Edit31", {}, 251, 305, 50), false, false);
    Label28 = label(g, "Label28", QStringLiteral("Obj - LSR"), 187, 335, 46, 13);
    Edit28 = tEdit(edit(g, "Edit28", {}, 251, 330, 50), false, false);
    Label29 = label(g, "Label29", QStringLiteral("Obj - MSR"), 186, 359, 49, 13);
    Edit27 = tEdit(edit(g, "Edit27", {}, 251, 355, 50), false, false);
}

void TMDIChild::fitLabels() {
    // A label sizes itself to its caption: where this platform draws a font a pixel or
    // two wider than the place allows, the label grows to the right instead of
    // clipping its text.
    for (QLabel* l : findChildren<QLabel*>()) {
        const int needed = l->fontMetrics().horizontalAdvance(l->text());
        if (needed > l->width()) l->resize(needed, l->height());
    }
}

void TMDIChild::setUpTabOrder() {
    // One chain: the window's own order (the log, the four group boxes, the panel),
    // each container's controls in its own order.
    const std::vector<QWidget*> chain{
        Status,
        // GroupBox1
        CheckBox16, CheckBox17, CheckBox18, CheckBox19, CheckBox20, CheckBox21, CheckBox22, CheckBox23,
        // GroupBox2
        CheckBox24, CheckBox25, CheckBox9, CheckBox10, CheckBox11, CheckBox12, CheckBox13, CheckBox14,
        // GroupBox3
        CheckBox1, CheckBox2, CheckBox3, CheckBox4, CheckBox5, CheckBox6, CheckBox7, CheckBox8,
        // GroupBox4
        Edit1, Edit10, Edit11, Edit12, Edit13, Edit14, Edit15, Edit16, Edit17, Edit18, Edit19, Edit20, Edit21,
        Edit22, Edit23, Edit2, Edit3, Edit4, Edit6, Edit7, Edit8, Edit9, Edit5, Edit27, Edit28, Edit31,
        // Panel1
        Button1, Button2, CheckBox15, Edit24, Edit25, Button3, ComboBox1, Edit26, Edit29, ComboBox2, Edit30};
    for (std::size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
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
    app::route(Timer1, &QTimer::timeout, [this] { Timer1Timer(); });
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
