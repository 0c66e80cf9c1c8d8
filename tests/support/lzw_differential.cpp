/*
 * Drives the shipped decoder and ReferenceLzw through the same steps over the same compressed
 * bytes and stops at the first difference. CompareWithReference seeks both to the first code, then
 * hands each step to a Pair, which applies it to both sides and compares what they deliver.
 * SameState then compares the reader fields and checks the shipped decoder's own rules. Positions
 * on which both agree are remembered and serve as targets for later seeks.
 */
#include "lzw_differential.h"

#include "decode/block_reader.h"
#include "decode/lzw_workspace.h"
#include "decode/reader_buffers.h"
#include "logical_stream.h"
#include "memory_stream.h"
#include "reference_lzw.h"

#include <cstring>
#include <deque>
#include <memory>
#include <string>

namespace kelpa::test {
namespace {

// Also the smallest file size accepted: the codes start right after the three header bytes.
constexpr uint32_t kCodeStart = 3;
// How many of the table's entries the rules' check reads after each step.
constexpr uint32_t kEntriesPerStep = 16;

struct Seen {
    uint32_t restart;
    uint32_t logical;
};

// Each decoder reads through a stream object of its own, so one's reads never move the other's
// position. Both streams are configured alike, which makes short reads and failing tells strike
// both sides.
class Pair {
public:
    Pair(const std::vector<uint8_t>& file, const DifferentialInput& input)
        : input_(input), shipped_(file, true) {
        Configure(shipped_.stream());
        referenceStreams_.emplace_back(std::make_unique<MemoryStream>(file));
        Configure(*referenceStreams_.back());
        reference_ = std::make_unique<ReferenceLzw>(referenceStreams_.back()->host(),
                                                    file.size() > 2 ? file[2] : 0);
        // A negative heapFill leaves the memory as allocated. The fill comes before the settings
        // below, so it cannot undo them.
        if (input.heapFill >= 0 && fp()->reader.lzwWorkspace != nullptr) {
            shipped_.FillDecoderBlocks(static_cast<uint8_t>(input.heapFill));
        }
        if (input.shortStringBytes != 0 && fp()->reader.lzwWorkspace != nullptr) {
            auto* ws = static_cast<LzwWorkspace*>(fp()->reader.lzwWorkspace);
            ws->state.formTrialCodes = input.keepTrialCodes;
            ws->state.formShortBytes = input.shortStringBytes;
        }
    }

    // Returns false at the first difference, which ends the comparison. The steps that only change
    // the call or the stream compare nothing themselves; an effect they have shows in the next
    // read, seek or pass-over.
    bool Run(const DecoderStep& step, size_t index, DifferentialResult* result) {
        index_ = index;
        result_ = result;
        switch (step.kind) {
        case DecoderStep::kRead:
            return Read(step.size);
        case DecoderStep::kSeek:
            return Seek(step);
        case DecoderStep::kBack:
            return Back(step);
        case DecoderStep::kPassOver:
            return PassOver(step);
        case DecoderStep::kNewCall:
            NewCall();
            return true;
        case DecoderStep::kMoveHost:
            // The reference reads exactly what it needs, so its stream stands where it must:
            // the shipped decoder has to behave as if its own had not been moved.
            shipped().position = step.pick;
            NewCall();
            return true;
        case DecoderStep::kSwapStream:
            // The swap has to come first, because NewCall hands over whichever stream
            // shippedStream_ points to by then.
            SwapStreams();
            NewCall();
            return true;
        }
        return true;
    }

private:
    void Configure(MemoryStream& s) const {
        s.maxReadSize = input_.maxReadSize;
        s.failTells = input_.failTells;
    }

    MemoryStream& shipped() { return *shippedStream_; }

    FilterProc* fp() { return shipped_.fp(); }

    // Imitates the gap between two host calls. `failed` is cleared on both sides, so an earlier
    // failure does not make them differ afterwards.
    void NewCall() {
        ClearWorkingPointers(fp());
        fp()->reader.failed = 0;
        reference_->failed = 0;
        TakeInputStream(shipped().host(), fp());
    }

