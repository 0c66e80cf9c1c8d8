// Reading pax records as a stream. Each record states its own length, counted from its first
// digit to its newline. A record whose value is not what its key needs (an mtime that is no
// number) is passed over, and the others stand; a record whose framing is wrong (a length that
// is no number, no '=', a last byte that is no newline) leaves nothing after it that can be
// trusted to start where a record starts, so the rest of the block is passed over. Either way
// the values read so far are used and the damage is told, as the common readers do.
#include "tar/pax_records.h"

#include "platform/platform.h"
#include "tar/tar_block.h"
#include "tar/tar_header.h"

#include <cstring>

namespace kelpa {
namespace {

// More digits than any length a record can have within 64 bits.
constexpr uint32_t kMaxLengthDigits = 19;
// "k=\n": the least a record holds after its length and space.
constexpr uint64_t kShortestRecordTail = 3;
constexpr char kSparsePrefix[] = "GNU.sparse.";

enum class ValueKind { kText, kNumber, kSeconds, kSparseMap, kSparseOffset, kSparseLength };

struct PaxKeyRule {
    const char* key;
    PaxKey bit;
    ValueKind kind;
    PaxText PaxValues::*text;
    uint64_t PaxValues::*number;
    // Texts: the longest value kept. Numbers: the largest value taken. A value past it is passed
    // over as a malformed one is: nothing is allocated for it, and the header's field stands.
    uint64_t bound;
};

constexpr uint64_t kAnyNumber = ~uint64_t{0};

constexpr PaxKeyRule kKeyRules[] = {
    {"path", kPaxPath, ValueKind::kText, &PaxValues::path, nullptr, kMaxPaxPathLength},
    {"size", kPaxSize, ValueKind::kNumber, nullptr, &PaxValues::size, kMaxEntrySize},
    {"mtime", kPaxMtime, ValueKind::kSeconds, nullptr, &PaxValues::mtime, kAnyNumber},
    {"uid", kPaxUid, ValueKind::kNumber, nullptr, &PaxValues::uid, kAnyNumber},
    {"gid", kPaxGid, ValueKind::kNumber, nullptr, &PaxValues::gid, kAnyNumber},
    {"uname", kPaxUname, ValueKind::kText, &PaxValues::uname, nullptr, kMaxPaxOwnerLength},
    {"gname", kPaxGname, ValueKind::kText, &PaxValues::gname, nullptr, kMaxPaxOwnerLength},
    {"GNU.sparse.name", kPaxSparseName, ValueKind::kText, &PaxValues::sparseName, nullptr,
     kMaxPaxPathLength},
    {"GNU.sparse.realsize", kPaxSparseRealSize, ValueKind::kNumber, nullptr,
     &PaxValues::sparseRealSize, kMaxEntrySize},
    {"GNU.sparse.size", kPaxSparseSize, ValueKind::kNumber, nullptr, &PaxValues::sparseSize,
     kMaxEntrySize},
    {"GNU.sparse.major", kPaxSparseMajor, ValueKind::kNumber, nullptr, &PaxValues::sparseMajor,
     kAnyNumber},
    {"GNU.sparse.minor", kPaxSparseMinor, ValueKind::kNumber, nullptr, &PaxValues::sparseMinor,
     kAnyNumber},
    {"GNU.sparse.map", kPaxSparseMap, ValueKind::kSparseMap, nullptr, nullptr, 0},
    // The old sparse form repeats these two keys, one pair per segment, in order.
    {"GNU.sparse.offset", PaxKey{0}, ValueKind::kSparseOffset, nullptr, nullptr, 0},
    {"GNU.sparse.numbytes", PaxKey{0}, ValueKind::kSparseLength, nullptr, nullptr, 0},
};

constexpr int kRuleCount = static_cast<int>(sizeof kKeyRules / sizeof kKeyRules[0]);

int FindRule(const char* key, size_t length, bool global) {
    if (global && length >= sizeof kSparsePrefix - 1 &&
        std::memcmp(key, kSparsePrefix, sizeof kSparsePrefix - 1) == 0) {
        return -1; // a sparse map describes one file, never every file
    }
    for (int i = 0; i < kRuleCount; ++i) {
        if (std::strlen(kKeyRules[i].key) == length &&
            std::memcmp(key, kKeyRules[i].key, length) == 0) {
            return i;
        }
    }
    return -1;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Appends to a kept text, growing its storage by doubling; false when the heap refuses.
bool AppendText(PaxText* text, const char* data, size_t length) {
    const uint32_t needed = text->length + static_cast<uint32_t>(length) + 1;
    if (needed > text->capacity) {
        uint32_t capacity = text->capacity == 0 ? 64 : text->capacity;
        while (capacity < needed) {
            capacity *= 2;
        }
        void* grown = platform::HeapReallocate(text->text, capacity);
        if (grown == nullptr) {
            return false;
        }
        text->text = static_cast<char*>(grown);
        text->capacity = capacity;
    }
    std::memcpy(text->text + text->length, data, length);
    text->length += static_cast<uint32_t>(length);
    text->text[text->length] = '\0';
    return true;
}

void ReleaseText(PaxText* text) {
    if (text->text != nullptr) {
        platform::HeapRelease(text->text);
    }
    *text = PaxText{};
}

} // namespace

PaxRecordReader::PaxRecordReader(bool global, PaxValues* values, SparseMap* pairs)
    : global_(global), values_(values), pairs_(pairs) {}

void PaxRecordReader::Lose() {
    phase_ = Phase::kLost;
    values_->damaged = true;
}

bool PaxRecordReader::Take(const char* data, size_t length) {
    size_t at = 0;
    while (at < length) {
        if (phase_ == Phase::kLost || phase_ == Phase::kPadding) {
            return true;
        }
        if (phase_ == Phase::kValue) {
            // The value's bytes run to the one before the record's last.
            const uint64_t left = recordLength_ - 1 - consumed_;
            const size_t take = left < length - at ? static_cast<size_t>(left) : length - at;
            if (!TakeValue(data + at, take)) {
                return false;
            }
            consumed_ += take;
            at += take;
            if (at == length) {
                return true;
            }
            ++consumed_;
            if (data[at++] != '\n') {
                Lose();
                return true;
            }
            if (!EndRecord()) {
                return false;
            }
            continue;
        }
        ++consumed_;
        if (!TakeByte(data[at++])) {
            return false;
        }
    }
    return true;
}

// The length digits, the space and the key, byte by byte.
bool PaxRecordReader::TakeByte(char c) {
    if (phase_ == Phase::kLength) {
        if (digits_ < kMaxLengthDigits && AppendDecimalDigit(recordLength_, c)) {
            ++digits_;
        } else if (c == ' ' && digits_ > 0 && recordLength_ >= consumed_ + kShortestRecordTail) {
            phase_ = Phase::kKey;
        } else if (c == '\0' && digits_ == 0) {
            phase_ = Phase::kPadding; // some writers pad the last block's records with NULs
        } else {
            Lose();
        }
        return true;
    }
    // The key, up to its '='; the record must still have room for the newline after it.
    if (c == '=' && keyLength_ > 0 && consumed_ < recordLength_) {
        return StartValue();
    }
    if (c == '=' || c == '\n' || consumed_ >= recordLength_ - 1) {
        Lose();
        return true;
    }
    if (keyLength_ < sizeof key_) {
        key_[keyLength_] = c;
    } else {
        keyTooLong_ = true; // longer than every key of use
    }
    // A key is text: one holding a NUL is malformed, whatever its key would have been, as the
    // common readers report it. Its framing stands, so only this record is passed over.
    keyHoldsNul_ = keyHoldsNul_ || c == '\0';
    ++keyLength_;
    return true;
}

bool PaxRecordReader::StartValue() {
    phase_ = Phase::kValue;
    rule_ = keyTooLong_ || keyHoldsNul_ ? -1 : FindRule(key_, keyLength_, global_);
    number_ = 0;
    valueLength_ = 0;
    valueBad_ = false;
    negative_ = false;
    point_ = false;
    integerDigits_ = 0;
    numberEnded_ = false;
    if (rule_ < 0) {
        return true;
    }
    const PaxKeyRule& rule = kKeyRules[rule_];
    if (rule.kind == ValueKind::kText) {
        values_->pending.length = 0;
    } else if (rule.kind == ValueKind::kSparseMap) {
        mapReader_.Start(pairs_);
    }
    return true;
}

bool PaxRecordReader::TakeValue(const char* data, size_t length) {
    if (rule_ < 0 || length == 0) {
        return true;
    }
    const PaxKeyRule& rule = kKeyRules[rule_];
    if (rule.kind == ValueKind::kText) {
        if (valueBad_ || length > rule.bound - values_->pending.length) {
            valueBad_ = true; // past its bound: nothing more of it is kept
            return true;
        }
        return AppendText(&values_->pending, data, length);
    }
    if (rule.kind == ValueKind::kSparseMap) {
        valueLength_ += length > 0 ? 1 : 0;
        return mapReader_.Take(data, length);
    }
    // Numbers: decimal digits, no wrap. Seconds may carry a sign and a fraction (dropped), and
    // what follows their leading number is passed over: writers have put letters after the
    // fraction, and the common readers take the number before them.
    const bool seconds = rule.kind == ValueKind::kSeconds;
    for (size_t i = 0; i < length && !numberEnded_; ++i) {
        const char c = data[i];
        const bool first = valueLength_++ == 0;
        if (seconds && first && c == '-') {
            negative_ = true;
        } else if (seconds && c == '.' && !point_) {
            point_ = true;
        } else if (!IsDigit(c)) {
            numberEnded_ = seconds && integerDigits_ > 0;
            valueBad_ = valueBad_ || !numberEnded_;
        } else if (!point_) {
            valueBad_ = !AppendDecimalDigit(number_, c) || valueBad_;
            ++integerDigits_;
        }
    }
    return true;
}

// A record complete with its newline: its value is applied.
bool PaxRecordReader::EndRecord() {
    const int ruleIndex = rule_;
    phase_ = Phase::kLength;
    recordLength_ = 0;
    consumed_ = 0;
    digits_ = 0;
    keyLength_ = 0;
    keyTooLong_ = false;
    if (keyHoldsNul_) {
        keyHoldsNul_ = false;
        values_->damaged = true;
        rule_ = -1;
        return true;
    }
    rule_ = -1;
    if (ruleIndex < 0) {
        return true;
    }
    const PaxKeyRule& rule = kKeyRules[ruleIndex];
    const bool empty =
        rule.kind == ValueKind::kText ? values_->pending.length == 0 : valueLength_ == 0;
    switch (rule.kind) {
    case ValueKind::kSparseMap:
        if (!mapReader_.Finish()) {
            return false;
        }
        NoteUnusableMap();
        break;
    case ValueKind::kSparseOffset:
    case ValueKind::kSparseLength: {
        const bool isOffset = rule.kind == ValueKind::kSparseOffset;
        if (empty || valueBad_ || isOffset == offsetPending_) {
            pairs_->unusable = true; // the pairs no longer say which offset a length is for
            NoteUnusableMap();
            return true;
        }
        offsetPending_ = isOffset;
        pendingOffset_ = isOffset ? number_ : pendingOffset_;
        if (!isOffset && !AppendSparseSegment(pairs_, pendingOffset_, number_)) {
            return false;
        }
        NoteUnusableMap();
        return true;
    }
    case ValueKind::kNumber:
    case ValueKind::kSeconds:
        if (!empty && (valueBad_ || integerDigits_ == 0 || number_ > rule.bound)) {
            values_->damaged = true; // passed over: the header's field stands
            return true;
        }
        values_->*rule.number = negative_ ? 0 : number_;
        break;
    case ValueKind::kText: {
        if (valueBad_) {
            values_->damaged = true; // past its bound: passed over, the header's field stands
            return true;
        }
        // The complete value takes the place of the one before, whose storage waits for the next.
        PaxText& kept = values_->*rule.text;
        const PaxText taken = values_->pending;
        values_->pending = kept;
        kept = taken;
        break;
    }
    }
    if (empty) {
        values_->set &= ~static_cast<uint32_t>(rule.bit);
        values_->deleted |= rule.bit;
    } else {
        values_->set |= rule.bit;
        values_->deleted &= ~static_cast<uint32_t>(rule.bit);
    }
    return true;
}

void PaxRecordReader::NoteUnusableMap() {
    values_->damaged = values_->damaged || pairs_->unusable;
}

void PaxRecordReader::Finish() {
    if (phase_ == Phase::kKey || phase_ == Phase::kValue ||
        (phase_ == Phase::kLength && digits_ > 0)) {
        values_->damaged = true; // the block ends inside a record
    }
    if (offsetPending_) {
        pairs_->unusable = true; // an offset without its length
        NoteUnusableMap();
    }
}

Outcome ReadPaxRecords(uint64_t size, bool global, PaxValues* values, SparseMap* pairs,
                       FilterProc* fp) {
    if (!global) {
        ClearPaxValues(values);
    }
    PaxRecordReader reader(global, values, pairs);
    for (uint64_t at = 0; at < size; at += kTarBlockSize) {
        const uint8_t* read = ReadTarBlock(fp);
        if (read == nullptr) {
            return Outcome::kReadError;
        }
        const uint64_t left = size - at;
        const size_t take = left < kTarBlockSize ? static_cast<size_t>(left) : kTarBlockSize;
        if (!reader.Take(reinterpret_cast<const char*>(read), take)) {
            return Outcome::kReadError;
        }
    }
    reader.Finish();
    return Outcome::kOk;
}

bool CopyPaxValues(const PaxValues& from, PaxValues* to) {
    ClearPaxValues(to);
    for (const PaxKeyRule& rule : kKeyRules) {
        if (rule.text != nullptr && (from.set & rule.bit) != 0) {
            PaxText& text = to->*rule.text;
            text.length = 0;
            const PaxText& source = from.*rule.text;
            if (!AppendText(&text, source.text, source.length)) {
                ClearPaxValues(to);
                return false;
            }
        } else if (rule.number != nullptr) {
            to->*rule.number = from.*rule.number;
        }
    }
    to->set = from.set;
    to->deleted = from.deleted;
    to->damaged = from.damaged;
    return true;
}

void ClearPaxValues(PaxValues* values) {
    values->set = 0;
    values->deleted = 0;
    values->damaged = false;
}

void ReleasePaxValues(PaxValues* values) {
    ReleaseText(&values->path);
    ReleaseText(&values->uname);
    ReleaseText(&values->gname);
    ReleaseText(&values->sparseName);
    ReleaseText(&values->pending);
    *values = PaxValues{};
}

} // namespace kelpa
