// The windows that the status log's menu opens, placed on the screen of the main window and
// within its bounds, on a desktop of two screens (1920 x 1080, and 1280 x 1024 to its right);
// and the trend's PNG export: the suffix added, the date and time on the picture.
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>

#include "WindowFixture.h"
#include "app/SaveText.h"
#include "app/StatusLog.h"
#include "app/StatusLogMenu.h"
#include "app/TrafficWindow.h"
#include "app/TrendWindow.h"

namespace apptest {
namespace {

// Checks where the traffic and trend windows open from the status log menu on a desktop whose
// screens are named "wide" and "laptop", and what the trend's PNG export writes. WindowPlacement
// moves the main window, waits for it to land on the named screen, opens both windows and requires
// each to lie within that screen's available area and as far right as it fits. TrendExport opens
// the trend window in SetUp and exports through a save chooser hook that returns a fixed name;
// TearDown clears the hook. screenNamed returns null when no screen has the name.
QScreen* screenNamed(const char* name) {
    for (QScreen* s : QGuiApplication::screens())
        if (s->name() == QLatin1String(name)) return s;
    return nullptr;
}

struct Placement {
    const char* name;
    const char* screen;  // the screen the main window is on
    // Passed to move, which places the main window's frame.
    QPoint at;           // where the main window is moved to
};

class WindowPlacement : public WindowTest, public ::testing::WithParamInterface<Placement> {};

TEST_P(WindowPlacement, TrafficAndTrendOpenWithinTheMainWindowsScreen) {
    const Placement& p = GetParam();
    QScreen* screen = screenNamed(p.screen);
    ASSERT_NE(screen, nullptr) << "the test's screens are not there";
    window->move(p.at);
    // Moving across screens is not immediate, so the test waits for the screen to change.
    ASSERT_TRUE(waitUntil([&] { return window->screen() == screen; }));
    app::StatusLogMenu* menu = window->statusLogMenu();
    menu->showTraffic();
    menu->showTrend();
    const QRect room = screen->availableGeometry();
    for (QWidget* opened :
         {static_cast<QWidget*>(menu->trafficWindow()), static_cast<QWidget*>(menu->trendWindow())}) {
        SCOPED_TRACE(opened->objectName().toStdString());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(opened));
        EXPECT_EQ(opened->screen(), screen);
        const QRect frame = opened->frameGeometry();
        EXPECT_TRUE(room.contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height() << " on "
            << room.x() << "," << room.y() << " " << room.width() << "x" << room.height();
        // Worked case: with the main window's right edge at 1000 on a screen whose area ends at
        // 1919, an 800-wide frame gives min(1001, 1120) = 1001.
        EXPECT_GE(frame.left(),
                  std::min(window->frameGeometry().right() + 1, room.right() + 1 - frame.width()))
            << "as far right as it fits, beside the main window where there is room";
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, WindowPlacement,
                         ::testing::Values(Placement{"RoomBesideIt", "wide", {20, 40}},
                                           Placement{"RightEdgeOfTheWide", "wide", {1100, 500}},
                                           Placement{"OnTheSmallScreen", "laptop", {1920 + 100, 80}},
                                           Placement{
                                               "RightEdgeOfTheSmall", "laptop", {1920 + 1280 - 820, 600}}),
                         [](const auto& info) { return std::string(info.param.name); });

class TrendExport : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        window->statusLogMenu()->showTrend();
        trend = window->statusLogMenu()->trendWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(trend));
    }
    void TearDown() override {
        app::setSaveFileChooser({});
        WindowTest::TearDown();
    }
    // Exports to the name the operator gives.
    void exportAs(const QString& name) {
        app::setSaveFileChooser([name](QWidget*, const QString&) { return name; });
        trend->exportButton()->click();
    }
    QTemporaryDir dir;
    app::TrendWindow* trend = nullptr;
};

TEST_F(TrendExport, ANameWithoutASuffixGetsPng) {
    struct Case {
        QString given, written;
    };
    // A directory name with a dot checks that only the file's own name decides the suffix.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("visit.2026")));
    for (const Case& c : {Case{"trend", "trend.png"}, Case{"chart.png", "chart.png"},
                          Case{"visit.2026/trend", "visit.2026/trend.png"}, Case{"plot.v2", "plot.v2"}}) {
        SCOPED_TRACE(c.given.toStdString());
        exportAs(dir.filePath(c.given));
        EXPECT_TRUE(QFileInfo::exists(dir.filePath(c.written)));
        EXPECT_FALSE(QImage(dir.filePath(c.written)).isNull());
        if (c.given != c.written) {
            // No file is written under the bare name.
            EXPECT_FALSE(QFileInfo::exists(dir.filePath(c.given)));
        }
    }
    // A successful export leaves nothing in the status log.
    EXPECT_EQ(app::statusLineCount(window->Status), 0) << window->Status->toPlainText().toStdString();
}

TEST_F(TrendExport, ThePictureCarriesTheDateAndTime) {
    // One second of slack before the export for the stored time's precision.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    exportAs(dir.filePath(QStringLiteral("trend")));
    const QImage picture(dir.filePath(QStringLiteral("trend.png")));
    ASSERT_FALSE(picture.isNull());
    const QDateTime at = QDateTime::fromString(picture.text(QStringLiteral("Creation Time")), Qt::ISODate);
    ASSERT_TRUE(at.isValid()) << picture.text().toStdString();
    EXPECT_GE(at, before);
    EXPECT_LE(at, QDateTime::currentDateTime());
    // The date and time as the chart's title on the picture, and the window's chart as before.
    EXPECT_EQ(trend->chart()->title(), QString());
    // Converted to the picture's format so pixels compare directly.
    const QImage shown = trend->chartView()->grab().toImage().convertToFormat(picture.format());
    ASSERT_EQ(shown.size(), picture.size());
    int differing = 0;
    // Only the top 24 rows, where the title goes, are compared; more than 50 differing pixels show
    // a title was drawn.
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < picture.width(); ++x) differing += picture.pixel(x, y) != shown.pixel(x, y);
    EXPECT_GT(differing, 50) << "no title drawn at the top of the picture";
}

}  // namespace
}  // namespace apptest
