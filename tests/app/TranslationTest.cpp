// The program under a Polish locale: its own new texts are Polish, the specified window's
// texts stay exactly as they are. Alone in its executable, since a translator is
// installed for the whole application.
#include <QAbstractButton>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QtCharts/QLineSeries>

#include "WindowFixture.h"
#include "app/Hints.h"
#include "app/StatusLogMenu.h"
#include "app/TrafficWindow.h"
#include "app/TrendWindow.h"
#include "explorer/ExplorerWindow.h"
#include "explorer/ScanDialog.h"
#include "limits/InputBox.h"
#include "traffic/FrameMeaning.h"
#include "translations/Translations.h"

namespace apptest {
namespace {

// Every text the window shows, each with the object it belongs to: captions, texts,
// list items, hints, the title; and those of the limits' input dialog.
QStringList shownTexts(QWidget* window) {
    QStringList texts{QStringLiteral("title: ") + window->windowTitle()};
    for (QWidget* w : window->findChildren<QWidget*>()) {
        const QString who = w->objectName() + QStringLiteral(": ");
        if (auto* l = qobject_cast<QLabel*>(w)) texts << who + l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) texts << who + b->text();
        if (auto* g = qobject_cast<QGroupBox*>(w)) texts << who + g->title();
        if (auto* e = qobject_cast<QLineEdit*>(w)) texts << who + e->text();
        if (auto* c = qobject_cast<QComboBox*>(w)) {
            texts << who + c->currentText();
            for (int i = 0; i < c->count(); ++i) texts << who + c->itemText(i);
        }
        texts << who + app::tooltipFor(w);
    }
    const std::unique_ptr<QInputDialog> dialog =
        limits::createInputDialog(QStringLiteral("Caption"), QStringLiteral("Prompt"), window);
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
        texts << QStringLiteral("dialog: ") + b->text();
    return texts;
}

QStringList menuTexts(TMDIChild& window) {
    const std::unique_ptr<QMenu> menu(window.Status->findChild<app::StatusLogMenu*>()->createMenu({0, 0}));
    QStringList texts;
    for (const QAction* a : menu->actions()) texts << a->text();
    return texts;
}

TEST(Translation, PolishLocaleTranslatesTheNewTextsAndNoneOfTheWindowsTexts) {
    app::ProgramState englishState;
    TMDIChild english(englishState);
    english.show();
    const QStringList specified = shownTexts(&english);
    const QStringList englishMenu = menuTexts(english);
    ASSERT_TRUE(englishMenu.contains(QStringLiteral("Traffic…")));
    ASSERT_TRUE(englishMenu.contains(QStringLiteral("Save log as…")));
    ASSERT_TRUE(specified.contains(QStringLiteral("Button1: Start")));

    const QLocale polish(QLocale::Polish, QLocale::Poland);
    QLocale::setDefault(polish);
    ASSERT_TRUE(l10n::installTranslations(polish, QStringLiteral("modbuskrv")))
        << "no Polish file in " << l10n::translationFolders().join(", ").toStdString();
    QApplication::processEvents();  // the language change reaches every widget

    // The window made before the change and one made under the Polish locale show the
    // same texts as before.
    EXPECT_EQ(shownTexts(&english), specified);
    app::ProgramState polishState;
    TMDIChild window(polishState);
    window.show();
    EXPECT_EQ(shownTexts(&window), specified);

    // The menu's own entries are Polish; the standard ones are Qt's, as before.
    QStringList expectedMenu = englishMenu;
    expectedMenu.replace(expectedMenu.indexOf(QStringLiteral("Traffic…")), QStringLiteral("Ruch na linii…"));
    expectedMenu.replace(expectedMenu.indexOf(QStringLiteral("Save log as…")),
                         QStringLiteral("Zapisz dziennik jako…"));
    expectedMenu.replace(expectedMenu.indexOf(QStringLiteral("Trend…")), QStringLiteral("Wykres trendu…"));
    expectedMenu.replace(expectedMenu.indexOf(QStringLiteral("Registers…")), QStringLiteral("Rejestry…"));
    expectedMenu.replace(expectedMenu.indexOf(QStringLiteral("Record to file…")),
                         QStringLiteral("Zapis do pliku…"));
    EXPECT_EQ(menuTexts(window), expectedMenu);

    // The trend window and the record's time column; the captions of curves and
    // columns are the window's own, in every locale.
    window.statusLogMenu()->showTrend();
    app::TrendWindow* trend = window.statusLogMenu()->trendWindow();
    EXPECT_EQ(trend->windowTitle(), "Wykres trendu");
    EXPECT_EQ(trend->exportButton()->text(), "Eksportuj PNG…");
    EXPECT_EQ(trend->curve(app::TrendWindow::Ph).legendSeries()->name(), "Odczyn pH");
    trend->close();
    EXPECT_TRUE(
        window.statusLogMenu()->record().header().startsWith(QStringLiteral("Znacznik czasu,Dostawca,")));

    // So are the traffic window and the meanings of frames, plural forms included.
    window.Status->findChild<app::StatusLogMenu*>()->showTraffic();
    app::TrafficWindow* traffic = window.Status->findChild<app::StatusLogMenu*>()->trafficWindow();
    EXPECT_EQ(traffic->windowTitle(), "Ruch na linii");
    EXPECT_EQ(traffic->pauseButton()->text(), "Wstrzymaj");
    EXPECT_EQ(traffic->filterBox()->itemText(app::TrafficWindow::ErrorsOnly), "Tylko błędy");
    EXPECT_EQ(traffic::FrameMeaning::exceptionName(2), "niedozwolony adres danych");
    EXPECT_EQ(traffic::FrameMeaning::missed(1), "1 ramka pominięta");
    EXPECT_EQ(traffic::FrameMeaning::missed(3), "3 ramki pominięte");
    EXPECT_EQ(traffic::FrameMeaning::missed(6), "6 ramek pominiętych");
    traffic::TraceEntry explorerFrame;
    explorerFrame.origin = traffic::kExplorerOrigin;
    EXPECT_EQ(traffic::FrameMeaning::origin(explorerFrame), "rejestry");
    EXPECT_EQ(traffic->filterBox()->itemText(app::TrafficWindow::ExplorerOnly), "Tylko rejestry");
    traffic->close();

    // The register explorer and its scanner, plural forms included.
    window.statusLogMenu()->showExplorer();
    explorer::ExplorerWindow* registers = window.statusLogMenu()->explorerWindow();
    EXPECT_EQ(registers->windowTitle(), "Rejestry");
    EXPECT_EQ(registers->allowWritesBox()->text(), "Zezwól na zapis");
    EXPECT_EQ(registers->writeButton()->text(), "Zapisz…");
    registers->addRow({});
    EXPECT_EQ(registers->requestTable()->horizontalHeaderItem(2)->text(), "Pierwszy adres");
    EXPECT_EQ(registers->note()->text(), "");
    registers->loadRows(QStringLiteral("/nonexistent/rows.txt"));
    EXPECT_TRUE(registers->note()->text().startsWith("Nie wczytano wierszy: "))
        << registers->note()->text().toStdString();
    EXPECT_EQ(registers->scanDialog()->windowTitle(), "Skanowanie magistrali");
    EXPECT_EQ(registers->scanDialog()->stopButton()->text(), "Zatrzymaj");
    EXPECT_EQ(explorer::functionName(3), "rejestry pamiętające");
    registers->close();

    // Back to English: the source texts, with English plural forms.
    QLocale::setDefault(QLocale(QLocale::English));
    EXPECT_TRUE(l10n::installTranslations(QLocale(QLocale::English), QStringLiteral("modbuskrv")));
    EXPECT_EQ(menuTexts(window), englishMenu);
    EXPECT_EQ(traffic::FrameMeaning::missed(1), "1 frame missed");
    EXPECT_EQ(traffic::FrameMeaning::missed(6), "6 frames missed");
}

// Qt's own catalog (qtbase, Debian's qt6-translations-l10n) beside the program's: the texts Qt
// itself shows, the status log's standard menu entries and the file dialog's, are Polish too.
TEST(Translation, PolishLocaleTranslatesQtsOwnTexts) {
    app::ProgramState state;
    TMDIChild window(state);
    window.show();
    const QStringList english = menuTexts(window);

    const QLocale polish(QLocale::Polish, QLocale::Poland);
    QLocale::setDefault(polish);
    ASSERT_TRUE(l10n::installQtTranslations(polish)) << "no qtbase_pl.qm (qt6-translations-l10n)";
    ASSERT_TRUE(l10n::installTranslations(polish, QStringLiteral("modbuskrv")));
    // The entries of the text box (Qt's), with their shortcuts, then the program's own.
    EXPECT_EQ(menuTexts(window),
              (QStringList{"&Cofnij\tCtrl+Z", "&Przywróć\tCtrl+Y", "", "W&ytnij\tCtrl+X", "S&kopiuj\tCtrl+C",
                           "&Wklej\tCtrl+V", "Usuń", "", "Zaznacz wszystko\tCtrl+A", "", "Ruch na linii…",
                           "Rejestry…", "Wykres trendu…", "Zapis do pliku…", "Zapisz dziennik jako…"}));

    // The file dialog the program saves and records through (Qt's own, not the desktop's).
    QFileDialog dialog(&window, QStringLiteral("Caption"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    QStringList buttons;
    for (const QAbstractButton* b : dialog.findChild<QDialogButtonBox*>()->buttons()) buttons << b->text();
    EXPECT_EQ(buttons, (QStringList{"&Zachowaj", "Anuluj"}));
    QStringList labels;
    for (const QLabel* l : dialog.findChildren<QLabel*>()) labels << l->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("Nazwa &pliku:"))) << labels.join(", ").toStdString();

    QLocale::setDefault(QLocale(QLocale::English));
    EXPECT_TRUE(l10n::installQtTranslations(QLocale(QLocale::English)));
    EXPECT_TRUE(l10n::installTranslations(QLocale(QLocale::English), QStringLiteral("modbuskrv")));
    EXPECT_EQ(menuTexts(window), english);
}

}  // namespace
}  // namespace apptest
