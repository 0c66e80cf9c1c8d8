// A host's output routines that record every call with its arguments, in order, so tests can
// assert exactly what a host would see. Install it on a FilterProc after VwLocalUp; user1 then
// points at the recorder and user2 carries kRecordingUser2, which every call checks.
//
// OutFieldData passes only a pointer, so the recorder must know how many bytes lie behind it. A
// real host learns that from the section description, and so does this one: it reads the field
// formats of VwStreamSection and counts the fields of the current entry. Before any section is
// described it assumes the six fields of a TAR listing; SetLayoutForKind picks another.
#pragma once

#include "interface/filter_proc.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kelpa::test {

constexpr uint64_t kRecordingUser2 = 0x5EC0D0002ull;

enum class FieldKind { Text, Number64, DateTime32, Position };

// One call as the host saw it. `args` are the numeric arguments before the user words;
// `data` the bytes behind OutFieldData's pointer; `text` OutSectionName's string.
struct HostCall {
    int routine = 0;
    std::vector<uint64_t> args;
    std::vector<uint8_t> data;
    std::string text;

    static HostCall Of(int routine, std::vector<uint64_t> args = {});
    static HostCall Named(int routine, std::string text);
};
bool operator==(const HostCall& a, const HostCall& b);
inline bool operator!=(const HostCall& a, const HostCall& b) {
    return !(a == b);
}
std::ostream& operator<<(std::ostream& out, const HostCall& call);

class RecordingHost {
public:
    RecordingHost() = default;
    // Installs the routines and user words on proc at once.
    explicit RecordingHost(void* proc) { Install(proc); }
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;

    void Install(void* proc);

    const std::vector<HostCall>& calls() const { return calls_; }
    void Clear() { calls_.clear(); }
    // Calls whose second user word was not kRecordingUser2.
    uint64_t badUserWords() const { return badUserWords_; }

    // OutBreak answers: first the queue of its type, then `breakAnswer`, else 0.
    void QueueBreakAnswers(uint32_t type, std::vector<int32_t> answers);
    std::function<int32_t(uint32_t type)> breakAnswer;
    // Called after each OutReportError is recorded, while the filter waits: a host that asks
    // the filter what it knows of the error asks it then.
    std::function<void(uint32_t code)> onReportError;

    void SetLayout(std::vector<FieldKind> layout) { layout_ = std::move(layout); }
    void SetLayoutForKind(uint16_t archiveKind);
    const std::vector<FieldKind>& layout() const { return layout_; }

    // Called by the installed routines.
    void Record(HostCall call, uint64_t user2);
    int32_t AnswerBreak(uint32_t type);
    size_t FieldDataSize() const;
    FieldKind CurrentFieldKind() const;

private:
    void Track(const HostCall& call);

    std::vector<HostCall> calls_;
    std::map<uint32_t, std::deque<int32_t>> breakQueues_;
    std::vector<FieldKind> layout_ = TarLayout();
    std::vector<FieldKind> describing_;
    size_t fieldIndex_ = 0;
    uint64_t badUserWords_ = 0;

    static std::vector<FieldKind> TarLayout();
};

// One field value of a listed entry.
struct FieldValue {
    FieldKind kind = FieldKind::Text;
    std::u16string codes; // Text: the OutChar codes
    uint64_t number = 0;  // Number64, DateTime32
    EntryPosition position{0, 0};

    // The codes as bytes (codes above 0xFF as '?'): compares directly with narrow names.
    std::string Narrow() const;
    // The codes as UTF-8 text, for names that are not ASCII.
    std::string Utf8() const;
};
bool operator==(const FieldValue& a, const FieldValue& b);
std::ostream& operator<<(std::ostream& out, const FieldValue& value);
FieldValue TextValue(const std::string& narrow);
FieldValue NumberValue(uint64_t number);
FieldValue DateTimeValue(uint32_t value);
FieldValue PositionValue(uint32_t restart, uint32_t logical);

// The values reported before one OutBreak, and that break.
struct ListedEntry {
    std::vector<FieldValue> fields;
    uint32_t breakType = 0;
};
bool operator==(const ListedEntry& a, const ListedEntry& b);
std::ostream& operator<<(std::ostream& out, const ListedEntry& entry);

// Assembles a recorded call list into listed entries: texts from OutTextBegin, OutChar...,
// OutFieldEnd (OutCharset inside a text is skipped), numbers and positions from OutFieldData,
// one ListedEntry per OutBreak. Values after the last break come as an entry with breakType 0.
// Section description calls are ignored.
std::vector<ListedEntry> ListedEntries(const std::vector<HostCall>& calls);
// Only the entries ended by OutBreak(5), with their field values.
std::vector<ListedEntry> ReportedEntries(const std::vector<HostCall>& calls);
// The first field (the name) of every reported entry, narrowed.
std::vector<std::string> ReportedNames(const std::vector<HostCall>& calls);
// The restart and logical halves of a position record.
using Position = std::pair<uint32_t, uint32_t>;
// The position record (the last field) of every reported entry.
std::vector<Position> ReportedPositions(const std::vector<HostCall>& calls);
// The calls of one routine only.
std::vector<HostCall> CallsOf(const std::vector<HostCall>& calls, int routine);
// The first argument of each call of one routine: the break types of OutBreak, the codes of
// OutReportError.
std::vector<uint64_t> FirstArgumentsOf(const std::vector<HostCall>& calls, int routine);

} // namespace kelpa::test
