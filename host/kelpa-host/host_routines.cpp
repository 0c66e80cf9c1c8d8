#include "host_routines.h"

#include "shown_text.h"
#include "utf8_sequence.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace kelpa::host {
namespace {

// The third OutFieldFormat argument says how a field's value arrives.
constexpr uint32_t kFormatText = 0x1000C;
constexpr uint32_t kFormatNumber64 = 0x20010;
constexpr uint32_t kFormatDosDateTime = 0x10001;
constexpr uint32_t kFormatPositionRecord = 0x10013;
constexpr uint32_t kPositionRecordSize = 16;
// A code 0 stands for a byte that the character set cannot decode; UTF-8 text that is not
// well-formed comes as U+FFFD, one for each byte.
constexpr uint32_t kUndecodable = 0;
constexpr uint32_t kFirstHighSurrogate = 0xD800;
constexpr uint32_t kFirstLowSurrogate = 0xDC00;
constexpr uint32_t kLastLowSurrogate = 0xDFFF;
constexpr uint32_t kFirstPairedCode = 0x10000;
constexpr unsigned kPairShift = 10;
constexpr uint32_t kLastByte = 0xFF;
constexpr unsigned kByteShift = 8;

bool IsHighSurrogate(uint32_t code) {
    return code >= kFirstHighSurrogate && code < kFirstLowSurrogate;
}

bool IsLowSurrogate(uint32_t code) {
    return code >= kFirstLowSurrogate && code <= kLastLowSurrogate;
}

OutputRecorder* From(uint64_t user1) {
    return reinterpret_cast<OutputRecorder*>(user1);
}

// Runs a routine's work for the recorder in user1. A failure is kept in the recorder and
// answered with `failed`: for OutBreak a nonzero answer, which ends the filter's call; the
// other routines' answers are not read, and the next break ends the call.
template <typename Body> int32_t Guarded(uint64_t user1, int32_t failed, Body&& body) noexcept {
    OutputRecorder* recorder = From(user1);
    int32_t answer = 0;
    HostFailure failure = RunGuarded([&]() { answer = body(*recorder); });
    if (failure == HostFailure::None) {
        return answer;
    }
    recorder->Fail(failure);
    return failed;
}

constexpr int32_t kIgnored = 0;
constexpr int32_t kEndTheCall = 1;

// A routine as the filter calls it: the arguments its number fixes, then the two user words.
// The leading arguments go to the recorder's member; the `Unread` ones after them carry nothing
// this host uses. A member that answers is OutBreak's, the one routine whose answer the filter
// reads, and so the one whose failure ends the call.
template <auto Member, typename MemberType, typename... Unread> struct Routine;

template <auto Member, typename Answer, typename... Params, typename... Unread>
struct Routine<Member, Answer (OutputRecorder::*)(Params...), Unread...> {
    static int32_t Call(Params... params, Unread..., uint64_t user1, uint64_t) noexcept {
        constexpr int32_t failed = std::is_void_v<Answer> ? kIgnored : kEndTheCall;
        return Guarded(user1, failed, [&](OutputRecorder& r) -> int32_t {
            if constexpr (std::is_void_v<Answer>) {
                (r.*Member)(params...);
                return 0;
            } else {
                return (r.*Member)(params...);
            }
        });
    }
};

// The routine table takes one pointer type for every routine; each is called back with its
// own argument list, which the routine numbers fix.
template <auto Member, typename... Unread> void (*RoutineOf())(void) {
    return reinterpret_cast<void (*)(void)>(&Routine<Member, decltype(Member), Unread...>::Call);
}

FieldKind KindOfFormat(uint32_t format) {
    switch (format) {
    case kFormatText:
        return FieldKind::Text;
    case kFormatNumber64:
        return FieldKind::Number;
    case kFormatDosDateTime:
        return FieldKind::DosDateTime;
    case kFormatPositionRecord:
        return FieldKind::Position;
    default:
        return FieldKind::Unknown;
    }
}

// Whether every code is one of 1 to 0x7F: the codes or'ed, and a bit above them all for a code 0,
// with no branch per code, which the compiler does in vectors.
bool AllAscii(const std::vector<uint32_t>& codes) {
    uint32_t bits = 0;
    for (uint32_t code : codes) {
        bits |= code | static_cast<uint32_t>(code == kUndecodable) << 16;
    }
    return bits <= 0x7F;
}

void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | code >> 6));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | code >> 12));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | code >> 18));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

} // namespace

