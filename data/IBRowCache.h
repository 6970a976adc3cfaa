#pragma once
// The row cache of an open dataset: the fetched rows in blocks of memory
// that never move, the index that finds a row by fetch order, and the
// layout that holds a row as the message buffer a fetch fills or packed.

#include "data/IBValues.h"

#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

namespace ibrows {

// The memory of the rows of one open, 8-byte aligned. Blocks grow from
// small to 1 MB so tiny results stay tiny.
class Arena {
public:
    char *allocate(size_t size)
    {
        char *p = head(size);
        claim(size);
        return p;
    }
    // Room for size bytes at the head, not yet taken: a fetch may write a
    // row there and claim it, or leave it for the next.
    char *head(size_t size)
    {
        size = rounded(size);
        if (size > m_left || !m_next) {
            m_blockSize = std::min<size_t>(m_blockSize * 2, 1 << 20);
            const size_t block = std::max(m_blockSize, size);
            m_blocks.emplace_back(new char[block]);
            m_next = m_blocks.back().get();
            m_left = block;
        }
        return m_next;
    }
    // Takes the size bytes that head(size) gave.
    void claim(size_t size)
    {
        size = rounded(size);
        m_next += size;
        m_left -= size;
    }
    void clear()
    {
        m_blocks.clear();
        m_next = nullptr;
        m_left = 0;
        m_blockSize = 8 << 10;
    }

private:
    static size_t rounded(size_t size) { return (size + 7) & ~size_t(7); }

    std::vector<std::unique_ptr<char[]>> m_blocks;
    char *m_next = nullptr;
    size_t m_left = 0;
    size_t m_blockSize = 8 << 10;
};

// Fetched rows by fetch order, in blocks of BufferChunks entries: the cache
// grows a block at a time and never moves what it holds.
class RowIndex {
public:
    void reset(int chunk)
    {
        m_chunk = size_t(std::max(1, chunk));
        m_blocks.clear();
        m_count = 0;
        m_lastBase = 0;
    }
    void push(const char *row)
    {
        if (m_count == m_lastBase + (m_blocks.empty() ? 0 : m_chunk)) {
            m_lastBase = m_count;
            m_blocks.emplace_back(new const char *[m_chunk]);
        }
        m_blocks.back()[m_count - m_lastBase] = row;
        ++m_count;
    }
    // Rows are mostly read just after they arrive: the newest block is
    // reached without dividing.
    const char *at(size_t i) const
    {
        if (i >= m_lastBase)
            return m_blocks.back()[i - m_lastBase];
        return m_blocks[i / m_chunk][i % m_chunk];
    }
    size_t size() const { return m_count; }

private:
    std::vector<std::unique_ptr<const char *[]>> m_blocks;
    size_t m_chunk = 1000;
    size_t m_count = 0;
    size_t m_lastBase = 0; // index of the newest block's first row
};

// Whether column is null in a packed row (its null bitmap at nullOffset).
inline bool nullIn(const char *row, int nullOffset, int column)
{
    const auto *nulls = reinterpret_cast<const unsigned char *>(row + nullOffset);
    return (nulls[column >> 3] & (1u << (column & 7))) != 0;
}

// The bytes of a text column in a packed row, by the column's slot.
inline QByteArrayView textIn(const char *row, int slot)
{
    quint32 at[2];
    std::memcpy(at, row + slot, sizeof at);
    return QByteArrayView(row + at[0], qsizetype(at[1]));
}

// A column of a select: where a fetch puts it in the message buffer, and
// where a packed row keeps it.
struct Column {
    enum Kind : unsigned char { Fixed, Varying, Char };
    Kind kind = Fixed;
    int size = 0;               // Fixed: its bytes; text: its declared length in bytes
    unsigned messageOffset = 0; // of the value (a VARCHAR: of its length prefix)
    unsigned nullOffset = 0;    // of its 16-bit null indicator
    int slot = 0;               // in a packed row; a text's (offset, length) pair
};

// How the rows of one select are held, and read back.
//
// A row whose message buffer is short is kept as the buffer itself: the
// fetch writes straight into the row cache and nothing is copied. A longer
// message, which is mostly the unused room of wide text columns, is packed:
// the fixed-size columns at fixed offsets, an (offset, length) pair of
// 32-bit numbers per text column, the null bitmap, then the text bytes (a
// CHAR without its padding blanks, a VARCHAR at its own length).
class RowLayout {
public:
    // Messages of up to this many bytes are kept as they are: at most a
    // couple of hundred bytes a row more than packing would take.
    static constexpr size_t kKeptMessageLimit = 256;

