/*
 * Turns bytes into an LZW code stream. The encoder's loop stretches a match as far as its table
 * allows, emits its code, and stores the match plus the next byte as a new entry. Codes go to a
 * bit packer, which gathers them in one buffer and appends it to the output when it is full or the
 * width is set. Table and width must move together, so a ratio or forced reset is paired with a
 * CLEAR code and a return to 9 bits. Finish comes last, to write out the partial group.
 */
#include "lzw_encoder.h"

#include <cstring>
#include <unordered_map>

namespace kelpa::test {
namespace {

constexpr uint32_t kClear = 256;
// The classic tool looks at the compression ratio every this many input bytes once its table
// is full, and clears the table when the ratio has fallen.
constexpr size_t kCheckGap = 10000;

} // namespace

CodeStream::CodeStream(int maxBits, bool blockMode) {
    out_ = {0x1F, 0x9D, static_cast<uint8_t>(maxBits | (blockMode ? 0x80 : 0))};
}

void CodeStream::Put(uint32_t code) {
    // At width 9, code 256 at the start of a group sets only bit 0 of group_[1]; eight codes fill
    // the 9 bytes.
    for (int i = 0; i < width_; ++i) {
        if ((code >> i) & 1u) {
            group_[bitOffset_ / 8] |= static_cast<uint8_t>(1u << (bitOffset_ % 8));
        }
        ++bitOffset_;
    }
    if (bitOffset_ == static_cast<size_t>(width_) * 8) {
        FlushGroup(static_cast<size_t>(width_));
    }
}

void CodeStream::SetWidth(int width) {
    if (bitOffset_ != 0) {
        FlushGroup(static_cast<size_t>(width_));
    }
    width_ = width;
}

std::vector<uint8_t> CodeStream::Finish() {
    if (bitOffset_ != 0) {
        // Three 9-bit codes use 27 bits, so 4 bytes are kept rather than 9.
        FlushGroup((bitOffset_ + 7) / 8);
    }
    return out_;
}

void CodeStream::FlushGroup(size_t size) {
    out_.insert(out_.end(), group_, group_ + size);
    std::memset(group_, 0, sizeof group_);
    bitOffset_ = 0;
}

namespace {

// The encoder's side of the table rules, mirroring what a decoder rebuilds.
class Encoder {
public:
    Encoder(const LzwEncoderOptions& options)
        : options_(options), codes_(options.maxBits, options.blockMode),
          firstFree_(options.blockMode ? 257u : 256u), maxMaxCode_(1u << options.maxBits) {
        Reset();
    }

    std::vector<uint8_t> Run(const std::vector<uint8_t>& input) {
        if (input.empty()) {
            return codes_.Finish();
        }
        uint32_t ent = input[0];
        for (size_t i = 1; i < input.size(); ++i) {
            uint32_t key = (ent << 8) | input[i];
            auto found = table_.find(key);
            if (found != table_.end()) {
                ent = found->second;
                continue;
            }
            Emit(ent);
            // Restarting from a single byte keeps ent valid even when a CLEAR below empties the
            // table.
            ent = input[i];
            if (freeEnt_ < maxMaxCode_) {
                table_[key] = freeEnt_++;
            } else if (options_.blockMode && i >= checkpoint_) {
                CheckRatio(i, false);
            }
            // codeCount_ includes CLEAR codes: with 100, the first CLEAR follows 100 codes and the
            // next one 99 more.
            if (options_.blockMode && options_.clearEveryCodes != 0 &&
                codeCount_ % options_.clearEveryCodes == 0) {
                CheckRatio(i, true);
            }
        }
        Emit(ent);
        return codes_.Finish();
    }

private:
    void Reset() {
        table_.clear();
        freeEnt_ = firstFree_;
        maxCode_ = 511;
    }

    // Writes a code, then widens when the table has outgrown the width (the decoder, one code
    // behind, widens at the same point of the stream).
    void Emit(uint32_t code) {
        codes_.Put(code);
        ++codeCount_;
        outBits_ += static_cast<size_t>(codes_.width());
        // Run adds the new entry only after this call, so in block mode freeEnt_ first reaches 512
        // at the 256th code, the last of 9 bits.
        if (freeEnt_ > maxCode_) {
            int width = codes_.width() + 1;
            codes_.SetWidth(width);
            // At 16 bits the limit is 65536, which freeEnt_ never exceeds, so the width stays.
            maxCode_ = width == options_.maxBits ? maxMaxCode_ : (1u << width) - 1;
        }
    }

    void CheckRatio(size_t inCount, bool forced) {
        checkpoint_ = inCount + kCheckGap;
        // Input bits per code bit since the start of the input, CLEAR codes and padding left out:
        // 20000 bytes in 80000 bits give 2.0.
        double ratio = outBits_ == 0 ? 0.0 : static_cast<double>(inCount) * 8.0 / outBits_;
        if (!forced && ratio > ratio_) {
            ratio_ = ratio;
            return;
        }
        ratio_ = 0.0;
        Reset();
        Clear();
    }

    void Clear() {
        // Goes out at the old width, which the decoder still uses when it reads it; SetWidth then
        // pads the group even if the width was already 9.
        codes_.Put(kClear);
        ++codeCount_;
        codes_.SetWidth(9);
    }

    LzwEncoderOptions options_;
    CodeStream codes_;
    std::unordered_map<uint32_t, uint32_t> table_;
    uint32_t firstFree_;
    uint32_t maxMaxCode_;
    uint32_t freeEnt_ = 0;
    uint32_t maxCode_ = 511;
    size_t checkpoint_ = kCheckGap;
    size_t codeCount_ = 0;
    size_t outBits_ = 0;
    double ratio_ = 0.0;
};

} // namespace

std::vector<uint8_t> LzwCompress(const std::vector<uint8_t>& input,
                                 const LzwEncoderOptions& options) {
    return Encoder(options).Run(input);
}

} // namespace kelpa::test
