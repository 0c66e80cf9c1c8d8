/*
 * Plays the host for tests: it records each output call the library makes, and turns the recorded
 * list into entries that tests can compare. Install hands proc the free functions below together
 * with the recorder's address as user1; each function casts that word back, builds a HostCall and
 * passes it to RecordingHost::Record. Record lets Track update the layout and the field index
 * before it stores the call, and FieldData relies on those two to know how many bytes to copy.
 * ListedEntries and the functions built on it work only on a call list, so they also accept a list
 * written by hand.
 */
#include "recording_host.h"

#include <kelpa/host_abi.h>

#include <cstring>
#include <ostream>

namespace kelpa::test {
namespace {

// Install passes the recorder's address as an integer, so the recorder must stay alive at the same
// address for as long as proc can call its routines.
RecordingHost* From(uint64_t user1) {
    return reinterpret_cast<RecordingHost*>(user1);
}

// The third OutFieldFormat argument tells the value's type, as the section describes it.
constexpr uint32_t kFormatText = 0x1000C;
constexpr uint32_t kFormatNumber64 = 0x20010;
constexpr uint32_t kFormatDateTime = 0x10001;
constexpr uint32_t kFormatPosition = 0x10013;

// A format not listed here counts as text, so a value delivered under it is read as 4 bytes.
FieldKind KindOfFormat(uint64_t format) {
    switch (format) {
    case kFormatNumber64:
        return FieldKind::Number64;
    case kFormatDateTime:
        return FieldKind::DateTime32;
    case kFormatPosition:
        return FieldKind::Position;
    case kFormatText:
    default:
        return FieldKind::Text;
    }
}

// The number of bytes FieldData copies from behind the pointer. Text has a size too, because
// CurrentFieldKind answers Text once the field index has passed the end of the layout.
size_t SizeOfKind(FieldKind kind) {
    switch (kind) {
    case FieldKind::Number64:
        return 8;
    case FieldKind::Position:
        return 16;
    case FieldKind::DateTime32:
    case FieldKind::Text:
    default:
        return 4;
    }
}

// The way to the recorder for calls with only numeric arguments. It answers 0; Break is the
// routine that replaces this answer with its own.
int32_t Record(uint64_t user1, uint64_t user2, int routine, std::vector<uint64_t> args) {
    From(user1)->Record(HostCall::Of(routine, std::move(args)), user2);
    return 0;
}

int32_t NoArgs(int routine, uint64_t user1, uint64_t user2) {
    return Record(user1, user2, routine, {});
}

int32_t OneArg(int routine, uint32_t a, uint64_t user1, uint64_t user2) {
    // The braces make a list with the single element a, not a vector of length a.
    return Record(user1, user2, routine, {a});
}

int32_t ThreeArgs(int routine, uint32_t a, uint32_t b, uint32_t c, uint64_t user1, uint64_t user2) {
    return Record(user1, user2, routine, {a, b, c});
}

int32_t Char(uint32_t code, uint64_t u1, uint64_t u2) {
    return OneArg(KELPA_OUT_CHAR, code, u1, u2);
}
int32_t FieldEnd(uint32_t code, uint64_t u1, uint64_t u2) {
    return OneArg(KELPA_OUT_FIELD_END, code, u1, u2);
}
int32_t ReportError(uint32_t code, uint64_t u1, uint64_t u2) {
    const int32_t answer = OneArg(KELPA_OUT_REPORT_ERROR, code, u1, u2);
    // The call is already stored here, so a callback that looks at calls() finds this error as the
    // last one.
    if (From(u1)->onReportError) {
        From(u1)->onReportError(code);
    }
    return answer;
}
int32_t Charset(uint32_t charset, uint64_t u1, uint64_t u2) {
    return OneArg(KELPA_OUT_CHARSET, charset, u1, u2);
}
int32_t FieldsBegin(uint64_t u1, uint64_t u2) {
    return NoArgs(KELPA_OUT_FIELDS_BEGIN, u1, u2);
}
int32_t FieldsEnd(uint64_t u1, uint64_t u2) {
    return NoArgs(KELPA_OUT_FIELDS_END, u1, u2);
}
int32_t TextBegin(uint64_t u1, uint64_t u2) {
    return NoArgs(KELPA_OUT_TEXT_BEGIN, u1, u2);
}
int32_t SectionType(uint32_t a, uint32_t b, uint32_t c, uint64_t u1, uint64_t u2) {
    return ThreeArgs(KELPA_OUT_SECTION_TYPE, a, b, c, u1, u2);
}
int32_t FieldDef(uint32_t a, uint32_t b, uint32_t c, uint64_t u1, uint64_t u2) {
    return ThreeArgs(KELPA_OUT_FIELD_DEF, a, b, c, u1, u2);
}
int32_t FieldFormat(uint32_t a, uint32_t b, uint32_t c, uint64_t u1, uint64_t u2) {
    return ThreeArgs(KELPA_OUT_FIELD_FORMAT, a, b, c, u1, u2);
}
int32_t FieldAttr(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint64_t u1, uint64_t u2) {
    return Record(u1, u2, KELPA_OUT_FIELD_ATTR, {a, b, c, d});
}
int32_t SectionName(const char* name, uint64_t u1, uint64_t u2) {
    // A null name is recorded as an empty string, because building a std::string from a null
    // pointer is undefined.
    From(u1)->Record(HostCall::Named(KELPA_OUT_SECTION_NAME, name != nullptr ? name : ""), u2);
    return 0;
}
// A null pointer is recorded with empty data and still counts as a field, so the fields after it
// keep their right sizes.
int32_t FieldData(const void* value, uint64_t u1, uint64_t u2) {
    HostCall call = HostCall::Of(KELPA_OUT_FIELD_DATA);
    const auto* bytes = static_cast<const uint8_t*>(value);
    if (bytes != nullptr) {
        // The size must be asked before Record, since Track then moves on to the next field. In
        // the TAR layout, after one OutFieldEnd the index is 1, a Number64, and 8 bytes are
        // copied.
        call.data.assign(bytes, bytes + From(u1)->FieldDataSize());
    }
    From(u1)->Record(std::move(call), u2);
    return 0;
}
int32_t Break(uint32_t type, uint32_t zero, uint64_t u1, uint64_t u2) {
    // Recording comes first, so a breakAnswer callback sees this break in calls() and the field
    // index is already back at 0.
    Record(u1, u2, KELPA_OUT_BREAK, {type, zero});
    return From(u1)->AnswerBreak(type);
}

// The cast drops the signature. The call is only defined if the caller converts the pointer back
// to the function's real type, so each handler's parameters must match what the library passes for
// that routine.
template <typename Fn> HostRoutine AsRoutine(Fn* fn) {
    return reinterpret_cast<HostRoutine>(fn);
}

// Reads width bytes, at most 8, with the lowest byte first, whatever the byte order of the
// machine. The bytes 34 12 give 0x1234. Bytes past the end of data count as zero, so short or
// empty data needs no check by the caller.
uint64_t LoadLittle(const std::vector<uint8_t>& data, size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width && at + i < data.size(); ++i) {
        value |= static_cast<uint64_t>(data[at + i]) << (8 * i);
    }
    return value;
}

// A HostCall does not keep the field's kind, so the kind is derived from the data itself. 16 bytes
// are a position only if their first eight load as 16; restart then lies at offset 8 and logical
// at 12. Whatever fits neither size test becomes a DateTime32 from its first four bytes, and empty
// data gives 0.
FieldValue ValueOfData(const HostCall& call) {
    FieldValue value;
    if (call.data.size() == 16 && LoadLittle(call.data, 0, 8) == 16) {
        value.kind = FieldKind::Position;
        value.position.restart = static_cast<uint32_t>(LoadLittle(call.data, 8, 4));
        value.position.logical = static_cast<uint32_t>(LoadLittle(call.data, 12, 4));
    } else if (call.data.size() == 8) {
        value.kind = FieldKind::Number64;
        value.number = LoadLittle(call.data, 0, 8);
    } else {
        value.kind = FieldKind::DateTime32;
        value.number = LoadLittle(call.data, 0, 4);
    }
    return value;
}

const char* KindName(FieldKind kind) {
    switch (kind) {
    case FieldKind::Text:
        return "text";
    case FieldKind::Number64:
        return "number";
    case FieldKind::DateTime32:
        return "datetime";
    case FieldKind::Position:
        return "position";
    }
    // Reached only by a value outside the enumerators. With no default label above, compilers can
    // warn when a new kind has no name.
    return "?";
}

bool IsDescription(int routine) {
    switch (routine) {
    case KELPA_OUT_SECTION_TYPE:
    case KELPA_OUT_SECTION_NAME:
    case KELPA_OUT_FIELD_ATTR:
    case KELPA_OUT_FIELDS_BEGIN:
    case KELPA_OUT_FIELD_DEF:
    case KELPA_OUT_FIELD_FORMAT:
    case KELPA_OUT_FIELDS_END:
    // An error reported between two field calls is skipped too, so it neither ends nor changes the
    // entry being built.
    case KELPA_OUT_REPORT_ERROR:
        return true;
    default:
        return false;
    }
}

} // namespace

