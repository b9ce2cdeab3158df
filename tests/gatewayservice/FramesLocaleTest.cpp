// The service's frame lines under a Polish and an English locale: its own catalog gives
// the line's frame, the window's catalog the texts it shares with the traffic window.
// A translator is installed for the whole application: alone in its executable.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocale>
#include <vector>

#include "automation/Variant.h"
#include "gatewayservice/Service.h"
#include "translations/Translations.h"

using automation::Variant;
using gatewayservice::FrameLines;

namespace {

Variant frame(int direction, std::vector<int> bytes, int outcome, int detail) {
    std::vector<Variant> b;
    for (int x : bytes) b.emplace_back(x);
    return Variant(std::vector<Variant>{Variant(std::int64_t{1}), Variant(std::int64_t{5}),
                                        Variant(direction), Variant(2), Variant("127.0.0.1:40312"),
                                        Variant(std::move(b)), Variant(outcome), Variant(detail)});
}

}  // namespace

TEST(GatewayServiceFrames, FollowTheLocaleFromBothCatalogs) {
    int argc = 1;
    char name[] = "gatewayservice_frames_locale_test";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    const std::vector<int> request{0x01, 0x03, 0x01, 0x90, 0x00, 0x02, 0xC5, 0xDA};
    const std::vector<int> answer{0x01, 0x03, 0x04, 0x00, 0x0C, 0x00, 0x0D, 0xFB, 0xF5};

    const QLocale polish(QLocale::Polish, QLocale::Poland);
    ASSERT_TRUE(l10n::installTranslations(polish, QStringLiteral("modbuskrv-gateway")));
    ASSERT_TRUE(l10n::installTranslations(polish, QStringLiteral("modbuskrv")));
    FrameLines lines;
    EXPECT_EQ(lines.line(frame(0, request, 0, 0)),
              "ramka: klient bramki 2 (127.0.0.1:40312), wysłana 01 03 01 90 00 02 C5 DA: "
              "odczyt rejestrów pamiętających 400 x2");
    EXPECT_EQ(lines.line(frame(1, {}, 3, 1000)),
              "ramka: klient bramki 2 (127.0.0.1:40312), odebrana: brak odpowiedzi po 1000 ms");

    ASSERT_TRUE(l10n::installTranslations(QLocale(QLocale::English), QStringLiteral("modbuskrv-gateway")));
    ASSERT_TRUE(l10n::installTranslations(QLocale(QLocale::English), QStringLiteral("modbuskrv")));
    EXPECT_EQ(lines.line(frame(0, request, 0, 0)),
              "frame: gateway client 2 (127.0.0.1:40312), sent 01 03 01 90 00 02 C5 DA: "
              "read holding registers 400 x2");
    EXPECT_EQ(lines.line(frame(1, answer, 1, 0)),
              "frame: gateway client 2 (127.0.0.1:40312), received 01 03 04 00 0C 00 0D FB F5: 2 values");
}
