// pax extended header records: "<length> <key>=<value>\n", one after another, in the data of an
// 'x' header (for the next entry) or a 'g' header (for every later entry).
#pragma once

#include "interface/filter_proc.h"
#include "tar/sparse_map.h"

#include <cstddef>
#include <cstdint>

namespace kelpa {

// The largest record block read; a header announcing more is not used.
constexpr uint64_t kMaxPaxBlockSize = uint64_t{4} << 20;

// A value as it stands in the block, NUL-terminated there in place of its newline.
struct PaxText {
    const char* text;
    uint32_t length;
};

// One bit per key this reader uses.
enum PaxKey : uint32_t {
    kPaxPath = 1u << 0,
    kPaxSize = 1u << 1,
    kPaxMtime = 1u << 2,
    kPaxUid = 1u << 3,
    kPaxGid = 1u << 4,
    kPaxUname = 1u << 5,
    kPaxGname = 1u << 6,
    kPaxSparseName = 1u << 7,
    kPaxSparseRealSize = 1u << 8,
    kPaxSparseSize = 1u << 9,
    kPaxSparseMajor = 1u << 10,
    kPaxSparseMinor = 1u << 11,
    kPaxSparseMap = 1u << 12,
};

struct PaxValues {
    uint32_t set;     // keys with a value
    uint32_t deleted; // keys given an empty value: the header's own field stands again
    PaxText path;
    PaxText uname;
    PaxText gname;
    PaxText sparseName;
    PaxText sparseMap; // "offset,length,offset,length..."
    uint64_t size;
    uint64_t mtime; // whole seconds, the fraction dropped; before 1970 counts as 1970
    uint64_t uid;
    uint64_t gid;
    uint64_t sparseRealSize;
    uint64_t sparseSize;
    uint64_t sparseMajor;
    uint64_t sparseMinor;
};

struct PaxBlock {
    char* data; // owned; the records, then a NUL
    uint32_t capacity;
    PaxValues values;
};

// Parses `length` bytes of records in place. An entry's own records (global false) also carry
// the old sparse form's repeated offset and length pairs, appended to `pairs` in order. Returns
// 0, or 1 for a malformed record (or a refused growth of `pairs`), with `values` then unusable.
uint16_t ParsePaxRecords(char* data, size_t length, bool global, PaxValues* values,
                         SparseMap* pairs);
// Reads `size` bytes of an entry's own records (whole blocks) into the block, reusing its
// storage, and parses them. 1 when the read fails, the input ends, the size passes
// kMaxPaxBlockSize, the heap refuses or a record is malformed.
uint16_t ReadPaxBlock(uint64_t size, PaxBlock* block, SparseMap* pairs, FilterProc* fp);
// The same for a 'g' header's records, which join the global ones before them: each global value
// holds until a later 'g' record gives its key again (an empty value ends it).
uint16_t ReadGlobalPaxBlock(uint64_t size, PaxBlock* block, SparseMap* pairs, FilterProc* fp);
void ReleasePaxBlock(PaxBlock* block);

} // namespace kelpa
