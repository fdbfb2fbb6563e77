// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <memory>

/// The size of one read or write of a file: the book writer's and the vCard writer's
/// buffer, and the part of a file that the readers ask the system for at a time.
inline constexpr qsizetype kIoChunk = qsizetype(1) << 20;

/// Output through one buffer of kIoChunk bytes, handed on to a sink whenever it fills: the
/// one way the book and the cards are written. After the first failure nothing more is
/// handed on, and finish() returns the failure.
class BufferedWriter
{
public:
    /// Takes @p size bytes at @p data; returns 0 or the system's error number.
    using Sink = std::function<int(const char *data, qsizetype size)>;

    explicit BufferedWriter(Sink sink);
    BufferedWriter(const BufferedWriter &) = delete;
    BufferedWriter &operator=(const BufferedWriter &) = delete;

    /// A sink that writes to the descriptor @p fd (posixfile::writeAll).
    static Sink toFile(int fd);
    /// A sink that appends to @p bytes.
    static Sink toBytes(QByteArray &bytes);

    void put(char c)
    {
        if (m_used == kIoChunk)
            flush();
        m_buffer.get()[m_used++] = c;
    }
    void put(QByteArrayView bytes)
    {
        const qsizetype n = bytes.size();
        if (n <= 16 && kIoChunk - m_used >= n) {
            // A letter, an escape, a short text: a call to memcpy for it cost more than the
            // copy. Locals, so that the byte stores need not reload the members.
            char *const to = m_buffer.get() + m_used;
            const char *const from = bytes.data();
            for (qsizetype i = 0; i < n; ++i)
                to[i] = from[i];
            m_used += n;
            return;
        }
        putLong(bytes);
    }

    /// Room for @p n bytes in the buffer, to be written through the pointer and then told
    /// with wrote(); nullptr when @p n is more than the buffer holds.
    char *room(qsizetype n)
    {
        if (n > kIoChunk)
            return nullptr;
        if (kIoChunk - m_used < n)
            flush();
        return m_buffer.get() + m_used;
    }
    void wrote(qsizetype n) { m_used += n; }

    bool failed() const { return m_error != 0; }
    /// Hands on what is left; returns 0 or the first error.
    int finish();

private:
    void putLong(QByteArrayView bytes);
    void flush();

    Sink m_sink;
    std::unique_ptr<char[]> m_buffer;
    qsizetype m_used = 0;
    int m_error = 0;
};
