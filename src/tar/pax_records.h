// pax extended header records: "<length> <key>=<value>\n", one after another, in the data of an
// 'x' header (for the next entry) or a 'g' header (for every later entry). They are read as a
// stream, one block at a time, and only the values this reader uses are kept, each within a
// bound of its own: a record block of any size costs no more memory than those values.
#pragma once

#include "interface/filter_proc.h"
#include "interface/outcome.h"
#include "tar/sparse_map.h"

#include <cstddef>
#include <cstdint>

namespace kelpa {

// The longest values kept. A longer one is passed over as a malformed value is (the header's
// field stands): nothing is allocated for what the record claims beyond the bound.
constexpr uint32_t kMaxPaxPathLength = uint32_t{1} << 20;
constexpr uint32_t kMaxPaxOwnerLength = 4096;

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

// A value's text, owned, NUL-terminated; its storage is kept from one block to the next.
struct PaxText {
    char* text;
    uint32_t length;
    uint32_t capacity;
};

struct PaxValues {
    uint32_t set;     // keys with a value
    uint32_t deleted; // keys given an empty value
    // A record was malformed and passed over (or, its framing lost, the rest of its block):
    // the values read are used, and the listing reports the damage.
    bool damaged;
    PaxText path;
    PaxText uname;
    PaxText gname;
    PaxText sparseName;
    PaxText pending; // the text value being read, until its record is complete
    uint64_t size;
    uint64_t mtime; // whole seconds, the fraction dropped; before 1970 counts as 1970
    uint64_t uid;
    uint64_t gid;
    uint64_t sparseRealSize;
    uint64_t sparseSize;
    uint64_t sparseMajor;
    uint64_t sparseMinor;
};

// Parses `length` bytes of records, as many pieces as come, into `values`. An entry's own records
// (global false) also carry its sparse map: form 0.1's map text and form 0.0's repeated offset
// and length pairs go to `pairs` in order (a map that cannot be read is left unusable, and the
// damage told); a global block's sparse keys are passed over. A 'g' block's values join those of
// the blocks before it: each holds until a later 'g' record gives its key again, and an empty
// value deletes the field until then.
class PaxRecordReader {
public:
    PaxRecordReader(bool global, PaxValues* values, SparseMap* pairs);
    // False only when the heap refuses: every fault of the records is passed over and told.
    bool Take(const char* data, size_t length);
    // After the last piece: a record or a sparse pair left unfinished is damage.
    void Finish();

private:
    enum class Phase { kLength, kKey, kValue, kPadding, kLost };
    bool TakeByte(char c);
    bool StartValue();
    bool TakeValue(const char* data, size_t length);
    bool EndRecord();
    void Lose();
    void NoteUnusableMap();

    bool global_;
    PaxValues* values_;
    SparseMap* pairs_;
    Phase phase_ = Phase::kLength;
    uint64_t recordLength_ = 0;
    uint64_t consumed_ = 0; // bytes of the record so far, from its first digit
    uint32_t digits_ = 0;
    char key_[24] = {};
    uint32_t keyLength_ = 0;
    bool keyTooLong_ = false;
    bool keyHoldsNul_ = false;
    int rule_ = -1; // the key's rule, -1 for a key of no use
    // The value as it arrives.
    uint64_t number_ = 0;
    uint32_t valueLength_ = 0;
    bool valueBad_ = false;
    bool negative_ = false;
    bool point_ = false;
    uint32_t integerDigits_ = 0;
    bool numberEnded_ = false; // a time's leading number is complete; the rest is passed over
    bool offsetPending_ = false;
    uint64_t pendingOffset_ = 0;
    SparseMapTextReader mapReader_;
};

// Reads `size` bytes of an 'x' (global false) or 'g' header's records, whole blocks, and parses
// them. kOk when read (values->damaged tells whether a record was passed over, pairs->unusable
// whether the sparse map can be used); kReadError when the read fails, the input ends, or the
// heap refuses.
Outcome ReadPaxRecords(uint64_t size, bool global, PaxValues* values, SparseMap* pairs,
                       FilterProc* fp);
// Makes `to` hold the values of `from`, each text copied into storage of its own. False, with
// `to` holding no value, when the heap refuses.
bool CopyPaxValues(const PaxValues& from, PaxValues* to);
// The values gone, their storage kept for the next block.
void ClearPaxValues(PaxValues* values);
void ReleasePaxValues(PaxValues* values);

} // namespace kelpa
