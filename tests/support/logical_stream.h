// A FilterProc prepared as the stream open leaves it for the block reader: input stream set,
// buffers allocated and working pointers loaded, and for compressed input the header's
// parameters stored. Nothing is positioned yet.
#pragma once

#include "memory_stream.h"
#include "test_proc.h"

#include <cstdint>
#include <vector>

namespace kelpa::test {

class LogicalStream {
public:
    LogicalStream(std::vector<uint8_t> bytes, bool compressed);
    ~LogicalStream();
    LogicalStream(const LogicalStream&) = delete;
    LogicalStream& operator=(const LogicalStream&) = delete;

    FilterProc* fp() const { return proc_.fp(); }
    MemoryStream& stream() { return stream_; }
    // Fills the decoder's tables and window with one byte value, as a heap might.
    void FillDecoderBlocks(uint8_t value);
    // The bytes of the last read, from the start of the block buffer.
    std::vector<uint8_t> Block(uint16_t count) const;
    // Reads to the end of the stream in reads of the given sizes, used in turn. Stops at
    // `failed` or at a read that delivers nothing.
    std::vector<uint8_t> ReadToEnd(const std::vector<uint16_t>& sizes);

private:
    MemoryStream stream_;
    TestProc proc_;
};

} // namespace kelpa::test
