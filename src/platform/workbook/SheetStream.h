#pragma once

// A part's text compressed while it is being written: the writer appends to buffer() and calls
// pump(); the compressed bytes, their CRC and the plain size go into the archive as they are.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace talir::xlsx {

class SheetStream {
public:
    explicit SheetStream(int level);
    ~SheetStream();
    SheetStream(const SheetStream&) = delete;
    SheetStream& operator=(const SheetStream&) = delete;

    std::string& buffer() { return m_text; }
    // Compresses what the buffer holds once it is large enough.
    void pump()
    {
        if (m_text.size() >= kChunk)
            compress(false);
    }
    // Compresses the rest; false when the compressor failed.
    bool finish();

    // The compressed bytes in blocks of about a megabyte (no copy of the whole on growth).
    std::vector<std::string> takeCompressed() { return std::move(m_out); }
    std::uint64_t compressedSize() const { return m_compressedSize; }
    std::uint32_t crc() const { return m_crc; }
    std::uint64_t size() const { return m_size; }

private:
    static constexpr std::size_t kChunk = 256 * 1024;
    void compress(bool last);

    struct Z;
    std::unique_ptr<Z> m_z;
    std::string m_text;
    std::vector<std::string> m_out;
    std::uint64_t m_compressedSize = 0;
    std::uint32_t m_crc = 0;
    std::uint64_t m_size = 0;
    bool m_ok = true;
};

} // namespace talir::xlsx
