// The main window as it stands at start: every control with its name, kind, caption,
// place, flags and font; the panel's texts; the tab order.
#include <QAbstractItemView>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "WindowFixture.h"
#include "app/StatusLog.h"

namespace apptest {
namespace {

// Which of the two expected families a row's control should have. It is checked only when the font
// files are present.
enum Font { Sans, Tahoma };
// On and Off are 1 and 0 so the table reads as flags. Checks compare a field with On rather than
// using it as a bool.
enum Flag { On = 1, Off = 0 };

// One control as the window shows it at start. kControls holds one row per named control, and each
// test walks the whole table.
struct ControlRow {
    const char* name;
    const char* kind;     // the Qt class
    const char* parent;   // object name of the container
    const char* caption;  // caption or text at start
    // Geometry is in the parent's coordinates. For labels the width is a minimum, because a label
    // may grow to fit its caption.
    int left, top, width, height;
    Flag enabled;
    // Read only for controls that cast to QLineEdit; for every other kind the field is ignored.
    Flag readOnly;  // edit boxes
    Font font;
};

// clang-format off
const ControlRow kControls[] = {
    {"Status",    "QPlainTextEdit", "MDIChild", "",           95, 226, 184, 174, On, Off, Sans},
    {"GroupBox1", "QGroupBox",      "MDIChild", "Wejścia",    95,   2, 186, 203, On, Off, Sans},
    {"GroupBox2", "QGroupBox",      "MDIChild", "Wyjścia B", 286, 208, 194, 193, On, Off, Sans},
    {"GroupBox3", "QGroupBox",      "MDIChild", "Wyjścia A", 286,   2, 195, 203, On, Off, Sans},
    {"GroupBox4", "QGroupBox",      "MDIChild", "Rejestry",  486,   2, 314, 399, On, Off, Sans},
    {"Panel1",    "QFrame",         "MDIChild", "",            0,   0,  90, 409, On, Off, Sans},
    {"Label33",   "QLabel",         "MDIChild", "Status",    103, 211,  30,  13, On, Off, Sans},
    // The connection panel.
    {"Button1",    "QPushButton", "Panel1", "Start",          8,  19, 75, 25, On,  Off, Sans},
    {"Button2",    "QPushButton", "Panel1", "Stop",           7,  46, 75, 25, On,  Off, Sans},
    {"Label26",    "QLabel",      "Panel1", "COM",            3,  88, 24, 13, On,  Off, Sans},
    {"ComboBox1",  "QComboBox",   "Panel1", "1",             35,  81, 37, 21, On,  Off, Sans},
    {"Label27",    "QLabel",      "Panel1", "Slave",          2, 111, 27, 13, On,  Off, Sans},
    {"Edit26",     "QLineEdit",   "Panel1", "1",             36, 106, 35, 21, On,  Off, Sans},
    {"Label30",    "QLabel",      "Panel1", "Baud",           3, 137, 25, 13, On,  Off, Sans},
    {"Edit29",     "QLineEdit",   "Panel1", "9600",          35, 130, 37, 21, Off, Off, Sans},
    {"Label31",    "QLabel",      "Panel1", "Parity",         2, 159, 26, 13, On,  Off, Sans},
    {"ComboBox2",  "QComboBox",   "Panel1", "even",          35, 155, 50, 21, Off, Off, Sans},
    {"Label32",    "QLabel",      "Panel1", "Data",           4, 181, 23, 13, On,  Off, Sans},
    {"Edit30",     "QLineEdit",   "Panel1", "8",             35, 179, 35, 21, Off, Off, Sans},
    {"Bevel1",     "TBevel",      "Panel1", "",               1, 211, 88, 59, On,  Off, Sans},
    {"Label24",    "QLabel",      "Panel1", "IP",             6, 237, 10, 13, On,  Off, Sans},
    {"Edit24",     "QLineEdit",   "Panel1", "10.0.0.10",     19, 233, 65, 21, On,  Off, Sans},
    {"CheckBox15", "QCheckBox",   "Panel1", "TCP Server",     6, 269, 81, 17, On,  Off, Sans},
    {"Label25",    "QLabel",      "Panel1", "Port",          11, 295, 19, 13, On,  Off, Sans},
    {"Edit25",     "QLineEdit",   "Panel1", "502",           38, 292, 41, 21, On,  Off, Sans},
    {"Button3",    "QPushButton", "Panel1", "TCP Server",     7, 321, 75, 25, On,  Off, Sans},
    // "Wejścia"
    {"CheckBox16", "QCheckBox", "GroupBox1", "W1 UAP",                     17,  23,  83, 17, On, Off, Sans},
    {"CheckBox17", "QCheckBox", "GroupBox1", "W2 UPS",                     17,  44,  76, 17, On, Off, Sans},
    {"CheckBox18", "QCheckBox", "GroupBox1", "W3 Blokada",                 17,  66,  85, 17, On, Off, Sans},
    {"CheckBox19", "QCheckBox", "GroupBox1", "W4 Wył. krańcowy prasy",     17,  87, 145, 17, On, Off, Sans},
    {"CheckBox20", "QCheckBox", "GroupBox1", "W5 Syg. zwrotny od ślimaka", 17, 109, 163, 17, On, Off, Sans},
    {"CheckBox21", "QCheckBox", "GroupBox1", "W6 Syg. zwr. od PSK/PWE",    17, 130, 155, 17, On, Off, Sans},
    {"CheckBox22", "QCheckBox", "GroupBox1", "W7 Blokada",                 17, 152, 135, 17, On, Off, Sans},
    {"CheckBox23", "QCheckBox", "GroupBox1", "W8 Zarezerwowane",           17, 174, 130, 17, On, Off, Sans},
    // "Wyjścia A"
    {"CheckBox1", "QCheckBox", "GroupBox3", "KRV zajęty",        15,  18,  97, 17, On, Off, Sans},
    {"CheckBox2", "QCheckBox", "GroupBox3", "sterowanie UPS",    15,  40,  97, 17, On, Off, Sans},
    {"CheckBox3", "QCheckBox", "GroupBox3", "Zasuwa 1",          15,  62,  97, 17, On, Off, Sans},
    {"CheckBox4", "QCheckBox", "GroupBox3", "Przepłukiwanie 1",  15,  84, 105, 17, On, Off, Sans},
    {"CheckBox5", "QCheckBox", "GroupBox3", "Opóźnienie",        15, 107,  97, 17, On, Off, Sans},
    {"CheckBox6", "QCheckBox", "GroupBox3", "Próbkowanie",       15, 129,  97, 17, On, Off, Sans},
    {"CheckBox7", "QCheckBox", "GroupBox3", "Przedmuch",         15, 151,  97, 17, On, Off, Sans},
    {"CheckBox8", "QCheckBox", "GroupBox3", "Ślimak",            15, 174,  97, 17, On, Off, Sans},
    // "Wyjścia B"
    {"CheckBox9",  "QCheckBox", "GroupBox2", "Alarm",                      17,  19,  97, 17, On, Off, Sans},
    {"CheckBox25", "QCheckBox", "GroupBox2", "Zasuwa zew. 2",              17,  39,  97, 17, On, Off, Sans},
    {"CheckBox24", "QCheckBox", "GroupBox2", "Zasuwa zew. 1",              17,  60,  97, 17, On, Off, Sans},
    {"CheckBox14", "QCheckBox", "GroupBox2", "Wyzwalanie dla PWE lub PSK", 17,  81, 169, 17, On, Off, Sans},
    {"CheckBox10", "QCheckBox", "GroupBox2", "Klapa",                      17, 101,  97, 17, On, Off, Sans},
    {"CheckBox11", "QCheckBox", "GroupBox2", "Prasa",                      17, 122,  97, 17, On, Off, Sans},
    {"CheckBox12", "QCheckBox", "GroupBox2", "Przepł prasy, śl",           17, 143,  97, 17, On, Off, Sans},
    {"CheckBox13", "QCheckBox", "GroupBox2", "Zasuwa 2",                   16, 164,  97, 17, On, Off, Sans},
    // "Rejestry", left column.
    {"Label1",  "QLabel",     "GroupBox4", "Dostawca",             10,  23, 47, 13, On, Off, Tahoma},
    {"Edit1",   "QLineEdit",  "GroupBox4", "",                    114,  21, 50, 21, On, On,  Tahoma},
    {"Label10", "QLabel",     "GroupBox4", "Czas otwarcia KRV",    10,  47, 88, 13, On, Off, Tahoma},
    {"Edit10",  "QLineEdit",  "GroupBox4", "",                    114,  45, 50, 21, On, On,  Tahoma},
    {"Label11", "QLabel",     "GroupBox4", "Czas zamknięcia KRV",  10,  71, 98, 13, On, Off, Tahoma},
    {"Edit11",  "QLineEdit",  "GroupBox4", "",                    114,  71, 50, 21, On, On,  Tahoma},
    {"Label12", "QLabel",     "GroupBox4", "Dolna granica pH",     10,  95, 81, 13, On, Off, Tahoma},
    {"Edit12",  "QLineEdit",  "GroupBox4", "",                    114,  95, 50, 21, On, Off, Tahoma},
    {"Label13", "QLabel",     "GroupBox4", "Górna granica pH",     10, 119, 83, 13, On, Off, Tahoma},
    {"Edit13",  "QLineEdit",  "GroupBox4", "",                    114, 119, 50, 21, On, Off, Tahoma},
    {"Label14", "QLabel",     "GroupBox4", "Górna granica L",      10, 143, 75, 13, On, Off, Tahoma},
    {"Edit14",  "QLineEdit",  "GroupBox4", "",                    114, 143, 50, 21, On, Off, Tahoma},
    {"Label15", "QLabel",     "GroupBox4", "Górna granica T",      10, 167, 76, 13, On, Off, Tahoma},
    {"Edit15",  "QLineEdit",  "GroupBox4", "",                    114, 167, 50, 21, On, Off, Tahoma},
    {"Label16", "QLabel",     "GroupBox4", "Żądanie próbki",       10, 191, 70, 13, On, Off, Tahoma},
    {"Edit16",  "QLineEdit",  "GroupBox4", "",                    114, 191, 50, 21, On, On,  Tahoma},
    {"Label17", "QLabel",     "GroupBox4", "Nr próbki",            10, 215, 43, 13, On, Off, Tahoma},
    {"Edit17",  "QLineEdit",  "GroupBox4", "",                    114, 215, 50, 21, On, On,  Tahoma},
    {"Label18", "QLabel",     "GroupBox4", "Nr palety",            10, 239, 44, 13, On, Off, Tahoma},
    {"Edit18",  "QLineEdit",  "GroupBox4", "",                    114, 239, 50, 21, On, On,  Tahoma},
    {"Label19", "QLabel",     "GroupBox4", "Nr stacji KRV",        10, 263, 60, 13, On, Off, Tahoma},
    {"Edit19",  "QLineEdit",  "GroupBox4", "",                    114, 262, 50, 21, On, On,  Tahoma},
    {"Label20", "QLabel",     "GroupBox4", "Kontyngent",           10, 287, 56, 13, On, Off, Tahoma},
    {"Edit20",  "QLineEdit",  "GroupBox4", "",                    114, 287, 50, 21, On, On,  Tahoma},
    {"Label21", "QLabel",     "GroupBox4", "Nr dost do pr",        10, 311, 63, 13, On, Off, Tahoma},
    {"Edit21",  "QLineEdit",  "GroupBox4", "",                    114, 311, 50, 21, On, On,  Tahoma},
    {"Label22", "QLabel",     "GroupBox4", "Zainicj odb ścieków",  10, 335, 91, 13, On, Off, Tahoma},
    {"Edit22",  "QLineEdit",  "GroupBox4", "",                    114, 335, 50, 21, On, On,  Tahoma},
    {"Label23", "QLabel",     "GroupBox4", "Czas",                 10, 360, 23, 13, On, Off, Tahoma},
    {"Edit23",  "QLineEdit",  "GroupBox4", "",                    114, 359, 50, 21, On, On,  Tahoma},
    // "Rejestry", right column.
    {"Label7",  "QLabel",     "GroupBox4", "Status KRV",      180,  24,  54, 13, On, Off, Sans},
    {"Edit7",   "QLineEdit",  "GroupBox4", "",                252,  24,  50, 21, On, On,  Tahoma},
    {"Label6",  "QLabel",     "GroupBox4", "Objętość [l]",    180,  48,  56, 13, On, Off, Tahoma},
    {"Edit6",   "QLineEdit",  "GroupBox4", "",                251,  48,  50, 21, On, On,  Tahoma},
    {"Label3",  "QLabel",     "GroupBox4", "Odczyn pH",       180,  72,  52, 13, On, Off, Tahoma},
    {"Edit3",   "TClickEdit", "GroupBox4", "",                252,  72,  50, 21, On, On,  Tahoma},
    {"Label4",  "QLabel",     "GroupBox4", "Konduktancja",    180,  96,  65, 13, On, Off, Tahoma},
    {"Edit4",   "TClickEdit", "GroupBox4", "",                252,  96,  50, 21, On, On,  Tahoma},
    {"Label2",  "QLabel",     "GroupBox4", "Temperatura",     180, 120,  62, 13, On, Off, Tahoma},
    {"Edit2",   "TClickEdit", "GroupBox4", "",                252, 120,  50, 21, On, On,  Tahoma},
    {"Label5",  "QLabel",     "GroupBox4", "Probka",          180, 144,  34, 13, On, Off, Sans},
    {"Edit5",   "QLineEdit",  "GroupBox4", "",                252, 144,  50, 21, On, On,  Tahoma},
    {"Label8",  "QLabel",     "GroupBox4", "Status UAP",      180, 168,  55, 13, On, Off, Sans},
    {"Edit8",   "QLineEdit",  "GroupBox4", "",                252, 168,  50, 21, On, On,  Tahoma},
    {"Label9",  "QLabel",     "GroupBox4", "Błąd KRV",        180, 202,  47, 13, On, Off, Sans},
    {"Edit9",   "QLineEdit",  "GroupBox4", "",                196, 220, 107, 21, On, On,  Tahoma},
    {"Label34", "QLabel",     "GroupBox4", "Objętość 2 [l]",  182, 311,  62, 13, On, Off, Sans},
    {"Edit31",  "QLineEdit",  "GroupBox4", "",                251, 305,  50, 21, On, Off, Tahoma},
    {"Label28", "QLabel",     "GroupBox4", "Obj - LSR",       187, 335,  46, 13, On, Off, Sans},
    {"Edit28",  "QLineEdit",  "GroupBox4", "",                251, 330,  50, 21, On, Off, Tahoma},
    {"Label29", "QLabel",     "GroupBox4", "Obj - MSR",       186, 359,  49, 13, On, Off, Sans},
    {"Edit27",  "QLineEdit",  "GroupBox4", "",                251, 355,  50, 21, On, Off, Tahoma},
};
// clang-format on

QString captionOf(QWidget* w) {
    // Order matters where types overlap: check boxes and push buttons both match QAbstractButton.
    // A kind not listed here, such as QFrame or TBevel, gives an empty string, which is what their
    // rows expect.
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
    if (auto* p = qobject_cast<QPlainTextEdit*>(w)) return p->toPlainText();
    return {};
}

// Equal minimum and maximum sizes fix the window at 808 by 409. The attribute check means closing
// the window does not delete the object the fixture's unique_ptr still holds.
TEST_F(WindowTest, WindowIsCaptionedFixedAndGrey) {
    EXPECT_EQ(window->objectName(), "MDIChild");
    EXPECT_EQ(window->windowTitle(), "ModbusKRV 1.1");
    EXPECT_TRUE(window->isWindow());
    EXPECT_EQ(window->size(), QSize(808, 409));
    EXPECT_EQ(window->minimumSize(), QSize(808, 409));
    EXPECT_EQ(window->maximumSize(), QSize(808, 409));
    EXPECT_EQ(window->palette().color(QPalette::Window), QColor(180, 180, 180));
    EXPECT_EQ(window->Panel1->palette().color(QPalette::Window), QColor(192, 192, 192));
    EXPECT_TRUE(window->Panel1->autoFillBackground());
    EXPECT_EQ(window->Panel1->frameShadow(), QFrame::Sunken);
    EXPECT_EQ(window->font().pixelSize(), 11);
    EXPECT_FALSE(window->testAttribute(Qt::WA_DeleteOnClose));
}

TEST_F(WindowTest, EveryControlHasItsNameKindCaptionPlaceAndFlags) {
    // An empty family means the family is not checked, because without the font files the resolved
    // family cannot be predicted.
    const QString sans = wineFontsPresent() ? QStringLiteral("MS Sans Serif") : QString();
    const QString tahoma = wineFontsPresent() ? QStringLiteral("Tahoma") : QString();
    for (const ControlRow& row : kControls) {
        SCOPED_TRACE(row.name);
        // findChild searches every level below the window, so the parent check further down is
        // what pins where the control sits.
        auto* w = window->findChild<QWidget*>(QLatin1String(row.name));
        // An ASSERT inside the loop returns from the whole test, so the first missing control
        // stops every later row from being checked.
        ASSERT_NE(w, nullptr);
        // Compares the exact runtime class name, so a subclass such as TClickEdit must appear
        // under its own name, not as QLineEdit.
        EXPECT_STREQ(w->metaObject()->className(), row.kind);
        ASSERT_NE(w->parentWidget(), nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), QLatin1String(row.parent));
        EXPECT_EQ(captionOf(w), QString::fromUtf8(row.caption));
        if (auto* l = qobject_cast<QLabel*>(w)) {
            // A label keeps its place and grows only where its caption needs more room.
            const int needed = l->fontMetrics().horizontalAdvance(l->text());
            // Example: a row width of 24 with a caption needing 26 pixels expects a width of 26,
            // while a caption needing 20 keeps the width at 24.
            EXPECT_EQ(w->geometry(), QRect(row.left, row.top, std::max(row.width, needed), row.height));
        } else {
            EXPECT_EQ(w->geometry(), QRect(row.left, row.top, row.width, row.height));
        }
        EXPECT_EQ(w->isEnabled(), row.enabled == On);
        // Only edit boxes carry the read-only flag. Edit3, Edit4 and Edit2 are TClickEdit and pass
        // this cast, so their flag is checked too.
        if (auto* e = qobject_cast<QLineEdit*>(w)) {
            EXPECT_EQ(e->isReadOnly(), row.readOnly == On);
        }
        // Every control uses an 11-pixel font at normal weight, whichever family applies.
        EXPECT_EQ(w->font().pixelSize(), 11);
        EXPECT_EQ(w->font().weight(), QFont::Normal);
        // Picks the expected family from the row, which is empty when the fonts are missing, so
        // the check below is then skipped.
        const QString& family = row.font == Tahoma ? tahoma : sans;
        if (!family.isEmpty()) {
            EXPECT_EQ(QFontInfo(w->font()).family(), family);
        }
        EXPECT_TRUE(w->toolTip().isEmpty()) << "tooltips come from the window's hint rule only";
    }
    // The members are the controls of those names.
    EXPECT_EQ(window->Edit2, child<QLineEdit>("Edit2"));
    EXPECT_EQ(window->CheckBox25, child<QCheckBox>("CheckBox25"));
    EXPECT_EQ(window->Label34, child<QLabel>("Label34"));
    EXPECT_EQ(window->Timer1, child<QTimer>("Timer1"));
}

// The table above covers every numbered control.
TEST(ControlTable, NamesEveryControl) {
    // insert(...).second is false for a name already in the set, so each repeated row fails under
    // its own name.
    std::set<std::string> names;
    for (const ControlRow& row : kControls) EXPECT_TRUE(names.insert(row.name).second) << row.name;
    // Each family is numbered from 1 to its count with no gaps, for example Edit1 to Edit31, and
    // the table must name every one of them.
    const std::pair<const char*, int> families[] = {{"Edit", 31},    {"CheckBox", 25}, {"Label", 34},
                                                    {"GroupBox", 4}, {"Button", 3},    {"ComboBox", 2}};
    for (const auto& [prefix, count] : families)
        for (int i = 1; i <= count; ++i) EXPECT_TRUE(names.count(prefix + std::to_string(i))) << prefix << i;
    // The three controls without a numbered family name must be in the table as well.
    for (const char* other : {"Status", "Panel1", "Bevel1"}) EXPECT_TRUE(names.count(other)) << other;
    // 31 + 25 + 34 + 4 + 3 + 2 = 99 numbered names, plus Status, Panel1 and Bevel1, make 102. So
    // the table holds no name beyond these.
    EXPECT_EQ(names.size(), 102u);
}

TEST_F(WindowTest, PanelShowsItsDesignValues) {
    EXPECT_EQ(window->ComboBox1->currentText(), "1");
    EXPECT_EQ(window->ComboBox1->currentIndex(), 0);
    // The port box is editable, so a typed value need not be one of the eight listed items.
    EXPECT_TRUE(window->ComboBox1->isEditable());
    QStringList items;
    for (int i = 0; i < window->ComboBox1->count(); ++i) items << window->ComboBox1->itemText(i);
    EXPECT_EQ(items, QStringList({"1", "2", "3", "4", "5", "6", "7", "8"}));
    EXPECT_EQ(window->ComboBox2->currentText(), "even");
    // The box reads "even" while no item is current. Its single list item carries the same text.
    EXPECT_EQ(window->ComboBox2->currentIndex(), -1);
    EXPECT_EQ(window->ComboBox2->count(), 1);
    EXPECT_EQ(window->ComboBox2->itemText(0), "even");
    EXPECT_EQ(window->Edit26->text(), "1");
    EXPECT_EQ(window->Edit29->text(), "9600");
    EXPECT_EQ(window->Edit30->text(), "8");
    EXPECT_EQ(window->Edit25->text(), "502");
    EXPECT_FALSE(window->CheckBox15->isChecked());
    // A private IPv4 address in dotted-decimal form.
    const QStringList octets = window->Edit24->text().split(QLatin1Char('.'));
    ASSERT_EQ(octets.size(), 4);
    const int a = octets[0].toInt(), b = octets[1].toInt();
    // Accepts 10.x, 172.16 to 172.31.x and 192.168.x, checking only the first two octets. A
    // non-numeric octet converts to 0 and so fails.
    EXPECT_TRUE(a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168)) << a << "." << b;
}