HostCall HostCall::Of(int routine, std::vector<uint64_t> args) {
    HostCall call;
    call.routine = routine;
    call.args = std::move(args);
    return call;
}

HostCall HostCall::Named(int routine, std::string text) {
    HostCall call;
    call.routine = routine;
    call.text = std::move(text);
    return call;
}

bool operator==(const HostCall& a, const HostCall& b) {
    return a.routine == b.routine && a.args == b.args && a.data == b.data && a.text == b.text;
}

// Prints, for example, routine 5(0x1, 0xff). The stream is set back to decimal after each hex
// value, since std::hex would otherwise stay in force for whatever the test prints next.
std::ostream& operator<<(std::ostream& out, const HostCall& call) {
    out << "routine " << call.routine << "(";
    const char* sep = "";
    for (uint64_t arg : call.args) {
        out << sep << "0x" << std::hex << arg << std::dec;
        sep = ", ";
    }
    if (!call.text.empty()) {
        out << sep << '"' << call.text << '"';
    }
    if (!call.data.empty()) {
        out << sep << "data[" << call.data.size() << "]";
        for (uint8_t byte : call.data) {
            // Without the cast the byte would be printed as a character.
            out << ' ' << std::hex << static_cast<unsigned>(byte) << std::dec;
        }
    }
    return out << ")";
}

