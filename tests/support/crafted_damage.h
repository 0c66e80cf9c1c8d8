// Compressed inputs made to cost the restart search the most, for its benchmark and its tests.
//
// FullTableRuns: fresh 9-bit streams (compress -b 9) of 2000 bytes each, none preceded by a
// CLEAR, each with an invalid code after the codes a fresh-stream check reads. The decoder fails
// in each; the reading at the table's widths that follows runs on a full table, where every code
// names an entry, and the bytes are chosen so that it meets no CLEAR anywhere: each search reads
// on to the end of the input before it goes forward to the next stream.
//
// LongChecks: a stream that fails near its start, then a fill of 0x10 bytes: at every offset the
// codes read as literals and entries within the table, none three times in a row, so a
// fresh-stream check reads all its codes before it fails (their entries repeat).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelpa::test {

std::vector<uint8_t> FullTableRuns(size_t size, uint32_t seed);
std::vector<uint8_t> LongChecks(size_t size);

} // namespace kelpa::test