TEST_F(WindowTest, ComboBoxListRowsAreThirteenPixelsHigh) {
    for (QComboBox* box : {window->ComboBox1, window->ComboBox2}) {
        // The row height is taken from the delegate's size hint for the first item, with style
        // options taken from the popup's list view. Each box must give 13.
        const QModelIndex first = box->model()->index(0, 0);
        QStyleOptionViewItem option;
        option.initFrom(box->view());
        EXPECT_EQ(box->itemDelegate()->sizeHint(option, first).height(), 13);
    }
}

TEST_F(WindowTest, ComboBox1TakesTypedText) {
    window->ComboBox1->setFocus();
    // selectAll first, so the typed "12" replaces the "1" instead of producing "112".
    window->ComboBox1->lineEdit()->selectAll();
    // No Enter key is sent, so only the current text changes, which the unchanged item count of 8
    // confirms.
    QTest::keyClicks(window->ComboBox1->lineEdit(), "12");
    EXPECT_EQ(window->ComboBox1->currentText(), "12");
    EXPECT_EQ(window->ComboBox1->count(), 8) << "typed text is not added to the list";
}

TEST_F(WindowTest, StationViewStartsEmptyAndClear) {
    for (QLineEdit* e : window->GroupBox4->findChildren<QLineEdit*>()) {
        SCOPED_TRACE(e->objectName().toStdString());
        EXPECT_TRUE(e->text().isEmpty());
    }
    // findChildren is recursive and finds TClickEdit boxes as line edits. The table puts 15 edits
    // in the left column and 11 in the right, which makes 26.
    EXPECT_EQ(window->GroupBox4->findChildren<QLineEdit*>().size(), 26);
    int boxes = 0;
    for (QGroupBox* g : {window->GroupBox1, window->GroupBox2, window->GroupBox3})
        for (QCheckBox* c : g->findChildren<QCheckBox*>()) {
            SCOPED_TRACE(c->objectName().toStdString());
            EXPECT_FALSE(c->isChecked());
            EXPECT_TRUE(c->isEnabled());
            ++boxes;
        }
    // Eight check boxes in each of the three input and output groups. CheckBox15 sits on the panel
    // and is not counted.
    EXPECT_EQ(boxes, 24);
}