// Sets the user words and then each routine. A further output routine needs a handler above and a
// row in this table; its handler must reach Record for the call to be seen.
void RecordingHost::Install(void* proc) {
    VwSetUser(reinterpret_cast<uint64_t>(this), kRecordingUser2, proc);
    const struct {
        int number;
        HostRoutine routine;
    } table[] = {
        {KELPA_OUT_CHAR, AsRoutine(&Char)},
        {KELPA_OUT_FIELD_END, AsRoutine(&FieldEnd)},
        {KELPA_OUT_BREAK, AsRoutine(&Break)},
        {KELPA_OUT_FIELD_DATA, AsRoutine(&FieldData)},
        {KELPA_OUT_FIELDS_BEGIN, AsRoutine(&FieldsBegin)},
        {KELPA_OUT_FIELDS_END, AsRoutine(&FieldsEnd)},
        {KELPA_OUT_SECTION_TYPE, AsRoutine(&SectionType)},
        {KELPA_OUT_SECTION_NAME, AsRoutine(&SectionName)},
        {KELPA_OUT_REPORT_ERROR, AsRoutine(&ReportError)},
        {KELPA_OUT_CHARSET, AsRoutine(&Charset)},
        {KELPA_OUT_FIELD_ATTR, AsRoutine(&FieldAttr)},
        {KELPA_OUT_FIELD_DEF, AsRoutine(&FieldDef)},
        {KELPA_OUT_FIELD_FORMAT, AsRoutine(&FieldFormat)},
        {KELPA_OUT_TEXT_BEGIN, AsRoutine(&TextBegin)},
    };
    for (const auto& entry : table) {
        VwSetSoRtn(static_cast<int16_t>(entry.number), entry.routine, proc);
    }
}

// A second call for the same type adds to the answers still waiting and does not replace them.
void RecordingHost::QueueBreakAnswers(uint32_t type, std::vector<int32_t> answers) {
    auto& queue = breakQueues_[type];
    queue.insert(queue.end(), answers.begin(), answers.end());
}

// Each kind other than kSingleCompressedFile gets the TAR layout. The field index is left alone,
// so call this between entries; the next OutFieldsEnd replaces the layout chosen here.
void RecordingHost::SetLayoutForKind(uint16_t archiveKind) {
    layout_ = archiveKind == kSingleCompressedFile
                  ? std::vector<FieldKind>{FieldKind::Text, FieldKind::Position}
                  : TarLayout();
}

// Index 1 takes 8 bytes, index 2 takes 4 and index 5 takes 16. ReportedPositions counts on the
// position being the last field.
std::vector<FieldKind> RecordingHost::TarLayout() {
    return {FieldKind::Text, FieldKind::Number64, FieldKind::DateTime32,
            FieldKind::Text, FieldKind::Text,     FieldKind::Position};
}