void OutputRecorder::Install(const FilterApi& api, void* proc) {
    api.setUser(reinterpret_cast<uint64_t>(this), 0, proc);
    const struct {
        int16_t number;
        void (*routine)(void);
    } routines[] = {
        {KELPA_OUT_CHAR, RoutineOf<&OutputRecorder::Char>()},
        {KELPA_OUT_FIELD_END, RoutineOf<&OutputRecorder::FieldEnd, uint32_t>()},
        {KELPA_OUT_BREAK, RoutineOf<&OutputRecorder::Break, uint32_t>()},
        {KELPA_OUT_FIELD_DATA, RoutineOf<&OutputRecorder::FieldData>()},
        {KELPA_OUT_FIELDS_BEGIN, RoutineOf<&OutputRecorder::FieldsBegin>()},
        {KELPA_OUT_FIELDS_END, RoutineOf<&OutputRecorder::FieldsEnd>()},
        {KELPA_OUT_SECTION_TYPE, RoutineOf<&OutputRecorder::SectionType>()},
        {KELPA_OUT_SECTION_NAME, RoutineOf<&OutputRecorder::SectionName>()},
        {KELPA_OUT_REPORT_ERROR, RoutineOf<&OutputRecorder::ReportError>()},
        {KELPA_OUT_CHARSET, RoutineOf<&OutputRecorder::Charset>()},
        {KELPA_OUT_FIELD_ATTR, RoutineOf<&OutputRecorder::FieldAttribute, uint32_t, uint32_t>()},
        {KELPA_OUT_FIELD_DEF, RoutineOf<&OutputRecorder::FieldDefinition>()},
        {KELPA_OUT_FIELD_FORMAT, RoutineOf<&OutputRecorder::FieldFormat>()},
        {KELPA_OUT_TEXT_BEGIN, RoutineOf<&OutputRecorder::TextBegin>()},
    };
    for (const auto& r : routines) {
        api.setSoRtn(r.number, r.routine, proc);
    }
}

void OutputRecorder::SectionType(uint32_t a, uint32_t b, uint32_t c) {
    section_ = SectionInfo{};
    section_.type[0] = a;
    section_.type[1] = b;
    section_.type[2] = c;
}

void OutputRecorder::FieldDefinition(uint32_t width, uint32_t labelId, uint32_t kind) {
    FieldDef def;
    def.width = width;
    def.labelId = labelId;
    def.defKind = kind;
    section_.fields.push_back(def);
}

void OutputRecorder::FieldFormat(uint32_t a, uint32_t b, uint32_t c) {
    if (section_.fields.empty()) {
        return;
    }
    FieldDef& def = section_.fields.back();
    def.format[0] = a;
    def.format[1] = b;
    def.format[2] = c;
    def.kind = KindOfFormat(c);
}

void OutputRecorder::FieldAttribute(uint32_t code, uint32_t value) {
    // Attributes inside the field list belong to their field and carry nothing this host uses.
    if (!inFields_) {
        section_.attributes.emplace_back(code, value);
    }
}

void OutputRecorder::TextBegin() {
    inText_ = true;
    textCharset_ = 0;
    codes_.clear();
}

void OutputRecorder::Charset(uint32_t charset) {
    if (inText_) {
        textCharset_ = charset;
    }
}

void OutputRecorder::Char(uint32_t code) {
    if (inText_) {
        codes_.push_back(code & 0xFFFF);
    }
}

void OutputRecorder::FieldEnd() {
    if (!inText_) {
        return;
    }
    inText_ = false;
    FieldValue value;
    value.kind = FieldKind::Text;
    DecodedText decoded = DecodeCodes(codes_, textCharset_);
    value.text = std::move(decoded.text);
    value.undecodable = decoded.undecodable;
    values_.push_back(std::move(value));
}

FieldKind OutputRecorder::KindOfNextField() const {
    // Beyond the described fields the layout is unknown; the position record is the one value
    // that names its own length, so FieldData only takes that reading there.
    if (values_.size() < section_.fields.size()) {
        return section_.fields[values_.size()].kind;
    }
    return FieldKind::Unknown;
}