    void SwapStreams() {
        // A new object over the same bytes, standing anywhere (here: at the start).
        auto next = std::make_unique<MemoryStream>(shipped().data);
        Configure(*next);
        // The replaced stream stays in its container, so a pointer still held to it refers to a
        // live object.
        shippedStreams_.push_back(std::move(next));
        shippedStream_ = shippedStreams_.back().get();

        auto refNext = std::make_unique<MemoryStream>(referenceStreams_.back()->data);
        Configure(*refNext);
        // The reference goes on from where its stream stands, so the new object takes over the
        // position; the shipped decoder has to find its place by itself.
        refNext->position = referenceStreams_.back()->position;
        reference_->SetStream(refNext->host());
        referenceStreams_.push_back(std::move(refNext));
    }

    // Always returns false, so a check can report and leave in one statement. Step 0 is the
    // opening seek, and step n is steps[n - 1].
    bool Differ(const std::string& what) {
        result_->same = false;
        result_->difference = "step " + std::to_string(index_) + ": " + what;
        return false;
    }

    // Whether the len bytes that byteAt gives are the string of the fixed entry `code`, read
    // from its chain backwards.
    template <class ByteAt>
    static bool IsStringOf(const LzwWorkspace* ws, uint32_t code, uint32_t len, ByteAt byteAt) {
        const uint32_t firstFree = ws->state.hot.firstFree;
        // The suffix of an entry is the last byte of its string, and its prefix leads to the
        // string without that byte. A code below firstFree must turn up exactly at i == 0: for a
        // length of 3, the codes at i = 2 and i = 1 must be table entries and the one at i = 0
        // must not. A chain shorter or longer than the stored length therefore fails too.
        for (uint32_t i = len; i-- > 0;) {
            if (byteAt(i) != ws->suffix[code] || (i == 0) != (code < firstFree)) {
                return false;
            }
            code = ws->entries[code].prefix;
        }
        return true;
    }

    // The rules the shipped decoder's state keeps (decode/lzw_workspace.h), where they can be seen
    // from outside: the output positions (rules 1 and 5), and for the table's fixed entries the
    // bytes at their last positions (rule 3) or kept in them (rule 6). The entries are checked
    // in turns, a few per step.
    bool RulesKept() {
        const auto* ws = static_cast<const LzwWorkspace*>(fp()->reader.lzwWorkspace);
        if (ws == nullptr || ws->state.stream == nullptr) {
            return true; // no reset yet
        }
        const LzwState& st = ws->state;
        const uint32_t writePos = st.hot.writePos;
        // The difference is unsigned, so a readPos ahead of writePos fails here as well, as a huge
        // count.
        if (writePos - st.readPos > kLzwWindowSize - kLzwCopyOverrun) {
            return Differ("decoder: " + std::to_string(writePos - st.readPos) +
                          " bytes wait to be delivered");
        }
        // One unsigned comparison tests both ends. With writtenFrom 100 and writePos 150, a
        // readPos of 160 gives 60 > 50, and a readPos of 90 wraps to 4294967286, also more than
        // 50.
        if (st.readPos - st.writtenFrom > writePos - st.writtenFrom) {
            return Differ("decoder: readPos outside [writtenFrom, writePos]");
        }
        const uint32_t firstFree = st.hot.firstFree;
        const uint32_t count = st.hot.freeEnt > firstFree ? st.hot.freeEnt - firstFree : 0;
        for (uint32_t n = 0; n < count && n < kEntriesPerStep; ++n) {
            // With firstFree 257, 10 entries and entryTurn_ 16, n = 0 reads entry 263 and n = 9
            // reads entry 262, each entry once. A count of 0 never gets here, so the modulo cannot
            // divide by zero.
            const uint32_t e = firstFree + (entryTurn_ + n) % count;
            const LzwEntry entry = ws->entries[e];
            const uint32_t len = entry.length;
            // The mark sits in the length field, so it has to be ruled out before len is used as a
            // length.
            if (len == kLzwUnstable) {
                continue;
            }
            // True for lengths from 1 to inlineLength. A length of 0 wraps to 4294967295 and so
            // does not count as kept.
            const bool kept = len - 1u < st.inlineLength;
            if (kept) {
                if (!IsStringOf(ws, e, len, [&](uint32_t i) {
                        // For a kept entry lastPos holds the string itself instead of a position,
                        // first byte lowest: "abc" is 0x636261, so i = 0 gives 0x61 and i = 2
                        // gives 0x63.
                        return static_cast<uint8_t>(entry.lastPos >> (8 * i));
                    })) {
                    return Differ("decoder: the bytes kept in entry " + std::to_string(e) +
                                  " are not its string");
                }
            } else if (writePos - entry.lastPos + len + kLzwCopyOverrun <= kLzwWindowSize &&
                       !IsStringOf(ws, e, len, [&](uint32_t i) {
                           // Reached only while the distance from lastPos to writePos, plus the
                           // length and the copy overrun, fits in the window. An older string may
                           // have been overwritten by now, so it is not checked.
                           return ws->window[(entry.lastPos + i) & kLzwWindowMask];
                       })) {
                return Differ("decoder: the bytes at the last position of entry " +
                              std::to_string(e) + " are not its string");
            }
        }
        // The next step goes on where this one stopped. With a steady 40 entries, the third step
        // reads the last 8 and then the first 8 again.
        entryTurn_ += kEntriesPerStep;
        return true;
    }

