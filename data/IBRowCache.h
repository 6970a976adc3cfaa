#pragma once
// The row cache of an open dataset: the fetched rows packed into blocks of
// memory that never move, and the index that finds a row by fetch order.

#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace ibrows {

// The rows of one open, packed: per row the fixed-size columns at fixed
// offsets, a (offset, length) slot per text column, a null bitmap, then the
// text bytes. Blocks grow from small to 1 MB so tiny results stay tiny.
class Arena {
public:
    char *allocate(size_t size)
    {
        size = (size + 7) & ~size_t(7);
        if (size > m_left) {
            m_blockSize = std::min<size_t>(m_blockSize * 2, 1 << 20);
            const size_t block = std::max(m_blockSize, size);
            m_blocks.emplace_back(new char[block]);
            m_next = m_blocks.back().get();
            m_left = block;
        }
        char *p = m_next;
        m_next += size;
        m_left -= size;
        return p;
    }
    void clear()
    {
        m_blocks.clear();
        m_next = nullptr;
        m_left = 0;
        m_blockSize = 8 << 10;
    }

private:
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

} // namespace ibrows
