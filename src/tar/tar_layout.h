// Where the fields of a 512-byte TAR header block lie. Every reader of a header field goes
// through this one table, so the layout is written down once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelpa {

struct HeaderField {
    size_t offset;
    size_t width;
};

namespace tar_field {
// The old-style layout.
constexpr HeaderField kName{0, 100};
constexpr HeaderField kMode{100, 8};
constexpr HeaderField kUid{108, 8};
constexpr HeaderField kGid{116, 8};
constexpr HeaderField kSize{124, 12};
constexpr HeaderField kMtime{136, 12};
constexpr HeaderField kChecksum{148, 8};
constexpr HeaderField kTypeFlag{156, 1};
constexpr HeaderField kLinkName{157, 100};
// The ustar extension.
constexpr HeaderField kMagic{257, 6};
constexpr HeaderField kVersion{263, 2};
constexpr HeaderField kUname{265, 32};
constexpr HeaderField kGname{297, 32};
constexpr HeaderField kDevMajor{329, 8};
constexpr HeaderField kDevMinor{337, 8};
constexpr HeaderField kPrefix{345, 155};
} // namespace tar_field

inline const uint8_t* FieldAt(const uint8_t* header, HeaderField field) {
    return header + field.offset;
}

inline int32_t FieldWidth(HeaderField field) {
    return static_cast<int32_t>(field.width);
}

} // namespace kelpa