    // The decoder's own rules are checked first, so a damaged state is reported as such and not by
    // a field that went wrong because of it.
    bool SameState() {
        if (!RulesKept()) {
            return false;
        }
        const FilterProc* p = fp();
        auto number = [](uint64_t v) { return std::to_string(v); };
        if (p->reader.restartOffset != reference_->restartOffset) {
            return Differ("restartOffset " + number(p->reader.restartOffset) + " against " +
                          number(reference_->restartOffset));
        }
        if (p->reader.logicalOffset != reference_->logicalOffset) {
            return Differ("logicalOffset " + number(p->reader.logicalOffset) + " against " +
                          number(reference_->logicalOffset));
        }
        // Only zero against nonzero counts here and for `failed`; the two sides may use different
        // nonzero values.
        if ((p->reader.atEnd != 0) != (reference_->atEnd != 0)) {
            return Differ("atEnd " + number(p->reader.atEnd) + " against " +
                          number(reference_->atEnd));
        }
        if ((p->reader.failed != 0) != (reference_->failed != 0)) {
            return Differ("failed " + number(p->reader.failed) + " against " +
                          number(reference_->failed));
        }
        if (p->reader.blockSize != reference_->blockSize) {
            return Differ("blockSize");
        }
        // Reached only when both sides agree, even if both have failed. A position equal to the
        // last one is not added again, so reads at the end of the input do not crowd the list.
        if (positions_.empty() || positions_.back().restart != p->reader.restartOffset ||
            positions_.back().logical != p->reader.logicalOffset) {
            positions_.push_back({static_cast<uint32_t>(p->reader.restartOffset),
                                  static_cast<uint32_t>(p->reader.logicalOffset)});
        }
        return true;
    }

    bool Read(uint16_t size) {
        if (input_.sweepEveryRead && fp()->reader.lzwWorkspace != nullptr) {
            // As long ago as a mark can be: the check runs at the end of the next decoding.
            auto* ws = static_cast<LzwWorkspace*>(fp()->reader.lzwWorkspace);
            // Half the 32-bit range, so writePos - sweepMark is 0x80000000 whatever writePos is:
            // 0x1000 gives a mark of 0x80001000.
            ws->state.sweepMark = ws->state.hot.writePos + 0x80000000u;
        }
        const uint16_t got = ReadBlock(size, fp());
        const uint16_t expected = reference_->ReadBlock(size);
        if (got != expected) {
            return Differ("read of " + std::to_string(size) + " delivered " + std::to_string(got) +
                          " against " + std::to_string(expected));
        }
        // The counts are equal by now, so `got` bytes were delivered in both blocks.
        if (std::memcmp(fp()->reader.block, reference_->block(), got) != 0) {
            return Differ("bytes of a read of " + std::to_string(size));
        }
        result_->bytes += got;
        return SameState();
    }