void OutputRecorder::FieldData(const void* data) {
    FieldValue value;
    value.kind = KindOfNextField();
    const auto* bytes = static_cast<const unsigned char*>(data);
    switch (value.kind) {
    case FieldKind::Number:
        std::memcpy(&value.number, bytes, sizeof(uint64_t));
        break;
    case FieldKind::DosDateTime: {
        uint32_t dos = 0;
        std::memcpy(&dos, bytes, sizeof dos);
        value.number = dos;
        break;
    }
    case FieldKind::Position:
    case FieldKind::Unknown: {
        uint64_t length = 0;
        std::memcpy(&length, bytes, sizeof length);
        if (length == kPositionRecordSize) {
            value.kind = FieldKind::Position;
            std::memcpy(&value.restart, bytes + 8, sizeof value.restart);
            std::memcpy(&value.logical, bytes + 12, sizeof value.logical);
        }
        break;
    }
    case FieldKind::Text:
        break;
    }
    values_.push_back(value);
}

int32_t OutputRecorder::Break(uint32_t type) {
    // After a failure of this host's own the call ends at once: what it recorded is incomplete.
    if (failure_ != HostFailure::None && type != KELPA_BREAK_LISTING_END) {
        values_.clear();
        return kEndTheCall;
    }
    switch (type) {
    case KELPA_BREAK_ENTRY_END: {
        // The values go to the caller and the next entry's gather in the storage they leave.
        std::vector<FieldValue> values;
        values.swap(values_);
        const int32_t answer = onEntry ? onEntry(values) : 0;
        if (values_.empty()) {
            values.clear();
            values.swap(values_);
        }
        return answer;
    }
    case KELPA_BREAK_CHECKPOINT:
        return onCheckpoint ? onCheckpoint() : 0;
    case KELPA_BREAK_LISTING_END:
        listingEnded_ = true;
        values_.clear();
        return 0;
    default:
        return 0;
    }
}

DecodedText DecodeCodes(const std::vector<uint32_t>& codes, uint32_t announcedCharset) {
    DecodedText decoded;
    std::string& text = decoded.text;
    if (AllAscii(codes)) {
        // ASCII all through, which every character set takes as it stands: most names are. The
        // copy narrows each code, and with no test per code the compiler does it in vectors.
        text.resize(codes.size());
        std::transform(codes.begin(), codes.end(), text.begin(),
                       [](uint32_t code) { return static_cast<char>(code); });
        return decoded;
    }
    const bool unicode = announcedCharset == KELPA_CHARSET_UNICODE;
    // Most names are one byte a character all through (ASCII, or a single-byte set): their run
    // goes into the text at once.
    const uint32_t lastPlain = unicode ? 0x7F : kLastByte;
    size_t plain = 0;
    text.resize(codes.size());
    while (plain < codes.size() && codes[plain] != kUndecodable && codes[plain] <= lastPlain) {
        text[plain] = static_cast<char>(codes[plain]);
        ++plain;
    }
    text.resize(plain);
    if (unicode) {
        for (size_t i = plain; i < codes.size(); ++i) {
            uint32_t code = codes[i];
            // A surrogate pair names one character beyond the 16-bit range; a surrogate on its
            // own names none, and its UTF-8 form would be no valid UTF-8. The filter cannot
            // tell a U+FFFD that the name holds from one it made of bytes it could not read.
            if (IsHighSurrogate(code) && i + 1 < codes.size() && IsLowSurrogate(codes[i + 1])) {
                code = kFirstPairedCode + ((code - kFirstHighSurrogate) << kPairShift) +
                       (codes[i + 1] - kFirstLowSurrogate);
                ++i;
            } else if (code == kUndecodable || IsHighSurrogate(code) || IsLowSurrogate(code)) {
                code = kReplacementCharacter;
            }
            decoded.undecodable = decoded.undecodable || code == kReplacementCharacter;
            AppendUtf8(text, code);
        }
        return decoded;
    }
    for (size_t i = plain; i < codes.size(); ++i) {
        const uint32_t code = codes[i];
        if (code == kUndecodable) {
            text += kReplacementCharacterUtf8;
            decoded.undecodable = true;
            continue;
        }
        // A lead byte that ends the text comes paired with a zero byte, which no archive text
        // holds (they end at their first NUL): the zero is not the name's, so it is dropped.
        if (code > kLastByte) {
            text.push_back(static_cast<char>(code >> kByteShift));
        }
        if (code <= kLastByte || (code & kLastByte) != 0) {
            text.push_back(static_cast<char>(code & kLastByte));
        }
    }
    return decoded;
}

} // namespace kelpa::host
