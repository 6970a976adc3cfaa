// How a fetched row goes from the message buffer the client library fills
// into the row cache, kept as it is or packed: what each column reads back,
// which columns are null, and which layouts are refused before any fetch.

#include "data/IBRowCache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

namespace {

using ibrows::Column;

// A message buffer written column by column, as the client library lays
// one out: each value at its offset, each 16-bit null indicator at its own.
struct Message {
    explicit Message(char *at) : bytes(at) {}
    char *bytes;

    void fixed(const Column &c, qint32 value)
    {
        std::memcpy(bytes + c.messageOffset, &value, sizeof value);
        indicator(c, 0);
    }
    void text(const Column &c, const std::string &value, int prefix = -1)
    {
        char *at = bytes + c.messageOffset;
        if (c.kind == Column::Varying) {
            const unsigned short length = prefix < 0 ? (unsigned short)value.size() : (unsigned short)prefix;
            std::memcpy(at, &length, 2);
            at += 2;
        }
        std::memcpy(at, value.data(), value.size());
        indicator(c, 0);
    }
    void null(const Column &c) { indicator(c, -1); }
    void indicator(const Column &c, short value) { std::memcpy(bytes + c.nullOffset, &value, 2); }
};

// Rows held both ways: packed, and kept as the fetched message.
class RowLayoutTest : public ::testing::TestWithParam<bool> {
protected:
    bool keeps() const { return GetParam(); }
    bool place(std::vector<Column> columns, size_t messageLength)
    {
        return layout.place(std::move(columns), messageLength, keeps() ? std::numeric_limits<size_t>::max() : 0);
    }
    // The next row as a fetch would fill it, then stored.
    template <class Fill>
    const char *fetch(Fill fill)
    {
        staging.assign(layout.messageLength() + 8, '\x7f');
        char *target = layout.fetchTarget(arena, staging.data());
        std::memset(target, '\x7f', layout.messageLength()); // what an earlier row left there
        Message m(target);
        fill(m);
        return layout.store(target, arena);
    }
    std::string text(const char *row, int column) const
    {
        const QByteArrayView bytes = layout.text(row, column);
        return std::string(bytes.data(), size_t(bytes.size()));
    }