// A wrong second user word is only counted; the call is recorded all the same.
void RecordingHost::Record(HostCall call, uint64_t user2) {
    if (user2 != kRecordingUser2) {
        ++badUserWords_;
    }
    // Must run before the move below, which leaves call without its arguments.
    Track(call);
    calls_.push_back(std::move(call));
}

// Follows the section description and the current entry's fields, so that OutFieldData knows
// the size of the value it is given.
void RecordingHost::Track(const HostCall& call) {
    switch (call.routine) {
    case KELPA_OUT_FIELDS_BEGIN:
        describing_.clear();
        break;
    case KELPA_OUT_FIELD_FORMAT:
        // The free function FieldFormat passes three arguments; a call with fewer would make at()
        // throw.
        describing_.push_back(KindOfFormat(call.args.at(2)));
        break;
    case KELPA_OUT_FIELDS_END:
        // The new layout takes effect only when the description is complete. Until then the former
        // one stays valid.
        layout_ = describing_;
        fieldIndex_ = 0;
        break;
    case KELPA_OUT_FIELD_END:
    case KELPA_OUT_FIELD_DATA:
        // A text moves the index at its end, not at its characters, and any other value moves it
        // with its single data call.
        ++fieldIndex_;
        break;
    case KELPA_OUT_BREAK:
        fieldIndex_ = 0;
        break;
    default:
        break;
    }
}

// Each queued answer is used once. With 1 and 2 queued for type 5, the breaks of type 5 get 1,
// then 2, and from then on what breakAnswer returns, or 0 if it is not set.
int32_t RecordingHost::AnswerBreak(uint32_t type) {
    auto queue = breakQueues_.find(type);
    if (queue != breakQueues_.end() && !queue->second.empty()) {
        int32_t answer = queue->second.front();
        queue->second.pop_front();
        return answer;
    }
    return breakAnswer ? breakAnswer(type) : 0;
}

FieldKind RecordingHost::CurrentFieldKind() const {
    return fieldIndex_ < layout_.size() ? layout_[fieldIndex_] : FieldKind::Text;
}

size_t RecordingHost::FieldDataSize() const {
    return SizeOfKind(CurrentFieldKind());
}

// Code 0xE9 becomes the byte E9, while 0x20AC becomes '?'.
std::string FieldValue::Narrow() const {
    std::string out;
    for (char16_t code : codes) {
        out.push_back(code > 0xFF ? '?' : static_cast<char>(code));
    }
    return out;
}

