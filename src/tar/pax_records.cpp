// Reading pax records. Each record states its own length, counted from its first digit to its
// newline; a record that disagrees with the bytes it covers is malformed, and so is the whole
// block: nothing past it can be trusted to start where a record starts.
#include "tar/pax_records.h"

#include "platform/platform.h"
#include "tar/tar_block.h"
#include "tar/tar_header.h"

#include <cstring>

namespace kelpa {
namespace {

// "<digits> k=\n": the shortest record that can carry a key.
constexpr size_t kShortestRecordTail = 4;
// More length digits than any block this reader accepts could need.
constexpr size_t kMaxLengthDigits = 10;
constexpr char kSparsePrefix[] = "GNU.sparse.";

enum class ValueKind { kText, kNumber, kSeconds };

struct PaxKeyRule {
    const char* key;
    PaxKey bit;
    ValueKind kind;
    PaxText PaxValues::*text;
    uint64_t PaxValues::*number;
};

constexpr PaxKeyRule kKeyRules[] = {
    {"path", kPaxPath, ValueKind::kText, &PaxValues::path, nullptr},
    {"size", kPaxSize, ValueKind::kNumber, nullptr, &PaxValues::size},
    {"mtime", kPaxMtime, ValueKind::kSeconds, nullptr, &PaxValues::mtime},
    {"uid", kPaxUid, ValueKind::kNumber, nullptr, &PaxValues::uid},
    {"gid", kPaxGid, ValueKind::kNumber, nullptr, &PaxValues::gid},
    {"uname", kPaxUname, ValueKind::kText, &PaxValues::uname, nullptr},
    {"gname", kPaxGname, ValueKind::kText, &PaxValues::gname, nullptr},
    {"GNU.sparse.name", kPaxSparseName, ValueKind::kText, &PaxValues::sparseName, nullptr},
    {"GNU.sparse.realsize", kPaxSparseRealSize, ValueKind::kNumber, nullptr,
     &PaxValues::sparseRealSize},
    {"GNU.sparse.size", kPaxSparseSize, ValueKind::kNumber, nullptr, &PaxValues::sparseSize},
    {"GNU.sparse.major", kPaxSparseMajor, ValueKind::kNumber, nullptr, &PaxValues::sparseMajor},
    {"GNU.sparse.minor", kPaxSparseMinor, ValueKind::kNumber, nullptr, &PaxValues::sparseMinor},
    {"GNU.sparse.map", kPaxSparseMap, ValueKind::kText, &PaxValues::sparseMap, nullptr},
};

// The old sparse form repeats these two keys, one pair per segment, in order.
constexpr char kSparseOffsetKey[] = "GNU.sparse.offset";
constexpr char kSparseLengthKey[] = "GNU.sparse.numbytes";

bool KeyIs(const char* key, size_t keyLength, const char* name) {
    return std::strlen(name) == keyLength && std::memcmp(key, name, keyLength) == 0;
}

// Decimal digits only, at least one, no wrap.
bool ParseDecimal(const char* text, size_t length, uint64_t* value) {
    if (length == 0) {
        return false;
    }
    uint64_t result = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return false;
        }
        const auto digit = static_cast<uint64_t>(c - '0');
        if (result > (~uint64_t{0} - digit) / 10) {
            return false;
        }
        result = result * 10 + digit;
    }
    *value = result;
    return true;
}

// Seconds with an optional sign and fraction; the fraction is dropped, and a time before 1970
// counts as 1970 (the listing shows nothing earlier than 1980 anyway).
bool ParseSeconds(const char* text, size_t length, uint64_t* value) {
    const bool negative = length > 0 && text[0] == '-';
    const size_t start = negative ? 1 : 0;
    size_t end = start;
    while (end < length && text[end] != '.') {
        ++end;
    }
    for (size_t i = end + 1; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    if (!ParseDecimal(text + start, end - start, value)) {
        return false;
    }
    if (negative) {
        *value = 0;
    }
    return true;
}

bool ApplyRule(const PaxKeyRule& rule, const char* value, size_t length, PaxValues* values) {
    if (length == 0) {
        values->set &= ~static_cast<uint32_t>(rule.bit);
        values->deleted |= rule.bit;
        return true;
    }
    if (rule.kind == ValueKind::kText) {
        values->*rule.text = PaxText{value, static_cast<uint32_t>(length)};
    } else {
        const bool parsed = rule.kind == ValueKind::kSeconds
                                ? ParseSeconds(value, length, &(values->*rule.number))
                                : ParseDecimal(value, length, &(values->*rule.number));
        if (!parsed) {
            return false;
        }
    }
    values->set |= rule.bit;
    values->deleted &= ~static_cast<uint32_t>(rule.bit);
    return true;
}

// The pairs of the old sparse form: an offset opens a segment, the length that follows closes it.
struct PairState {
    bool offsetPending;
    uint64_t offset;
};

bool ApplySparsePair(const char* key, size_t keyLength, const char* value, size_t length,
                     PairState* state, SparseMap* pairs) {
    uint64_t number = 0;
    if (!ParseDecimal(value, length, &number)) {
        return false;
    }
    if (KeyIs(key, keyLength, kSparseOffsetKey)) {
        if (state->offsetPending) {
            return false;
        }
        *state = PairState{true, number};
        return true;
    }
    if (!state->offsetPending) {
        return false;
    }
    state->offsetPending = false;
    return AppendSparseSegment(pairs, state->offset, number);
}

bool ApplyRecord(const char* key, size_t keyLength, const char* value, size_t length, bool global,
                 PaxValues* values, PairState* pairState, SparseMap* pairs) {
    const bool sparseKey = keyLength >= sizeof kSparsePrefix - 1 &&
                           std::memcmp(key, kSparsePrefix, sizeof kSparsePrefix - 1) == 0;
    if (sparseKey && global) {
        return true; // a sparse map describes one file, never every file
    }
    if (KeyIs(key, keyLength, kSparseOffsetKey) || KeyIs(key, keyLength, kSparseLengthKey)) {
        return ApplySparsePair(key, keyLength, value, length, pairState, pairs);
    }
    for (const PaxKeyRule& rule : kKeyRules) {
        if (KeyIs(key, keyLength, rule.key)) {
            return ApplyRule(rule, value, length, values);
        }
    }
    return true; // keys this reader has no use for
}

// One record at data[0..available): its length, or 0 when it is malformed. Its newline becomes
// the value's terminating NUL.
size_t ParseRecord(char* data, size_t available, bool global, PaxValues* values,
                   PairState* pairState, SparseMap* pairs) {
    size_t digits = 0;
    while (digits < available && digits <= kMaxLengthDigits && data[digits] >= '0' &&
           data[digits] <= '9') {
        ++digits;
    }
    uint64_t length = 0;
    if (digits == 0 || digits > kMaxLengthDigits || digits >= available || data[digits] != ' ' ||
        !ParseDecimal(data, digits, &length) || length < digits + kShortestRecordTail ||
        length > available || data[length - 1] != '\n') {
        return 0;
    }
    char* key = data + digits + 1;
    char* end = data + length - 1;
    char* equals = static_cast<char*>(std::memchr(key, '=', static_cast<size_t>(end - key)));
    if (equals == nullptr || equals == key) {
        return 0;
    }
    *end = '\0';
    const char* value = equals + 1;
    if (!ApplyRecord(key, static_cast<size_t>(equals - key), value,
                     static_cast<size_t>(end - value), global, values, pairState, pairs)) {
        return 0;
    }
    return static_cast<size_t>(length);
}

} // namespace