TEST_F(WindowTest, EditBoxesOfTheViewHaveTheirBackgrounds) {
    // These eight must be white whatever the window's palette is.
    for (QLineEdit* e : {window->Edit1, window->Edit10, window->Edit16, window->Edit23, window->Edit5,
                         window->Edit7, window->Edit8, window->Edit9})
        EXPECT_EQ(e->palette().color(QPalette::Base), QColor(Qt::white)) << e->objectName().toStdString();
    // The seven boxes below must instead match the window's own base colour, whatever that is.
    const QColor base = window->palette().color(QPalette::Base);
    for (QLineEdit* e :
         std::initializer_list<QLineEdit*>{window->Edit2, window->Edit3, window->Edit4, window->Edit6,
                                           window->Edit27, window->Edit28, window->Edit31})
        EXPECT_EQ(e->palette().color(QPalette::Base), base) << e->objectName().toStdString();
}

TEST_F(WindowTest, AtStartTheLogIsEmptyAndTheTimerOff) {
    EXPECT_TRUE(window->Status->toPlainText().isEmpty());
    EXPECT_EQ(app::statusLineCount(window->Status), 0);
    EXPECT_FALSE(window->Status->isReadOnly());
    EXPECT_EQ(window->Status->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(window->Status->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(window->Status->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_FALSE(window->Timer1->isActive());
    EXPECT_EQ(window->Timer1->interval(), 1000);
    // Before Start no link or server exists and no results are held.
    EXPECT_TRUE(state->ModbusLink.isEmpty());
    EXPECT_TRUE(state->TcpServer.isEmpty());
    EXPECT_TRUE(state->results.InputStatus.isEmpty());
    // Nothing is polled: a second later the view is still empty and the log too.
    QTest::qWait(1100);
    EXPECT_TRUE(window->Status->toPlainText().isEmpty());
    EXPECT_TRUE(window->Edit7->text().isEmpty());
}

// Tab from the log visits the station view, then the panel, skipping the three
// disabled boxes, and comes back to the log.
TEST_F(WindowTest, TabVisitsTheLogTheViewThenThePanel) {
    const std::vector<const char*> expected{
        "Status",     "CheckBox16", "CheckBox17", "CheckBox18", "CheckBox19", "CheckBox20", "CheckBox21",
        "CheckBox22", "CheckBox23", "CheckBox24", "CheckBox25", "CheckBox9",  "CheckBox10", "CheckBox11",
        "CheckBox12", "CheckBox13", "CheckBox14", "CheckBox1",  "CheckBox2",  "CheckBox3",  "CheckBox4",
        "CheckBox5",  "CheckBox6",  "CheckBox7",  "CheckBox8",  "Edit1",      "Edit10",     "Edit11",
        "Edit12",     "Edit13",     "Edit14",     "Edit15",     "Edit16",     "Edit17",     "Edit18",
        "Edit19",     "Edit20",     "Edit21",     "Edit22",     "Edit23",     "Edit2",      "Edit3",
        "Edit4",      "Edit6",      "Edit7",      "Edit8",      "Edit9",      "Edit5",      "Edit27",
        "Edit28",     "Edit31",     "Button1",    "Button2",    "CheckBox15", "Edit24",     "Edit25",
        "Button3",    "ComboBox1",  "Edit26",     "Status"};
    // Focus follows the active window, so the test waits for activation before reading the focus
    // widget.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    EXPECT_EQ(QApplication::focusWidget(), window->Status) << "the log has the focus at start";
    // Focus is set explicitly so the walk starts at the log even if the start-focus check above
    // failed, since EXPECT does not stop the test.
    window->Status->setFocus();
    std::vector<std::string> visited;
    // One Tab per expected entry. The list ends with Status again, which shows that the chain
    // wraps around. Edit29, ComboBox2 and Edit30 are disabled and absent from it.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        // The combo box's text field stands for its box.
        if (focus->parentWidget() == window->ComboBox1) focus = window->ComboBox1;
        visited.push_back(focus->objectName().toStdString());
        // The key goes to the widget that has focus, exactly as a user's Tab would.
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    EXPECT_EQ(visited, std::vector<std::string>(expected.begin(), expected.end()));
    EXPECT_TRUE(window->Status->toPlainText().isEmpty()) << "Tab in the log moves on, it types nothing";
}

// With the program's fonts every caption fits the box it is drawn in.
TEST_F(WindowTest, EveryCaptionFitsItsBox) {
    // Without the two font files the text metrics cannot be predicted, so the fit cannot be judged
    // and the test is skipped.
    if (!wineFontsPresent()) GTEST_SKIP() << "fonts-wine is not installed";
    for (const ControlRow& row : kControls) {
        auto* w = window->findChild<QWidget*>(QLatin1String(row.name));
        ASSERT_NE(w, nullptr);
        SCOPED_TRACE(row.name);
        const QFontMetrics fm(w->font());
        if (auto* l = qobject_cast<QLabel*>(w)) {
            EXPECT_LE(fm.horizontalAdvance(l->text()), w->width());
            // The font height may exceed the label's height by one pixel.
            EXPECT_LE(fm.height(), w->height() + 1);
            // Ties in with the growth rule in the control test: a label may grow only a little
            // past its table width.
            EXPECT_LE(w->width() - row.width, 5) << "grown by a few pixels at most";
        } else if (auto* c = qobject_cast<QCheckBox*>(w)) {
            QStyleOptionButton option;
            option.initFrom(c);
            option.text = c->text();
            // SE_CheckBoxContents is the area the style leaves for the caption beside the
            // indicator, and the caption's width must fit inside it.
            const QRect text = c->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, c);
            EXPECT_LE(fm.horizontalAdvance(c->text()), text.width());
        } else if (auto* b = qobject_cast<QPushButton*>(w)) {
            // The text plus 8 pixels must fit. For example, a caption 60 pixels wide fits a
            // 75-pixel button with 7 to spare.
            EXPECT_LE(fm.horizontalAdvance(b->text()) + 8, w->width());
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            QStyleOptionGroupBox option;
            option.initFrom(g);
            option.text = g->title();
            option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
            // The style's rectangle for the title, computed with the same options the box would
            // paint with.
            const QRect title =
                g->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, g);
            EXPECT_GE(title.width(), fm.horizontalAdvance(g->title()));
        } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            // The panel's texts show whole: the frame (2 pixels a side), the text margins
            // (2 a side) and the caret leave room for them.
            if (!e->text().isEmpty()) {
                // Example: Edit24 is 65 pixels wide, which leaves 56 for its address text.
                EXPECT_LE(fm.horizontalAdvance(e->text()) + 9, w->width());
            }
        }
    }
}

