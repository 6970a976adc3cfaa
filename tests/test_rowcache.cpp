// How a fetched row goes from the message buffer the client library fills
// into the row cache: what each column keeps, which columns are null, and
// which layouts are refused before any row is packed.

#include "data/IBRowCache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using ibrows::Column;

// A message buffer written column by column, as the client library lays
// one out: each value at its offset, each 16-bit null indicator at its own.
struct Message {
    std::vector<char> bytes = std::vector<char>(256, '\x7f');

    void fixed(const Column &c, qint32 value)
    {
        std::memcpy(bytes.data() + c.messageOffset, &value, sizeof value);
        indicator(c, 0);
    }
    void text(const Column &c, const std::string &value, int prefix = -1)
    {
        char *at = bytes.data() + c.messageOffset;
        if (c.kind == Column::Varying) {
            const unsigned short length = prefix < 0 ? (unsigned short)value.size() : (unsigned short)prefix;
            std::memcpy(at, &length, 2);
            at += 2;
        }
        std::memcpy(at, value.data(), value.size());
        indicator(c, 0);
    }
    void null(const Column &c) { indicator(c, -1); }
    void indicator(const Column &c, short value) { std::memcpy(bytes.data() + c.nullOffset, &value, 2); }
};

std::string textIn(const char *row, const Column &c)
{
    const QByteArrayView bytes = ibrows::textIn(row, c.slot);
    return std::string(bytes.data(), size_t(bytes.size()));
}

TEST(RowLayout, PacksEachColumnAsTheDatasetReadsIt)
{
    const std::vector<Column> columns = {
        {Column::Fixed, 4, 0, 4},     // INTEGER
        {Column::Char, 6, 8, 14},     // CHAR(6)
        {Column::Varying, 10, 16, 28}, // VARCHAR(10)
        {Column::Varying, 4, 32, 38},  // VARCHAR(4) whose prefix claims more
        {Column::Char, 3, 40, 44},     // CHAR(3), all blanks
        {Column::Varying, 8, 48, 58},  // VARCHAR(8), null
        {Column::Fixed, 4, 60, 64},    // INTEGER, null
    };
    ibrows::RowLayout layout;
    ASSERT_TRUE(layout.place(columns, 256));
    const std::vector<Column> &placed = layout.columns();

    Message m;
    m.fixed(placed[0], 4242);
    m.text(placed[1], "ab c  ");
    m.text(placed[2], "h\xe9llo ");
    m.text(placed[3], "abcd", 40);
    m.text(placed[4], "   ");
    m.null(placed[5]);
    m.null(placed[6]);

    ibrows::Arena arena;
    const char *row = layout.pack(m.bytes.data(), arena);

    qint32 number;
    std::memcpy(&number, row + placed[0].slot, sizeof number);
    EXPECT_EQ(number, 4242);
    EXPECT_EQ(textIn(row, placed[1]), "ab c") << "a CHAR loses its padding blanks only";
    EXPECT_EQ(textIn(row, placed[2]), "h\xe9llo ") << "a VARCHAR keeps its own length, blanks included";
    EXPECT_EQ(textIn(row, placed[3]), "abcd") << "a length past the column's room is cut to it";
    EXPECT_EQ(textIn(row, placed[4]), "");
    EXPECT_EQ(textIn(row, placed[5]), "");
    for (int i = 0; i < int(columns.size()); ++i)
        EXPECT_EQ(ibrows::nullIn(row, layout.nullOffset(), i), i >= 5) << "column " << i;
}

TEST(RowLayout, AnyIndicatorButZeroMeansNull)
{
    ibrows::RowLayout layout;
    ASSERT_TRUE(layout.place({{Column::Fixed, 4, 0, 4}}, 8));
    for (const short indicator : {0, -1, 1, 2, -32768}) {
        Message m;
        m.fixed(layout.columns()[0], 7);
        m.indicator(layout.columns()[0], indicator);
        ibrows::Arena arena;
        const char *row = layout.pack(m.bytes.data(), arena);
        EXPECT_EQ(ibrows::nullIn(row, layout.nullOffset(), 0), indicator != 0) << indicator;
    }
}

// More text columns than the lengths kept on the stack.
TEST(RowLayout, ManyTextColumnsKeepTheirOwnBytes)
{
    constexpr int count = 70;
    std::vector<Column> columns;
    for (int i = 0; i < count; ++i)
        columns.push_back({Column::Varying, 2, unsigned(i * 6), unsigned(i * 6 + 4)});
    ibrows::RowLayout layout;
    ASSERT_TRUE(layout.place(columns, count * 6));

    std::vector<char> message(count * 6);
    for (int i = 0; i < count; ++i) {
        const unsigned short length = i % 3; // 0, 1, 2 bytes
        const char text[2] = {char('A' + i % 26), char('a' + i % 26)};
        const short notNull = 0;
        std::memcpy(message.data() + i * 6, &length, 2);
        std::memcpy(message.data() + i * 6 + 2, text, 2);
        std::memcpy(message.data() + i * 6 + 4, &notNull, 2);
    }
    ibrows::Arena arena;
    const char *row = layout.pack(message.data(), arena);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(textIn(row, layout.columns()[size_t(i)]),
                  std::string({char('A' + i % 26), char('a' + i % 26)}).substr(0, size_t(i % 3)))
            << "column " << i;
}

// A described row that does not fit the message is refused whole, before
// any fetch reads past the buffer.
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