uint16_t ParsePaxRecords(char* data, size_t length, bool global, PaxValues* values,
                         SparseMap* pairs) {
    *values = PaxValues{};
    PairState pairState{false, 0};
    size_t at = 0;
    // Some writers pad the last block's records with NULs inside the stated size.
    while (at < length && data[at] != '\0') {
        const size_t used = ParseRecord(data + at, length - at, global, values, &pairState, pairs);
        if (used == 0) {
            return 1;
        }
        at += used;
    }
    return pairState.offsetPending ? 1 : 0;
}

namespace {

// Reads `size` bytes of records (whole blocks) into the block, with room for `spare` more bytes
// after them and their NUL, and parses them.
uint16_t ReadRecords(uint64_t size, size_t spare, bool global, PaxBlock* block, SparseMap* pairs,
                     FilterProc* fp) {
    block->values = PaxValues{};
    if (size > kMaxPaxBlockSize) {
        return 1;
    }
    const auto length = static_cast<size_t>(size);
    if (block->capacity < length + 1 + spare) {
        void* grown = platform::HeapReallocate(block->data, length + 1 + spare);
        if (grown == nullptr) {
            return 1;
        }
        block->data = static_cast<char*>(grown);
        block->capacity = static_cast<uint32_t>(length + 1 + spare);
    }
    for (size_t at = 0; at < length; at += kTarBlockSize) {
        const uint8_t* read = ReadTarBlock(fp);
        if (read == nullptr) {
            return 1;
        }
        const size_t take = length - at < kTarBlockSize ? length - at : kTarBlockSize;
        std::memcpy(block->data + at, read, take);
    }
    block->data[length] = '\0';
    return ParsePaxRecords(block->data, length, global, &block->values, pairs);
}

// Bytes the earlier block's texts take, each with its NUL.
size_t TextBytes(const PaxValues& values) {
    size_t bytes = 0;
    for (const PaxKeyRule& rule : kKeyRules) {
        if (rule.text != nullptr && (values.set & rule.bit) != 0) {
            bytes += (values.*rule.text).length + 1;
        }
    }
    return bytes;
}

// Every value of `older` whose key `newer` neither gives nor empties goes on holding; its text
// is copied to `tail`, which has room for all of them.
void CarryOver(const PaxValues& older, PaxValues* newer, char* tail) {
    for (const PaxKeyRule& rule : kKeyRules) {
        if ((older.set & rule.bit) == 0 || ((newer->set | newer->deleted) & rule.bit) != 0) {
            continue;
        }
        if (rule.text != nullptr) {
            const PaxText& text = older.*rule.text;
            std::memcpy(tail, text.text, text.length + 1);
            newer->*rule.text = PaxText{tail, text.length};
            tail += text.length + 1;
        } else {
            newer->*rule.number = older.*rule.number;
        }
        newer->set |= rule.bit;
    }
}

} // namespace

uint16_t ReadPaxBlock(uint64_t size, PaxBlock* block, SparseMap* pairs, FilterProc* fp) {
    return ReadRecords(size, 0, false, block, pairs, fp);
}

uint16_t ReadGlobalPaxBlock(uint64_t size, PaxBlock* block, SparseMap* pairs, FilterProc* fp) {
    PaxBlock fresh{};
    const size_t spare = TextBytes(block->values);
    const uint16_t status = ReadRecords(size, spare, true, &fresh, pairs, fp);
    if (status != 0) {
        ReleasePaxBlock(&fresh);
        return status;
    }
    CarryOver(block->values, &fresh.values, fresh.data + size + 1);
    ReleasePaxBlock(block);
    *block = fresh;
    return 0;
}

void ReleasePaxBlock(PaxBlock* block) {
    if (block->data != nullptr) {
        platform::HeapRelease(block->data);
    }
    *block = PaxBlock{};
}

} // namespace kelpa