    // Block reads that deliver nowhere, as a listing passes over an entry's data: a read short
    // of its count before the end of the input is a failure.
    bool PassOver(const DecoderStep& step) {
        const uint64_t passed = PassOverDecoded(step.delta, fp());
        // The block size shapes only the reference's reads; the shipped decoder is given just the
        // total. For 1200 bytes in blocks of 512 the reference is asked for 512, 512 and 176.
        const uint16_t block = step.size == 0 ? 512 : step.size;
        uint64_t expected = 0;
        while (expected < step.delta) {
            const uint64_t left = step.delta - expected;
            const uint16_t asked = left < block ? static_cast<uint16_t>(left) : block;
            const uint16_t got = reference_->ReadBlock(asked);
            // Added before `failed` is looked at, so the bytes that a failing read still delivered
            // are expected of the shipped side too.
            expected += got;
            if (reference_->failed != 0) {
                break;
            }
            if (got < asked) {
                if (reference_->atEnd == 0) {
                    // Set by hand, so that SameState expects the shipped decoder to have failed as
                    // well.
                    reference_->failed = 1;
                }
                break;
            }
        }
        if (passed != expected) {
            return Differ("pass over " + std::to_string(step.delta) + " bytes passed " +
                          std::to_string(passed) + " against " + std::to_string(expected));
        }
        result_->bytes += passed;
        return SameState();
    }

    // The pick is taken modulo the list, so any value names a position: 7 among 5 positions means
    // index 2. With none recorded yet the target is the first code, which is how the opening seek
    // works. The delta then moves the logical offset forward, possibly past the end, where both
    // sides must still answer alike.
    bool Seek(const DecoderStep& step) {
        Seen target{kCodeStart, 0};
        if (!positions_.empty()) {
            target = positions_[step.pick % positions_.size()];
        }
        target.logical += step.delta;
        return SeekTo(target, step.size);
    }

    // Keeps the current restart offset and lowers only the logical one, stopping at 0: from 1000,
    // a delta of 300 leads to 700 and one of 1000 or more to 0.
    bool Back(const DecoderStep& step) {
        const FilterProc* p = fp();
        const uint32_t logical = static_cast<uint32_t>(p->reader.logicalOffset);
        return SeekTo({static_cast<uint32_t>(p->reader.restartOffset),
                       step.delta < logical ? logical - step.delta : 0},
                      step.size);
    }

    bool SeekTo(Seen target, uint16_t size) {
        const Outcome got = SeekEntryPosition(target.restart, target.logical, size, fp());
        const Outcome expected =
            reference_->SeekEntryPosition(target.restart, target.logical, size);
        // A refused seek is no difference as long as both sides give the same answer.
        if (got != expected) {
            return Differ("seek to (" + std::to_string(target.restart) + ", " +
                          std::to_string(target.logical) + ") answered " +
                          std::to_string(static_cast<unsigned>(got)) + " against " +
                          std::to_string(static_cast<unsigned>(expected)));
        }
        return SameState();
    }

