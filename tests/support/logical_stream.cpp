/*
 * Prepares a FilterProc over a stream in memory and reads it through ReadBlock, copying each block
 * out of the shared buffer before the next read. The destructor clears the working pointers while
 * the proc still exists.
 */
#include "logical_stream.h"

#include "decode/block_reader.h"
#include "decode/lzw_workspace.h"
#include "decode/reader_buffers.h"
#include "listing/stream_buffers.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kelpa::test {

LogicalStream::LogicalStream(std::vector<uint8_t> bytes, bool compressed)
    : stream_(std::move(bytes)) {
    FilterProc* p = fp();
    p->reader.inStream = stream_.host();
    p->reader.compressed = compressed ? 1 : 0;
    EXPECT_EQ(AllocStreamBuffers(p), Outcome::kOk);
    LoadWorkingPointers(p);
    // A file too short to have the third header byte leaves compressFlags untouched.
    if (compressed && stream_.data.size() >= 3) {
        p->reader.compressFlags = stream_.data[2];
    }
}

LogicalStream::~LogicalStream() {
    ClearWorkingPointers(fp());
}

void LogicalStream::FillDecoderBlocks(uint8_t value) {
    std::memset(fp()->reader.lzwWorkspace, value, kLzwWorkspaceDataSize);
}

std::vector<uint8_t> LogicalStream::Block(uint16_t count) const {
    return std::vector<uint8_t>(fp()->reader.block, fp()->reader.block + count);
}

// Needs at least one size, as turns are taken modulo their number. Bytes delivered by a read that
// sets `failed` are dropped.
std::vector<uint8_t> LogicalStream::ReadToEnd(const std::vector<uint16_t>& sizes) {
    std::vector<uint8_t> out;
    for (size_t turn = 0;; ++turn) {
        uint16_t got = ReadBlock(sizes[turn % sizes.size()], fp());
        if (fp()->reader.failed != 0 || got == 0) {
            return out;
        }
        std::vector<uint8_t> bytes = Block(got);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
}

} // namespace kelpa::test
