// The service's frame lines, and the reasons of its clients' events, under a Polish and an
// English locale: its own catalog gives the line's frame and the reasons, the window's
// catalog the texts it shares with the traffic window.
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

// Builds the frame record as an eight-element list. The expectations below trace its fields: the
// fourth element (2) comes out as "gateway client 2" and the fifth as the peer in brackets.
// `direction` 0 reads "sent" and 1 "received", `bytes` is printed as hex, and `outcome` with
// `detail` chooses the tail.
Variant frame(int direction, std::vector<int> bytes, int outcome, int detail) {
    std::vector<Variant> b;
    // Each byte becomes its own Variant, so an empty vector gives an empty byte list, as the
    // time-out frame below uses.
    for (int x : bytes) b.emplace_back(x);
    return Variant(std::vector<Variant>{Variant(std::int64_t{1}), Variant(std::int64_t{5}),
                                        Variant(direction), Variant(2), Variant("127.0.0.1:40312"),
                                        Variant(std::move(b)), Variant(outcome), Variant(detail)});
}

// A client's event with its reason, as the component's "EventRead" gives it.
Variant clientEvent(int kind, const char* text, int reason) {
    // The fourth element follows `kind`: 4 for kind 4, which the Polish line prints as "klient 4",
    // and 0 for kind 5, whose refusal line names no client number.
    return Variant(std::vector<Variant>{Variant(std::int64_t{9}), Variant(std::int64_t{5}), Variant(kind),
                                        Variant(kind == 5 ? 0 : 4), Variant("127.0.0.1:40312"), Variant(text),
                                        Variant(reason)});
}

}  // namespace

TEST(GatewayServiceFrames, FollowTheLocaleFromBothCatalogs) {
    int argc = 1;
    char name[] = "gatewayservice_frames_locale_test";
    char* argv[] = {name, nullptr};
    // The translators are installed on this application object, so it must exist before the first
    // installTranslations call and live through every check.
    QCoreApplication application(argc, argv);
    const std::vector<int> request{0x01, 0x03, 0x01, 0x90, 0x00, 0x02, 0xC5, 0xDA};
    const std::vector<int> answer{0x01, 0x03, 0x04, 0x00, 0x0C, 0x00, 0x0D, 0xFB, 0xF5};

    const QLocale polish(QLocale::Polish, QLocale::Poland);
    // The line's frame and the reasons come from the service's catalog, the frame's meaning from
    // the window's; without the second install the meaning would stay English.
    ASSERT_TRUE(l10n::installTranslations(polish, QStringLiteral("modbuskrv-gateway")));
    ASSERT_TRUE(l10n::installTranslations(polish, QStringLiteral("modbuskrv")));
    // One FrameLines serves both locales below, so it must look its texts up at each call rather
    // than when it is built.
    FrameLines lines;
    EXPECT_EQ(lines.line(frame(0, request, 0, 0)),
              "ramka: klient bramki 2 (127.0.0.1:40312), wysłana 01 03 01 90 00 02 C5 DA: "
              "odczyt rejestrów pamiętających 400 x2");
    // Outcome 3 with detail 1000 gives the time-out text with the detail as its milliseconds, and
    // no bytes are shown.
    EXPECT_EQ(lines.line(frame(1, {}, 3, 1000)),
              "ramka: klient bramki 2 (127.0.0.1:40312), przekroczony czas: brak odpowiedzi w ciągu 1000 ms");
    // A client's reason, in the service's words: the component's English text is not shown.
    using gatewayservice::eventLine;
    // Reason 3 picks the keepalive text: the Polish line is built from the reason code, not from
    // the English text passed with it.
    EXPECT_EQ(
        eventLine(clientEvent(4, "keepalive time-out: nothing came back from the client for 30 s", 3)).text,
        "klient 4 rozłączony: 127.0.0.1:40312, przekroczony czas keepalive: od klienta nic nie wróciło "
        "przez 30 s");
    EXPECT_EQ(
        eventLine(clientEvent(4, "frame deadline: its request was not whole 2000 ms after its first byte", 4))
            .text,
        "klient 4 rozłączony: 127.0.0.1:40312, termin ramki: żądanie nie było całe 2000 ms po swoim "
        "pierwszym bajcie");
    EXPECT_EQ(eventLine(clientEvent(4, "its place went to a newcomer", 6)).text,
              "klient 4 rozłączony: 127.0.0.1:40312, usunięty: jego miejsce dostał nowy klient");
    EXPECT_EQ(eventLine(clientEvent(5, "not an allowed address", 8)).text,
              "klient odrzucony: 127.0.0.1:40312, adres spoza dozwolonych (--allow)");
    EXPECT_EQ(eventLine(clientEvent(5, "every place is taken", 9)).text,
              "klient odrzucony: 127.0.0.1:40312, wszystkie miejsca zajmują klienci z żądaniami");
    EXPECT_EQ(eventLine(clientEvent(4, "closed by the client", 1)).text,
              "klient 4 rozłączony: 127.0.0.1:40312, zamknięte przez klienta");

    // Installing English for both catalogs replaces the Polish translations seen by the same
    // `lines` object.
    ASSERT_TRUE(l10n::installTranslations(QLocale(QLocale::English), QStringLiteral("modbuskrv-gateway")));
    ASSERT_TRUE(l10n::installTranslations(QLocale(QLocale::English), QStringLiteral("modbuskrv")));
    EXPECT_EQ(lines.line(frame(0, request, 0, 0)),
              "frame: gateway client 2 (127.0.0.1:40312), sent 01 03 01 90 00 02 C5 DA: "
              "read holding registers 400 x2");
    // Outcome 1 on a received frame adds the decoded values after the bytes.
    EXPECT_EQ(lines.line(frame(1, answer, 1, 0)),
              "frame: gateway client 2 (127.0.0.1:40312), received 01 03 04 00 0C 00 0D FB F5: "
              "2 values: 400: 12, 401: 13");
    EXPECT_EQ(
        gatewayservice::eventLine(
            clientEvent(4, "frame deadline: its request was not whole 2000 ms after its first byte", 4))
            .text,
        "client 4 out: 127.0.0.1:40312, frame deadline: its request was not whole 2000 ms after its first "
        "byte");
}
