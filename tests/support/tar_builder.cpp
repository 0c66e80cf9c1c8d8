/*
 * Builds TAR bytes for tests in two layers. The header setters write straight into a zeroed
 * 512-byte block and return the object for chaining, while the checksum rule and the word-sum
 * balancing are only remembered. Block() applies those two to a copy, in that order, so a header
 * can be changed and finished again. The archive builder appends finished blocks and padded data
 * to one growing byte vector, and the free functions produce pax record text to be passed in as
 * data.
 */
#include "tar_builder.h"

#include <algorithm>
#include <cstdio>

namespace kelpa::test {
namespace {

constexpr size_t kBlock = 512;
constexpr uint32_t kChecksumAsSpaces = 8 * ' ';

bool InChecksumField(size_t i) {
    return i >= tar_field::kChecksum.offset &&
           i < tar_field::kChecksum.offset + tar_field::kChecksum.width;
}

} // namespace

TarHeader::TarHeader(std::string_view name) {
    Name(name);
    Mode(0644);
    Uid(0);
    Gid(0);
    Size(0);
    Mtime(0);
    Type('0');
    Magic(TarMagic::kUstar);
}

// The other text and octal setters end here. Zeroing the tail means a short text leaves nothing of
// a longer earlier one. The checksum rule is not touched: bytes put into the checksum field
// survive Block() only under kAsGiven.
TarHeader& TarHeader::Raw(HeaderField field, std::string_view bytes) {
    for (size_t i = 0; i < field.width; ++i) {
        block_[field.offset + i] = i < bytes.size() ? static_cast<uint8_t>(bytes[i]) : 0;
    }
    return *this;
}

TarHeader& TarHeader::Name(std::string_view text) {
    return Raw(tar_field::kName, text);
}
TarHeader& TarHeader::Prefix(std::string_view text) {
    return Raw(tar_field::kPrefix, text);
}
TarHeader& TarHeader::LinkName(std::string_view text) {
    return Raw(tar_field::kLinkName, text);
}
TarHeader& TarHeader::Owner(std::string_view uname) {
    return Raw(tar_field::kUname, uname);
}
TarHeader& TarHeader::Group(std::string_view gname) {
    return Raw(tar_field::kGname, gname);
}

TarHeader& TarHeader::Magic(TarMagic magic) {
    // The GNU magic runs on into the version field: "ustar" then two spaces and a NUL.
    switch (magic) {
    case TarMagic::kUstar:
        Raw(tar_field::kMagic, std::string_view("ustar\0", 6));
        return Raw(tar_field::kVersion, "00");
    case TarMagic::kGnu:
        Raw(tar_field::kMagic, "ustar ");
        // The version field's second byte becomes the NUL through Raw's zero fill.
        return Raw(tar_field::kVersion, " ");
    case TarMagic::kNone:
        Raw(tar_field::kMagic, "");
        return Raw(tar_field::kVersion, "");
    }
    return *this;
}

TarHeader& TarHeader::Byte(size_t offset, uint8_t value) {
    // An offset of 512 or more throws std::out_of_range.
    block_.at(offset) = value;
    return *this;
}

TarHeader& TarHeader::Type(char typeFlag) {
    block_[tar_field::kTypeFlag.offset] = static_cast<uint8_t>(typeFlag);
    return *this;
}

// In an 8-byte field 0644 becomes "0000644" and a NUL. The width is only a minimum: a value with
// one digit more takes the NUL's place, and beyond that Raw cuts off the lowest digits.
TarHeader& TarHeader::Octal(HeaderField field, uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(field.width - 1),
                  static_cast<unsigned long long>(value));
    return Raw(field, text);
}

TarHeader& TarHeader::Base256(HeaderField field, uint64_t value, bool allOnesLead) {
    block_[field.offset] = allOnesLead ? 0xFF : 0x80;
    // Fills from the last byte backwards, lowest byte first, and stops before the marker. With
    // allOnesLead only the marker changes: 1 in 8 bytes is 0xFF, six zeros, 0x01.
    for (size_t i = field.width - 1; i >= 1; --i) {
        block_[field.offset + i] = static_cast<uint8_t>(value & 0xFF);
        value >>= 8;
    }
    return *this;
}

TarHeader& TarHeader::Checksum(TarChecksum rule) {
    rule_ = rule;
    return *this;
}

// A later call to Checksum() with another rule makes Block() overwrite these bytes.
TarHeader& TarHeader::ChecksumText(std::string_view bytes) {
    rule_ = TarChecksum::kAsGiven;
    return Raw(tar_field::kChecksum, bytes);
}

TarHeader& TarHeader::BalanceWordSum() {
    balanceWordSum_ = true;
    return *this;
}

uint32_t TarHeader::UnsignedSum(const TarBlock& block) {
    uint32_t sum = kChecksumAsSpaces;
    for (size_t i = 0; i < kBlock; ++i) {
        sum += InChecksumField(i) ? 0u : block[i];
    }
    return sum;
}

// Differs from the unsigned sum by 256 for each byte of 0x80 or above outside the checksum field:
// 0xC3 adds -61 here and 195 there.
int32_t TarHeader::SignedSum(const TarBlock& block) {
    int32_t sum = kChecksumAsSpaces;
    for (size_t i = 0; i < kBlock; ++i) {
        sum += InChecksumField(i) ? 0 : static_cast<int8_t>(block[i]);
    }
    return sum;
}

