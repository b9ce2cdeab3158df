// The status log: one entry per message, line breaks, empty entries, the newest entry
// in view, the cap on its length.
#include <QScrollBar>
#include <QTextBlock>

#include "WindowFixture.h"
#include "app/StatusLog.h"

namespace apptest {
namespace {

using StatusLogTest = WindowTest;

// One case of the parameterised suite; `name` becomes the test's name through the lambda at the
// end of the instantiation.
struct AppendCase {
    const char* name;
    std::vector<const char*> entries;
    QStringList lines;  // what the log holds afterwards
};

class StatusLogAppend : public WindowTest, public ::testing::WithParamInterface<AppendCase> {};

// Each entry is appended in turn. Both the line count and the plain text must match: the entries
// "a\r\n" and "b" give the three lines "a", "" and "b".
TEST_P(StatusLogAppend, HoldsTheEntriesLineByLine) {
    for (const char* entry : GetParam().entries) window->AppendStatus(QString::fromUtf8(entry));
    EXPECT_EQ(app::statusLineCount(window->Status), GetParam().lines.size());
    EXPECT_EQ(window->Status->toPlainText(), GetParam().lines.join(QLatin1Char('\n')));
}

// An empty entry still takes a line of its own; a CR LF or a lone LF inside an entry splits it
// over lines, and no prefix or time stamp is added.
INSTANTIATE_TEST_SUITE_P(
    Entries, StatusLogAppend,
    ::testing::Values(AppendCase{"OneEntry", {"Com1 port opened."}, {"Com1 port opened."}},
                      AppendCase{"TwoEntries",
                                 {"Com port closed.", "Invalid variant operation"},
                                 {"Com port closed.", "Invalid variant operation"}},
                      AppendCase{"EmptyEntryFirst", {""}, {""}},
                      AppendCase{"EmptyEntryFirstThenText", {"", "x"}, {"", "x"}},
                      AppendCase{"TwoEmptyEntriesFirst", {"", "", "x"}, {"", "", "x"}},
                      AppendCase{"EmptyEntryBetween", {"a", "", "b"}, {"a", "", "b"}},
                      AppendCase{"EmptyEntryLast", {"a", ""}, {"a", ""}},
                      AppendCase{"CrLfTakesTwoLines", {"first\r\nsecond"}, {"first", "second"}},
                      AppendCase{"CrLfAfterEntries", {"a", "b\r\nc", "d"}, {"a", "b", "c", "d"}},
                      AppendCase{"LoneLineFeed", {"b\nc"}, {"b", "c"}},
                      AppendCase{"TrailingCrLf", {"a\r\n", "b"}, {"a", "", "b"}},
                      AppendCase{"PolishLetters", {"Błąd: zażółć gęślą jaźń"}, {"Błąd: zażółć gęślą jaźń"}},
                      AppendCase{"NoPrefixNoStamp",
                                 {"'x' is not a valid integer value"},
                                 {"'x' is not a valid integer value"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Text typed into the log is followed by a line break before the appended entry, so the entry does
// not join the typed word.
TEST_F(StatusLogTest, EntryStartsOnANewLineAfterTypedText) {
    window->Status->setFocus();
    QTest::keyClicks(window->Status, "typed");
    window->AppendStatus(QStringLiteral("entry"));
    EXPECT_EQ(window->Status->toPlainText(), "typed\nentry");
}

// 200 entries are more than the view can show; a scroll value above 0 proves that it scrolled, and
// the caret inside the viewport proves that the last line is visible.
TEST_F(StatusLogTest, NewestEntryIsKeptInView) {
    for (int i = 0; i < 200; ++i) window->AppendStatus(QStringLiteral("entry %1").arg(i));
    QApplication::processEvents();
    const QTextCursor cursor = window->Status->textCursor();
    EXPECT_TRUE(cursor.atEnd());
    EXPECT_EQ(cursor.block().text(), "entry 199");
    const QRect caret = window->Status->cursorRect();
    EXPECT_TRUE(window->Status->viewport()->rect().contains(caret)) << "the newest line is on show";
    EXPECT_GT(window->Status->verticalScrollBar()->value(), 0);
}

TEST_F(StatusLogTest, LogKeepsTheNewestLinesUpToItsCap) {
    // The log holds 10,000 lines, as stated here and not read from the program, so that a
    // changed constant fails this test. Entries of one and of two lines; the oldest give way.
    constexpr int kCap = 10000;
    // 10,500 one-line entries plus one two-line entry make 10,502 lines. The cap drops the 502
    // oldest, so the first line kept is "entry 502", which is entries + 2 - kCap.
    const int entries = kCap + 500;
    for (int i = 0; i < entries; ++i) window->AppendStatus(QStringLiteral("entry %1").arg(i));
    window->AppendStatus(QStringLiteral("last one\r\nlast two"));
    EXPECT_EQ(app::statusLineCount(window->Status), kCap);
    const QTextDocument* doc = window->Status->document();
    EXPECT_EQ(doc->lastBlock().text(), "last two");
    EXPECT_EQ(doc->lastBlock().previous().text(), "last one");
    EXPECT_EQ(doc->lastBlock().previous().previous().text(), QStringLiteral("entry %1").arg(entries - 1));
    EXPECT_EQ(doc->firstBlock().text(), QStringLiteral("entry %1").arg(entries + 2 - kCap));
}

// CR LF becomes a single LF, so "\r\n\r\n" gives two line feeds, not four; a null string gives an
// empty one.
TEST(StatusLogText, CrLfAndLoneCrBecomeLineFeeds) {
    EXPECT_EQ(app::withLineFeeds(QStringLiteral("a\r\nb\rc\nd")), "a\nb\nc\nd");
    EXPECT_EQ(app::withLineFeeds(QStringLiteral("\r\n\r\n")), "\n\n");
    EXPECT_EQ(app::withLineFeeds(QString()), "");
}

}  // namespace
}  // namespace apptest