std::string FieldValue::Utf8() const {
    std::string out;
    for (char16_t code : codes) {
        const auto c = static_cast<uint32_t>(code);
        // One, two or three bytes, by the size of the code: 0xE9 gives C3 A9, and 0x20AC gives E2
        // 82 AC.
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Only the member that belongs to the kind is compared, so values left in the other members do not
// matter.
bool operator==(const FieldValue& a, const FieldValue& b) {
    if (a.kind != b.kind) {
        return false;
    }
    switch (a.kind) {
    case FieldKind::Text:
        return a.codes == b.codes;
    case FieldKind::Position:
        return a.position.restart == b.position.restart && a.position.logical == b.position.logical;
    default:
        return a.number == b.number;
    }
}

// Numbers appear in both bases, as in number 255 (0xff). Codes outside printable ASCII are written
// as an escape without leading zeros, so that invisible differences show up in a failed test.
std::ostream& operator<<(std::ostream& out, const FieldValue& value) {
    out << KindName(value.kind) << ' ';
    switch (value.kind) {
    case FieldKind::Text:
        out << '"';
        for (char16_t code : value.codes) {
            if (code >= 0x20 && code < 0x7F) {
                out << static_cast<char>(code);
            } else {
                out << "\\u" << std::hex << static_cast<unsigned>(code) << std::dec;
            }
        }
        return out << '"';
    case FieldKind::Position:
        return out << '(' << value.position.restart << ", " << value.position.logical << ')';
    default:
        return out << value.number << " (0x" << std::hex << value.number << std::dec << ')';
    }
}

FieldValue TextValue(const std::string& narrow) {
    FieldValue value;
    for (char c : narrow) {
        // Going through unsigned char keeps bytes above 0x7F in range: where char is signed, E9
        // would otherwise become 0xFFE9.
        value.codes.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    }
    return value;
}

FieldValue NumberValue(uint64_t number) {
    FieldValue value;
    value.kind = FieldKind::Number64;
    value.number = number;
    return value;
}

FieldValue DateTimeValue(uint32_t number) {
    FieldValue value;
    value.kind = FieldKind::DateTime32;
    value.number = number;
    return value;
}

FieldValue PositionValue(uint32_t restart, uint32_t logical) {
    FieldValue value;
    value.kind = FieldKind::Position;
    value.position = {restart, logical};
    return value;
}

bool operator==(const ListedEntry& a, const ListedEntry& b) {
    return a.breakType == b.breakType && a.fields == b.fields;
}

// Prints, for example, {text "a"; break 5}.
std::ostream& operator<<(std::ostream& out, const ListedEntry& entry) {
    out << "{";
    for (const FieldValue& value : entry.fields) {
        out << value << "; ";
    }
    return out << "break " << entry.breakType << "}";
}

// Walks the calls once, with the open text in text and the finished values in current.
std::vector<ListedEntry> ListedEntries(const std::vector<HostCall>& calls) {
    std::vector<ListedEntry> entries;
    ListedEntry current;
    FieldValue text;
    bool inText = false;
    for (const HostCall& call : calls) {
        if (IsDescription(call.routine)) {
            continue;
        }
        switch (call.routine) {
        case KELPA_OUT_TEXT_BEGIN:
            // Starts afresh, so characters that came outside a text do not leak into this one.
            text = FieldValue{};
            inText = true;
            break;
        case KELPA_OUT_CHAR:
            text.codes.push_back(static_cast<char16_t>(call.args.at(0)));
            break;
        case KELPA_OUT_FIELD_END:
            current.fields.push_back(text);
            text = FieldValue{};
            inText = false;
            break;
        case KELPA_OUT_FIELD_DATA:
            current.fields.push_back(ValueOfData(call));
            break;
        case KELPA_OUT_BREAK:
            current.breakType = static_cast<uint32_t>(call.args.at(0));
            // An entry is added even when no value came before the break, so the entries match the
            // breaks one to one.
            entries.push_back(current);
            current = ListedEntry{};
            break;
        default:
            break;
        }
    }
    // A text still open when the list stops is kept with the codes it has, even none, so a test
    // can see where the output was cut off.
    if (inText) {
        current.fields.push_back(text);
    }
    if (!current.fields.empty()) {
        entries.push_back(current);
    }
    return entries;
}

std::vector<ListedEntry> ReportedEntries(const std::vector<HostCall>& calls) {
    std::vector<ListedEntry> reported;
    for (ListedEntry& entry : ListedEntries(calls)) {
        if (entry.breakType == KELPA_BREAK_ENTRY_END) {
            reported.push_back(std::move(entry));
        }
    }
    return reported;
}

std::vector<std::string> ReportedNames(const std::vector<HostCall>& calls) {
    std::vector<std::string> names;
    for (const ListedEntry& entry : ReportedEntries(calls)) {
        // An entry without fields gives an empty name, which keeps the names in step with
        // ReportedEntries by index.
        names.push_back(entry.fields.empty() ? std::string() : entry.fields[0].Narrow());
    }
    return names;
}

std::vector<Position> ReportedPositions(const std::vector<HostCall>& calls) {
    std::vector<Position> positions;
    for (const ListedEntry& entry : ReportedEntries(calls)) {
        // An entry with no fields gives (0, 0), as does one whose last field is not a position,
        // since the member then has its initial value.
        const EntryPosition p =
            entry.fields.empty() ? EntryPosition{0, 0} : entry.fields.back().position;
        positions.emplace_back(p.restart, p.logical);
    }
    return positions;
}

std::vector<HostCall> CallsOf(const std::vector<HostCall>& calls, int routine) {
    std::vector<HostCall> selected;
    for (const HostCall& call : calls) {
        if (call.routine == routine) {
            selected.push_back(call);
        }
    }
    return selected;
}

std::vector<uint64_t> FirstArgumentsOf(const std::vector<HostCall>& calls, int routine) {
    std::vector<uint64_t> values;
    for (const HostCall& call : CallsOf(calls, routine)) {
        // A call without arguments gives 0, so the result has one value for each matching call.
        values.push_back(call.args.empty() ? 0 : call.args[0]);
    }
    return values;
}

} // namespace kelpa::test
