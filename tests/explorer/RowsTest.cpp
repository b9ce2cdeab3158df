// The explorer's rows: their file, what a row the protocol cannot carry is told, and the
// bound of the poll interval.
#include <gtest/gtest.h>

#include "explorer/Rows.h"

namespace {

using explorer::Format;
using explorer::Order;
using explorer::RowSpec;

// Fields run unit, function, address, count, format, order, interval; an interval of 0 is written
// once and parses back to 0, and the third row ends on the last address, 65532 + 3 = 65535.
TEST(RowsFile, WritesAndReadsBackEveryField) {
    std::vector<RowSpec> rows(3);
    rows[0] = {17, 3, 100, 2, Format::Float32, Order::CDAB, 1000};
    rows[1] = {1, 1, 0, 16, Format::Unsigned16, Order::ABCD, 0};
    rows[2] = {247, 4, 65532, 4, Format::Double, Order::DCBA, 250};
    const QString text = explorer::rowsText(rows);
    EXPECT_EQ(text,
              QStringLiteral("# modbuskrv registers: unit function address count format order interval\n"
                             "17 3 100 2 float32 CDAB 1000\n"
                             "1 1 0 16 u16 ABCD once\n"
                             "247 4 65532 4 double DCBA 250\n"));
    const explorer::ParsedRows parsed = explorer::parseRows(text);
    EXPECT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();
    EXPECT_EQ(parsed.rows, rows);
    // Blanks and comments anywhere, any case of the words, CR LF line ends.
    const explorer::ParsedRows loose =
        explorer::parseRows(QStringLiteral("\r\n  # mine\r\n17  3 100 2 FLOAT32 cdab 1000\r\n\r\n"));
    // Blank lines, an indented comment, doubled spaces and FLOAT32 or cdab in any case must still
    // give rows[0] exactly.
    ASSERT_TRUE(loose.error.isEmpty()) << loose.error.toStdString();
    ASSERT_EQ(loose.rows.size(), 1u);
    EXPECT_EQ(loose.rows[0], rows[0]);
}

struct BadLine {
    const char* line;
    const char* error;
};

class RowsFileErrors : public ::testing::TestWithParam<BadLine> {};

// With a valid first line, an error on the second shows that lines count from 1 and that one bad
// line drops every row, not just its own.
TEST_P(RowsFileErrors, NameTheLineAndLoadNothing) {
    const QString text =
        QStringLiteral("1 3 0 1 u16 ABCD once\n") + QString::fromUtf8(GetParam().line) + '\n';
    const explorer::ParsedRows parsed = explorer::parseRows(text);
    EXPECT_EQ(parsed.error, QString::fromUtf8(GetParam().error));
    EXPECT_TRUE(parsed.rows.empty());
}

// Fields that do not parse are quoted as written; the count bound, the multiple of a value's
// registers and the address span are judged after parsing, e.g. 65000 + 1000 - 1 = 65999.
INSTANTIATE_TEST_SUITE_P(
    Lines, RowsFileErrors,
    ::testing::Values(
        BadLine{"1 3 0 1 u16 ABCD", "line 2: 6 fields, not 7"},
        BadLine{"0 3 0 1 u16 ABCD once", "line 2: unit '0' is not 1 to 255"},
        BadLine{"1 5 0 1 u16 ABCD once", "line 2: function '5' is not 1 to 4"},
        BadLine{"1 3 70000 1 u16 ABCD once", "line 2: address '70000' is not 0 to 65535"},
        BadLine{"1 3 0 x u16 ABCD once", "line 2: count 'x' is not a number of items"},
        BadLine{"1 3 0 1 flt ABCD once", "line 2: unknown format 'flt'"},
        BadLine{"1 3 0 1 u16 ACBD once", "line 2: unknown order 'ACBD'"},
        BadLine{"1 3 0 1 u16 ABCD often", "line 2: interval 'often' is neither 'once' nor milliseconds"},
        BadLine{"1 3 0 126 u16 ABCD once", "line 2: count 126 is not 1 to 125"},
        BadLine{"1 3 0 3 float32 ABCD once",
                "line 2: count 3 is not a multiple of the 2 registers a value takes"},
        BadLine{"1 1 65000 1000 u16 ABCD once", "line 2: addresses 65000 to 65999 are past 65535"}));

// Function 1 counts coils, so 2000 passes and 2001 fails whatever the format; a float32 at 65534
// ends on 65535 and passes.
TEST(RowProblem, CoilsTakeUpTo2000AndIgnoreTheFormat) {
    EXPECT_EQ(explorer::rowProblem({1, 1, 0, 2000, Format::Double, Order::ABCD, 0}), QString());
    EXPECT_FALSE(explorer::rowProblem({1, 1, 0, 2001, Format::Unsigned16, Order::ABCD, 0}).isEmpty());
    EXPECT_EQ(explorer::rowProblem({1, 3, 65534, 2, Format::Float32, Order::ABCD, 0}), QString());
}

// At 11 bits a character, 54 characters take 594 bits, 61875 µs at 9600 baud; 16 coils take 8 + 5
// + 2 + 7 = 22 characters, 242 bits, 25208.3 µs, given as 25209, so the fraction rounds up.
TEST(PollBound, SerialFramesAtTheSlowestLine) {
    // 17 registers: 8 + 5 + 34 characters and 7 of silence at 11/9600 s, and 20 ms before.
    EXPECT_EQ(explorer::serialReadMicros(3, 17), 20000 + 61875);
    // 16 coils: 2 bytes of data.
    EXPECT_EQ(explorer::serialReadMicros(1, 16), 20000 + 25209);
}

struct Bound {
    std::vector<std::int64_t> costs;
    int least;
};

class PollBound : public ::testing::TestWithParam<Bound> {};

// The least interval is twice the summed costs, µs turned to ms, never under 100: 82000 gives 164,
// 82000 + 82000 + 45000 = 209000 gives 418, and 49000 gives 98, raised to 100.
TEST_P(PollBound, KeepsTheExplorerWithinItsShare) {
    EXPECT_EQ(explorer::leastPollMs(GetParam().costs), GetParam().least);
}

INSTANTIATE_TEST_SUITE_P(Costs, PollBound,
                         ::testing::Values(Bound{{}, 100}, Bound{{2000}, 100}, Bound{{49000}, 100},
                                           Bound{{82000}, 164}, Bound{{82000, 82000, 45000}, 418},
                                           Bound{{300000}, 600}));

}  // namespace
