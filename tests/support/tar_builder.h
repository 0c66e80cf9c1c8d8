// Builders for crafted TAR input: one header block set field by field, and whole archives made
// of headers, GNU long-name records, data and end blocks.
//
//     TarBuilder archive;
//     archive.Entry(TarHeader("dir/a.txt").Owner("alice").Group("staff"), "hello")
//            .LongName(std::string(600, 'n'))          // 'L' record for the next header
//            .Entry(TarHeader("ignored"), "data")
//            .End();
//     MemoryStream input(archive.Bytes());
//
// A TarHeader starts as a valid ustar header of a regular file: name, mode 0644, uid and gid 0,
// size 0, mtime 0, typeflag '0', magic "ustar\0" and version "00", uname and gname empty, and a
// checksum that is the unsigned header sum written as six octal digits, NUL and space. Every
// setter overwrites its field completely (the rest of the field becomes NUL); texts longer than
// the field fill it without a terminating NUL and are cut there. The checksum is computed when
// Block() is called, by the rule chosen with Checksum(), after every other field is in place.
#pragma once

#include "tar/tar_layout.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelpa::test {

using TarBlock = std::array<uint8_t, 512>;

// The magic and version pairs real writers use.
enum class TarMagic {
    kUstar, // "ustar\0" "00": POSIX ustar (ArchiveKind 2)
    kGnu,   // "ustar  \0": GNU and old GNU (old-style here)
    kNone,  // all NUL: version 7 (old-style)
};

enum class TarChecksum {
    kUnsignedSum, // the header sum with bytes taken as 0..255 (what every writer does now)
    kSignedSum,   // the header sum with bytes taken as -128..127 (old writers with signed char)
    kWrongSum,    // the unsigned sum plus one: accepted only if the word test happens to pass
    kAsGiven,     // leave the checksum field exactly as set with ChecksumText()
};

class TarHeader {
public:
    explicit TarHeader(std::string_view name = "");

    // Text fields, written as they are given (no terminator when the text fills the field).
    TarHeader& Name(std::string_view text);
    TarHeader& Prefix(std::string_view text);
    TarHeader& LinkName(std::string_view text);
    TarHeader& Owner(std::string_view uname);
    TarHeader& Group(std::string_view gname);
    TarHeader& Magic(TarMagic magic);
    // Any bytes into any field, cut at the field's width; the rest of the field becomes NUL.
    TarHeader& Raw(HeaderField field, std::string_view bytes);
    // Sets one byte of the block (a later setter of the same field overwrites it; the checksum
    // is computed over it). To corrupt a finished header, change a byte of Block()'s result.
    TarHeader& Byte(size_t offset, uint8_t value);

    TarHeader& Type(char typeFlag);
    // Numbers as octal text: width - 1 zero-padded digits and a NUL, like the common writers.
    TarHeader& Mode(uint32_t value) { return Octal(tar_field::kMode, value); }
    TarHeader& Uid(uint32_t value) { return Octal(tar_field::kUid, value); }
    TarHeader& Gid(uint32_t value) { return Octal(tar_field::kGid, value); }
    TarHeader& Size(uint64_t value) { return Octal(tar_field::kSize, value); }
    TarHeader& Mtime(uint64_t value) { return Octal(tar_field::kMtime, value); }
    TarHeader& Octal(HeaderField field, uint64_t value);
    // Base-256: first byte 0x80 (0xFF when allOnesLead), then the value big-endian in the
    // remaining bytes (its high bytes are lost when the field is too short for it).
    TarHeader& Base256(HeaderField field, uint64_t value, bool allOnesLead = false);

    TarHeader& Checksum(TarChecksum rule);
    // The checksum field's bytes as given; implies TarChecksum::kAsGiven.
    TarHeader& ChecksumText(std::string_view bytes);
    // After the checksum is written, sets the last two bytes of the block (the unused tail after
    // the prefix) so that the word sum is 0 modulo 65536: the fallback test then accepts the
    // block. The stored checksum then rarely matches a header sum any more.
    TarHeader& BalanceWordSum();

    // The finished block, checksum included.
    TarBlock Block() const;

    // The two header sums of a block (checksum field counted as eight spaces).
    static uint32_t UnsignedSum(const TarBlock& block);
    static int32_t SignedSum(const TarBlock& block);
    // The block as 256 pairs, 256 times the first byte plus the second as a signed byte, summed
    // modulo 65536.
    static uint16_t WordSum(const TarBlock& block);

private:
    void WriteChecksum(TarBlock& block, uint32_t sum) const;

    TarBlock block_{};
    TarChecksum rule_ = TarChecksum::kUnsignedSum;
    bool balanceWordSum_ = false;
};

class TarBuilder {
public:
    TarBuilder& Header(const TarHeader& header);
    // Data padded with NUL to a whole number of blocks (nothing for empty data).
    TarBuilder& Data(std::string_view bytes);
    // A header with its size set to the data's length, then the data.
    TarBuilder& Entry(TarHeader header, std::string_view data = "");
    // A GNU long-name record as GNU tar writes it: a "././@LongLink" header of the given type
    // ('L' for a name, 'K' for a link target) with size name length + 1, old GNU magic and
    // owner "root", then the name and its NUL padded to whole blocks. With terminate false the
    // NUL is left out (a name of a multiple of 512 then fills its blocks exactly).
    TarBuilder& LongName(std::string_view name, char type = 'L', bool terminate = true);
    // Only the "././@LongLink" header of such a record, for name blocks built by hand.
    TarBuilder& LongLinkHeader(char type, uint64_t size);
    // Blocks of 512 zero bytes (an end of archive is two).
    TarBuilder& End(int blocks = 2);
    TarBuilder& Block(const TarBlock& block);
    // Bytes as they are, with no padding (for archives that end inside a block).
    TarBuilder& Append(std::string_view bytes);

    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// One well-formed pax record: its length counts itself, the space, key, '=', value and newline.
std::string PaxRecord(const std::string& key, const std::string& value);
// The pax 0.1 sparse records of a file named "sparse": its map (offset,length,... text) and its
// real size.
std::string SparseMapRecords(const std::string& map, uint64_t realSize);
// The same for `count` segments of one byte, one every two bytes; the real size just past the last.
std::string ManySparseSegments(uint32_t count);

} // namespace kelpa::test
