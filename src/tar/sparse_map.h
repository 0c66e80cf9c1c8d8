// Sparse files: the map of data segments (offset and length in the file) whose bytes the archive
// stores one after another; everything between them is a hole that reads as zeros.
#pragma once

#include "interface/filter_proc.h"
#include "interface/outcome.h"

#include <cstddef>
#include <cstdint>

namespace kelpa {

// The most segments one entry's map may have (16 bytes each).
constexpr uint32_t kMaxSparseSegments = uint32_t{1} << 18;

struct SparseSegment {
    uint64_t offset;
    uint64_t length;
};

struct SparseMap {
    SparseSegment* segments; // owned
    uint32_t count;
    uint32_t capacity;
    // The map as written cannot place the data (malformed, past its bound, out of order, past
    // the size): the entry is listed, and cannot be rebuilt.
    bool unusable;
};

// A map past kMaxSparseSegments takes no more segments and is unusable. False only when the heap
// refuses.
bool AppendSparseSegment(SparseMap* map, uint64_t offset, uint64_t length);
// No segments, usable: the start of an entry's map. The storage is kept.
void ClearSparseMap(SparseMap* map);
void ReleaseSparseMap(SparseMap* map);
// The largest file a sparse map may describe: no file system's file is larger.
constexpr uint64_t kMaxSparseFileSize = (uint64_t{1} << 63) - 1;

// Segments in increasing order, none overlapping, all inside the file, holding no more bytes
// than the archive stores, none reaching past kMaxSparseFileSize. Empty segments are passed over
// wherever they stand, and whatever of the file lies past the last segment is a hole: writers
// end the map of a file that ends in a hole at its last data segment as often as with an empty
// segment at the size.
bool SparseMapFits(const SparseMap& map, uint64_t realSize, uint64_t storedSize);

// The map of an old GNU 'S' header: up to four segments in the header, more in extension blocks
// that follow it while its "extended" flag is set, every one of them read so that the stream
// stands at the data. The header must be copied out first: the extension blocks are read into
// the block buffer. kOk (an invalid number or too many segments leave the map unusable), or
// kReadError (read failure, end of input, the heap refused).
Outcome ReadOldGnuSparseMap(const uint8_t* header, SparseMap* map, FilterProc* fp);
// The map of pax form 0.1 as its text arrives in pieces: decimal numbers separated by commas, in
// pairs. Clears the map when started.
class SparseMapTextReader {
public:
    void Start(SparseMap* map);
    // A byte that is neither a digit nor a comma, a number that wraps or an empty number leaves
    // the map unusable and the rest of the text unread. False only when the heap refuses.
    bool Take(const char* text, size_t length);
    // A text that ends inside a pair leaves the map unusable (an empty text is an empty map).
    // False only when the heap refuses.
    bool Finish();

private:
    SparseMap* map_ = nullptr;
    uint64_t value_ = 0;
    uint64_t offset_ = 0;
    uint32_t digits_ = 0;
    bool haveOffset_ = false;
    bool any_ = false;
};
// The map of pax form 1.0 at the start of the entry's data: a count, then the pairs, each number
// on its own line, padded to whole blocks. Reads no more than storedSize bytes and takes the
// blocks read off it, so that the rest of the data is passed over by storedSize whatever the map
// held. kOk (a malformed map, or one that claims more than the entry stores, is unusable), or
// kReadError (read failure, end of input, the heap refused).
Outcome ReadSparseMapBlocks(uint64_t* storedSize, SparseMap* map, FilterProc* fp);

} // namespace kelpa