uint16_t TarHeader::WordSum(const TarBlock& block) {
    uint32_t sum = 0;
    for (size_t i = 0; i < kBlock; i += 2) {
        sum += 256u * block[i] + static_cast<uint32_t>(static_cast<int8_t>(block[i + 1]));
    }
    return static_cast<uint16_t>(sum);
}

// Six digits, NUL, space: the form GNU tar and tarfile write.
void TarHeader::WriteChecksum(TarBlock& block, uint32_t sum) const {
    char text[16];
    // The mask keeps the text at six digits even for a negative signed sum, whose upper bits are
    // lost: -1 is written as 777777.
    std::snprintf(text, sizeof text, "%06o", sum & 0777777u);
    std::copy(text, text + 6, block.begin() + tar_field::kChecksum.offset);
    block[tar_field::kChecksum.offset + 6] = 0;
    block[tar_field::kChecksum.offset + 7] = ' ';
}

TarBlock TarHeader::Block() const {
    TarBlock block = block_;
    switch (rule_) {
    case TarChecksum::kUnsignedSum:
        WriteChecksum(block, UnsignedSum(block));
        break;
    case TarChecksum::kSignedSum:
        WriteChecksum(block, static_cast<uint32_t>(SignedSum(block)));
        break;
    case TarChecksum::kWrongSum:
        WriteChecksum(block, UnsignedSum(block) + 1);
        break;
    case TarChecksum::kAsGiven:
        break;
    }
    if (balanceWordSum_) {
        // The last pair contributes 256 * b510 + signed(b511); pick b511 for the low byte of
        // what is missing, then b510 for the rest.
        block[kBlock - 2] = 0;
        block[kBlock - 1] = 0;
        // Both bytes are zero at this point, so this is what the pair must add. For 0x12F0, low is
        // -16, and 0x12F0 + 16 = 0x1300 gives b510 = 0x13; 256 * 0x13 - 16 is 0x12F0 again.
        const uint16_t missing = static_cast<uint16_t>(0u - WordSum(block));
        const auto low = static_cast<int8_t>(missing & 0xFF);
        block[kBlock - 1] = static_cast<uint8_t>(low);
        block[kBlock - 2] = static_cast<uint8_t>(static_cast<uint16_t>(missing - low) >> 8);
    }
    return block;
}

TarBuilder& TarBuilder::Block(const TarBlock& block) {
    bytes_.insert(bytes_.end(), block.begin(), block.end());
    return *this;
}

TarBuilder& TarBuilder::Header(const TarHeader& header) {
    return Block(header.Block());
}

TarBuilder& TarBuilder::Append(std::string_view bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

TarBuilder& TarBuilder::Data(std::string_view bytes) {
    Append(bytes);
    // 5 bytes get 507 of padding; the outer modulo turns 512 into 0 for whole blocks and empty
    // data. Only this data's length counts, so the archive stays aligned only if it was aligned
    // before.
    const size_t padding = (kBlock - bytes.size() % kBlock) % kBlock;
    bytes_.insert(bytes_.end(), padding, 0);
    return *this;
}

// The header is taken by value, so the caller's copy keeps its size. The size set here replaces
// any earlier one, including a base-256 size.
TarBuilder& TarBuilder::Entry(TarHeader header, std::string_view data) {
    Header(header.Size(data.size()));
    return Data(data);
}

TarBuilder& TarBuilder::LongName(std::string_view name, char type, bool terminate) {
    std::string text(name);
    if (terminate) {
        // Added before the header is written, so that the size counts it: a 600-byte name gives
        // size 601 and two data blocks.
        text.push_back('\0');
    }
    LongLinkHeader(type, text.size());
    return Data(text);
}

TarBuilder& TarBuilder::LongLinkHeader(char type, uint64_t size) {
    TarHeader header("././@LongLink");
    header.Type(type).Mode(0).Size(size).Magic(TarMagic::kGnu).Owner("root").Group("root");
    return Header(header);
}

// The count must not be negative, since the cast would make it huge; 0 adds nothing.
TarBuilder& TarBuilder::End(int blocks) {
    bytes_.insert(bytes_.end(), static_cast<size_t>(blocks) * kBlock, 0);
    return *this;
}

std::string PaxRecord(const std::string& key, const std::string& value) {
    const std::string tail = " " + key + "=" + value + "\n";
    size_t length = tail.size() + 1;
    // The length includes its own digits, so it is searched upwards from the one-digit case. For
    // "path" and "ab" the tail has 9 bytes: 10 fails because 2 + 9 is 11, then 11 fits and gives
    // "11 path=ab".
    while (std::to_string(length).size() + tail.size() != length) {
        ++length;
    }
    return std::to_string(length) + tail;
}

std::string SparseMapRecords(const std::string& map, uint64_t realSize) {
    return PaxRecord("GNU.sparse.map", map) +
           PaxRecord("GNU.sparse.realsize", std::to_string(realSize)) +
           PaxRecord("GNU.sparse.name", "sparse");
}

// A count of 3 gives the map "0,1,2,1,4,1" and real size 6; 0 gives an empty map and size 0.
std::string ManySparseSegments(uint32_t count) {
    std::string map;
    for (uint32_t i = 0; i < count; ++i) {
        map += (i == 0 ? "" : ",") + std::to_string(2 * i) + ",1";
    }
    return SparseMapRecords(map, 2 * uint64_t{count});
}

} // namespace kelpa::test