    ibrows::RowLayout layout;
    ibrows::Arena arena;
    std::vector<char> staging;
};

TEST_P(RowLayoutTest, ReadsEachColumnBackAsTheDatasetShowsIt)
{
    ASSERT_TRUE(place(
        {
            {Column::Fixed, 4, 0, 4},      // INTEGER
            {Column::Char, 6, 8, 14},      // CHAR(6)
            {Column::Varying, 10, 16, 28}, // VARCHAR(10)
            {Column::Varying, 4, 32, 38},  // VARCHAR(4) whose prefix claims more
            {Column::Char, 3, 40, 44},     // CHAR(3), all blanks
            {Column::Varying, 8, 48, 58},  // VARCHAR(8), null
            {Column::Fixed, 4, 60, 64},    // INTEGER, null
        },
        72));
    ASSERT_EQ(layout.keepsMessage(), keeps());
    const std::vector<Column> &c = layout.columns();
    const char *row = fetch([&](Message &m) {
        m.fixed(c[0], 4242);
        m.text(c[1], "ab c  ");
        m.text(c[2], "h\xe9llo ");
        m.text(c[3], "abcd", 40);
        m.text(c[4], "   ");
        m.null(c[5]);
        m.null(c[6]);
    });
    // A second row may land right after the first; the first stays as it was.
    const char *second = fetch([&](Message &m) {
        for (const Column &column : c)
            m.null(column);
    });

    qint32 number;
    std::memcpy(&number, layout.fixed(row, 0), sizeof number);
    EXPECT_EQ(number, 4242);
    EXPECT_EQ(text(row, 1), "ab c") << "a CHAR loses its padding blanks only";
    EXPECT_EQ(text(row, 2), "h\xe9llo ") << "a VARCHAR keeps its own length, blanks included";
    EXPECT_EQ(text(row, 3), "abcd") << "a length past the column's room is cut to it";
    EXPECT_EQ(text(row, 4), "");
    for (int i = 0; i < int(c.size()); ++i) {
        EXPECT_EQ(layout.isNull(row, i), i >= 5) << "column " << i;
        EXPECT_TRUE(layout.isNull(second, i)) << "column " << i;
    }
}

TEST_P(RowLayoutTest, AnyIndicatorButZeroMeansNull)
{
    ASSERT_TRUE(place({{Column::Fixed, 4, 0, 4}}, 8));
    for (const short indicator : {0, -1, 1, 2, -32768}) {
        const char *row = fetch([&](Message &m) {
            m.fixed(layout.columns()[0], 7);
            m.indicator(layout.columns()[0], indicator);
        });
        EXPECT_EQ(layout.isNull(row, 0), indicator != 0) << indicator;
    }
}

// More text columns than a packed row's lengths kept on the stack, over
// more rows than the arena's first block holds.
TEST_P(RowLayoutTest, ManyRowsOfManyTextColumnsKeepTheirOwnBytes)
{
    constexpr int count = 70;
    constexpr int rowCount = 300;
    std::vector<Column> columns;
    for (int i = 0; i < count; ++i)
        columns.push_back({Column::Varying, 2, unsigned(i * 6), unsigned(i * 6 + 4)});
    ASSERT_TRUE(place(columns, count * 6));

    const auto expected = [](int r, int i) {
        return std::string({char('A' + (r + i) % 26), char('a' + i % 26)}).substr(0, size_t((r + i) % 3));
    };
    std::vector<const char *> rows;
    for (int r = 0; r < rowCount; ++r)
        rows.push_back(fetch([&](Message &m) {
            for (int i = 0; i < count; ++i)
                m.text(layout.columns()[size_t(i)], expected(r, i));
        }));
    for (int r = 0; r < rowCount; ++r)
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(text(rows[size_t(r)], i), expected(r, i)) << "row " << r << ", column " << i;
}

INSTANTIATE_TEST_SUITE_P(HeldBothWays, RowLayoutTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "KeptAsFetched" : "Packed";
                         });

TEST(RowLayout, KeepsShortMessagesAndPacksLongOnes)
{
    ibrows::RowLayout layout;
    ASSERT_TRUE(layout.place({{Column::Varying, 40, 0, 42}}, 44));
    EXPECT_TRUE(layout.keepsMessage());
    ASSERT_TRUE(layout.place({{Column::Varying, 1000, 0, 1002}}, 1004));
    EXPECT_FALSE(layout.keepsMessage()) << "a wide text column's unused room is not kept row after row";
}

// A described row that does not fit the message is refused whole, before
// any fetch writes past the buffer.
TEST(RowLayout, RefusesAColumnOutsideTheMessage)
{
    struct Case {
        const char *what;
        Column column;
    };
    const Case cases[] = {
        {"a value past the end", {Column::Fixed, 8, 12, 0}},
        {"a VARCHAR whose prefix leaves no room for its bytes", {Column::Varying, 14, 0, 16}},
        {"a null indicator past the end", {Column::Char, 4, 0, 15}},
        {"a negative size", {Column::Char, -1, 0, 4}},
        {"an offset near the top of its range", {Column::Fixed, 4, 0xfffffffeu, 0}},
    };
    for (const Case &c : cases) {
        ibrows::RowLayout layout;
        ASSERT_TRUE(layout.place({{Column::Fixed, 4, 0, 4}}, 16));
        EXPECT_FALSE(layout.place({{Column::Fixed, 2, 0, 2}, c.column}, 16)) << c.what;
        EXPECT_TRUE(layout.columns().empty()) << c.what;
    }
}

} // namespace
