/*
 * Deflates a part's text while it is written: text is appended to buffer(), pump() compresses it
 * once it holds 256 KB, and finish() compresses the rest with Z_FINISH and must come last. Each
 * compress updates the CRC-32 and plain size over the raw text, stores the output in strings of at
 * most 1 MB, and clears the buffer.
 */
#include "platform/workbook/SheetStream.h"

#include <zlib.h>

namespace talir::xlsx {

namespace {
constexpr std::size_t kBlock = 1024 * 1024;
}

struct SheetStream::Z {
    z_stream s{};
};

SheetStream::SheetStream(int level) : m_z(std::make_unique<Z>())
{
    // Raw deflate: the archive adds its own headers.
    m_ok = deflateInit2(&m_z->s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    m_text.reserve(kChunk + 64 * 1024);
    // crc32 with a null buffer returns zlib's initial CRC value.
    m_crc = std::uint32_t(crc32(0L, Z_NULL, 0));
}

SheetStream::~SheetStream()
{
    deflateEnd(&m_z->s);
}

void SheetStream::compress(bool last)
{
    if (!m_ok) {
        m_text.clear();
        return;
    }
    z_stream& s = m_z->s;
    m_crc = std::uint32_t(crc32(m_crc, reinterpret_cast<const Bytef*>(m_text.data()), uInt(m_text.size())));
    m_size += m_text.size();
    s.next_in = reinterpret_cast<Bytef*>(m_text.data());
    s.avail_in = uInt(m_text.size());
    unsigned char chunk[64 * 1024];
    for (;;) {
        s.next_out = chunk;
        s.avail_out = sizeof chunk;
        const int rc = deflate(&s, last ? Z_FINISH : Z_NO_FLUSH);
        if (rc == Z_STREAM_ERROR) {
            m_ok = false;
            break;
        }
        const std::size_t n = sizeof chunk - s.avail_out;
        if (m_out.empty() || m_out.back().size() + n > kBlock) {
            m_out.emplace_back();
            m_out.back().reserve(kBlock);
        }
        m_out.back().append(reinterpret_cast<const char*>(chunk), n);
        m_compressedSize += n;
        // Without finishing, deflate has taken all input once it leaves output room; when
        // finishing, the loop runs until the stream's end.
        if (last ? rc == Z_STREAM_END : s.avail_out != 0)
            break;
    }
    m_text.clear();
}

bool SheetStream::finish()
{
    compress(true);
    return m_ok;
}

} // namespace talir::xlsx