    DifferentialInput input_;
    LogicalStream shipped_;
    // Declared after shipped_, because its initialiser needs that member built. It points there
    // until the first swap.
    MemoryStream* shippedStream_ = &shipped_.stream();
    std::deque<std::unique_ptr<MemoryStream>> shippedStreams_;
    std::deque<std::unique_ptr<MemoryStream>> referenceStreams_;
    std::unique_ptr<ReferenceLzw> reference_;
    std::vector<Seen> positions_;
    size_t index_ = 0;
    DifferentialResult* result_ = nullptr;
    uint32_t entryTurn_ = 0;
};

} // namespace

DifferentialResult CompareWithReference(const std::vector<uint8_t>& file,
                                        const std::vector<DecoderStep>& steps,
                                        const DifferentialInput& input) {
    DifferentialResult result;
    // Too short to hold a code: the result is returned as constructed, with no step run.
    if (file.size() < kCodeStart) {
        return result;
    }
    Pair pair(file, input);
    // No position is recorded yet, so this seeks to restart offset 3 and logical offset 0,
    // whatever the pick.
    if (!pair.Run({DecoderStep::kSeek, 512, 0, 0}, 0, &result)) {
        return result;
    }
    for (size_t i = 0; i < steps.size(); ++i) {
        // Set before the step runs, so the step that differs is counted: a difference in the third
        // leaves 3 here and "step 3" in the text.
        result.steps = i + 1;
        if (!pair.Run(steps[i], i + 1, &result)) {
            return result;
        }
    }
    return result;
}

// `sizes` must not be empty. Sizes 512 and 100 with maxSteps 3 give reads of 512, 100 and 512. The
// file's length plays no part, so later reads may fall past its end and compare how both sides
// behave there.
std::vector<DecoderStep> ReadThrough(const std::vector<uint16_t>& sizes, size_t maxSteps) {
    std::vector<DecoderStep> steps;
    for (size_t i = 0; i < maxSteps; ++i) {
        steps.push_back({DecoderStep::kRead, sizes[i % sizes.size()], 0, 0});
    }
    return steps;
}

// Turns arbitrary bytes into steps, three bytes for each: an operation and a 16-bit argument, low
// byte first. One or two bytes left over are ignored. The low four bits of the operation choose
// the kind, and 10 of their 16 values mean a read.
std::vector<DecoderStep> StepsFromBytes(const uint8_t* data, size_t size) {
    std::vector<DecoderStep> steps;
    for (size_t i = 0; i + 3 <= size; i += 3) {
        const uint8_t op = data[i];
        const uint16_t arg = static_cast<uint16_t>(data[i + 1] | data[i + 2] << 8);
        switch (op % 16) {
        case 0:
            // The top two bits of the operation choose a block size of 512, 1024, 2048 or 4096.
            // Bytes 0x40, 0x02, 0x05 give size 1024, pick 5 and a delta of 2 * 97 = 194.
            steps.push_back({DecoderStep::kSeek, static_cast<uint16_t>(512 << (op >> 6)),
                             static_cast<uint32_t>(arg >> 8),
                             static_cast<uint32_t>(arg & 0xFF) * 97});
            break;
        case 1:
            steps.push_back({DecoderStep::kNewCall, 0, 0, 0});
            break;
        case 2:
            steps.push_back({DecoderStep::kMoveHost, 0, arg, 0});
            break;
        case 3:
            steps.push_back({DecoderStep::kSwapStream, 0, 0, 0});
            break;
        case 4:
            steps.push_back({DecoderStep::kBack, static_cast<uint16_t>(512 << (op >> 6)), 0,
                             static_cast<uint32_t>(arg) * 5});
            break;
        case 5:
            // The same two bits also scale the distance, by 1, 8, 64 or 512: operation 0xC5 with
            // argument 100 passes over 51200 bytes in blocks of 4096.
            steps.push_back({DecoderStep::kPassOver, static_cast<uint16_t>(512 << (op >> 6)), 0,
                             static_cast<uint32_t>(arg) << (op >> 6) * 3});
            break;
        default:
            // Gives sizes from 0 to 8192, so empty reads are compared as well.
            steps.push_back({DecoderStep::kRead, static_cast<uint16_t>(arg % 8193), 0, 0});
            break;
        }
    }
    return steps;
}

} // namespace kelpa::test