TEST_F(WindowTest, PanelStaysFullHeightWhenTheWindowGrows) {
    // The window is fixed at its design size, so the maximum is lifted first, otherwise the resize
    // would have no effect.
    window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    window->resize(900, 500);
    // Waits for the resize to take effect through the event loop before reading any geometry.
    EXPECT_TRUE(waitUntil([&] { return window->height() == 500; }));
    // The panel stretches to the new height while the group box and the log keep their design
    // geometry.
    EXPECT_EQ(window->Panel1->geometry(), QRect(0, 0, 90, 500));
    EXPECT_EQ(window->GroupBox4->geometry(), QRect(486, 2, 314, 399));
    EXPECT_EQ(window->Status->geometry(), QRect(95, 226, 184, 174));
}

TEST_F(WindowTest, BevelTakesNoClicksAndLiesUnderThePanelControls) {
    // The bevel must let mouse events pass through to whatever lies under it.
    EXPECT_TRUE(window->Bevel1->testAttribute(Qt::WA_TransparentForMouseEvents));
    const QPoint inEdit24 = window->Edit24->geometry().center();
    // Edit24's centre, at (51, 243), lies inside the bevel's rectangle, which spans y 211 to 270.
    // childAt must still find the edit, so the edit is stacked above the bevel.
    EXPECT_EQ(window->Panel1->childAt(inEdit24), window->Edit24);
    const QPoint onCheckBox15 = window->CheckBox15->geometry().center();
    // CheckBox15's centre falls just below the bevel's bottom edge, so this checks only that the
    // panel resolves the point to the check box.
    EXPECT_EQ(window->Panel1->childAt(onCheckBox15), window->CheckBox15);
}

}  // namespace
}  // namespace apptest
