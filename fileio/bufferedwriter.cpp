// SPDX-License-Identifier: GPL-3.0-or-later
#include "fileio/bufferedwriter.h"

#include "fileio/posixfile.h"

#include <algorithm>
#include <cstring>
#include <utility>

// Gathers bytes in one buffer of kIoChunk and hands them to a sink that returns 0 or an error. The
// first error stays in m_error and stops further sink calls, so finish() comes last, to push out
// the rest and report it.
BufferedWriter::BufferedWriter(Sink sink) : m_sink(std::move(sink)), m_buffer(new char[kIoChunk]) {}

BufferedWriter::Sink BufferedWriter::toFile(int fd)
{
    return [fd](const char *data, qsizetype size) { return posixfile::writeAll(fd, data, size); };
}

BufferedWriter::Sink BufferedWriter::toBytes(QByteArray &bytes)
{
    // Holds a reference: the array must outlive the writer.
    return [&bytes](const char *data, qsizetype size) {
        bytes.append(data, size);
        return 0;
    };
}

void BufferedWriter::putLong(QByteArrayView bytes)
{
    if (bytes.size() >= kIoChunk && m_error == 0) {
        // Longer than the buffer: what is buffered, then the bytes themselves, without a copy.
        flush();
        // Checked again because the flush may just have failed.
        if (m_error == 0)
            m_error = m_sink(bytes.data(), bytes.size());
        return;
    }
    for (qsizetype done = 0; done < bytes.size();) {
        if (m_used == kIoChunk)
            flush();
        const qsizetype n = std::min(kIoChunk - m_used, bytes.size() - done);
        std::memcpy(m_buffer.get() + m_used, bytes.data() + done, static_cast<size_t>(n));
        m_used += n;
        done += n;
    }
}

void BufferedWriter::flush()
{
    if (m_used > 0 && m_error == 0)
        m_error = m_sink(m_buffer.get(), m_used);
    // Emptied even after an error; otherwise putLong's loop would find no room and never end.
    m_used = 0;
}

int BufferedWriter::finish()
{
    flush();
    return m_error;
}