    // Places the columns. False, with nothing placed, when a column does not
    // lie inside a message of messageLength bytes.
    bool place(std::vector<Column> columns, size_t messageLength, size_t keptMessageLimit = kKeptMessageLimit)
    {
        m_columns.clear();
        m_textColumns.clear();
        m_fixedSize = 0;
        m_messageLength = 0;
        for (const Column &c : columns) {
            if (c.size < 0)
                return false;
            const size_t room = c.kind == Column::Varying ? size_t(c.size) + 2 : size_t(c.size);
            if (size_t(c.messageOffset) + room > messageLength || size_t(c.nullOffset) + 2 > messageLength)
                return false;
        }
        int offset = 0;
        for (int i = 0; i < int(columns.size()); ++i) {
            Column &c = columns[size_t(i)];
            const int size = c.kind == Column::Fixed ? c.size : 8;
            if (c.kind != Column::Fixed)
                m_textColumns.push_back(i);
            const int align = size >= 8 ? 8 : size >= 4 ? 4 : size >= 2 ? 2 : 1;
            offset = (offset + align - 1) / align * align;
            c.slot = offset;
            offset += size;
        }
        m_columns = std::move(columns);
        m_fixedSize = offset;
        m_messageLength = messageLength;
        m_keepsMessage = messageLength <= keptMessageLimit;
        return true;
    }

    const std::vector<Column> &columns() const { return m_columns; }
    size_t messageLength() const { return m_messageLength; }
    // Whether rows are the fetched message buffers themselves.
    bool keepsMessage() const { return m_keepsMessage; }

    // Where the next fetch writes: a kept row's own memory at the head of
    // the arena, or else the staging buffer a packed row is made from.
    char *fetchTarget(Arena &arena, char *staging) const
    {
        return m_keepsMessage ? arena.head(m_messageLength) : staging;
    }
    // The row the fetch into target filled, now in the arena.
    const char *store(char *target, Arena &arena) const
    {
        if (m_keepsMessage) {
            arena.claim(m_messageLength);
            return target;
        }
        return pack(target, arena);
    }

    bool isNull(const char *row, int column) const
    {
        const Column &c = m_columns[size_t(column)];
        if (m_keepsMessage)
            return indicatorIn(row, c) != 0;
        return nullIn(row, m_fixedSize, column);
    }
    // A fixed-size column's bytes; a text column's value bytes.
    const char *fixed(const char *row, int column) const
    {
        const Column &c = m_columns[size_t(column)];
        return row + (m_keepsMessage ? int(c.messageOffset) : c.slot);
    }
    QByteArrayView text(const char *row, int column) const
    {
        const Column &c = m_columns[size_t(column)];
        return m_keepsMessage ? textInMessage(row, c) : textIn(row, c.slot);
    }

private:
    // The row in message, packed into memory of arena.
    const char *pack(const char *message, Arena &arena) const
    {
        const int nText = int(m_textColumns.size());
        const int nullBytes = (int(m_columns.size()) + 7) / 8;
        quint32 lengthsOnStack[64];
        std::vector<quint32> lengthsOnHeap;
        quint32 *lengths = lengthsOnStack;
        if (nText > 64) {
            lengthsOnHeap.resize(size_t(nText));
            lengths = lengthsOnHeap.data();
        }
        size_t size = size_t(m_fixedSize + nullBytes);
        for (int t = 0; t < nText; ++t) {
            const Column &c = m_columns[size_t(m_textColumns[size_t(t)])];
            lengths[t] = indicatorIn(message, c) != 0 ? 0 : quint32(textInMessage(message, c).size());
            size += lengths[t];
        }
        char *row = arena.allocate(size);
        unsigned char *nulls = reinterpret_cast<unsigned char *>(row + m_fixedSize);
        std::memset(nulls, 0, size_t(nullBytes));
        for (int i = 0; i < int(m_columns.size()); ++i) {
            const Column &c = m_columns[size_t(i)];
            if (indicatorIn(message, c) != 0)
                nulls[i >> 3] |= (unsigned char)(1u << (i & 7));
            else if (c.kind == Column::Fixed)
                std::memcpy(row + c.slot, message + c.messageOffset, size_t(c.size));
        }
        quint32 at = quint32(m_fixedSize + nullBytes);
        for (int t = 0; t < nText; ++t) {
            const Column &c = m_columns[size_t(m_textColumns[size_t(t)])];
            const quint32 slot[2] = {at, lengths[t]};
            std::memcpy(row + c.slot, slot, sizeof slot);
            std::memcpy(row + at, textInMessage(message, c).data(), lengths[t]);
            at += lengths[t];
        }
        return row;
    }
    static short indicatorIn(const char *message, const Column &c)
    {
        short indicator;
        std::memcpy(&indicator, message + c.nullOffset, sizeof indicator);
        return indicator;
    }
    // A text column's value bytes as the fetch left them in message.
    static QByteArrayView textInMessage(const char *message, const Column &c)
    {
        return ibvalue::textBytes(c.kind == Column::Varying, message + c.messageOffset, c.size);
    }

    std::vector<Column> m_columns;
    std::vector<int> m_textColumns;
    int m_fixedSize = 0;
    size_t m_messageLength = 0;
    bool m_keepsMessage = false;
};

} // namespace ibrows
