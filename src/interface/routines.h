// The host's numbered output routines. Each is called through its own typed function, with the
// host's two user words last, so that no caller can get an argument list wrong.
#pragma once

#include "interface/filter_proc.h"

#include <cstdint>

namespace kelpa {

enum RoutineNumber : int {
    kOutChar = KELPA_OUT_CHAR,
    kOutFieldEnd = KELPA_OUT_FIELD_END,
    kOutBreak = KELPA_OUT_BREAK,
    kOutFieldData = KELPA_OUT_FIELD_DATA,
    kOutFieldsBegin = KELPA_OUT_FIELDS_BEGIN,
    kOutFieldsEnd = KELPA_OUT_FIELDS_END,
    kOutSectionType = KELPA_OUT_SECTION_TYPE,
    kOutSectionName = KELPA_OUT_SECTION_NAME,
    kOutReportError = KELPA_OUT_REPORT_ERROR,
    kOutCharset = KELPA_OUT_CHARSET,
    kOutFieldAttr = KELPA_OUT_FIELD_ATTR,
    kOutFieldDef = KELPA_OUT_FIELD_DEF,
    kOutFieldFormat = KELPA_OUT_FIELD_FORMAT,
    kOutTextBegin = KELPA_OUT_TEXT_BEGIN,
};

constexpr uint32_t kFieldEndCode = 13;

namespace detail {
// A slot the host left empty holds SODummy (null only before VwLocalUp). SODummy takes no
// arguments, and calling it through a routine's own type would be undefined, so an empty slot
// is served by an empty routine of exactly that type: nothing happens and the answer is 0.
template <typename... Args> struct EmptyRoutine {
    static int32_t Call(Args..., uint64_t, uint64_t) { return 0; }
};

inline bool IsEmptySlot(HostRoutine slot) {
    return slot == nullptr || slot == reinterpret_cast<HostRoutine>(&SODummy);
}

template <typename... Args> using Routine = int32_t (*)(Args..., uint64_t, uint64_t);

template <typename... Args> Routine<Args...> RoutineIn(const FilterProc* fp, RoutineNumber number) {
    const HostRoutine slot = fp->host.routines[number - 1];
    return IsEmptySlot(slot) ? &EmptyRoutine<Args...>::Call
                             : reinterpret_cast<Routine<Args...>>(slot);
}

template <typename... Args>
int32_t CallRoutine(const FilterProc* fp, RoutineNumber number, Args... args) {
    return RoutineIn<Args...>(fp, number)(args..., fp->host.user1, fp->host.user2);
}
} // namespace detail

// OutChar looked up once for the characters of one text: a name's characters are most of the
// routine calls a listing makes, and the slot and user words do not change within a text.
class CharOutput {
public:
    explicit CharOutput(const FilterProc* fp)
        : routine_(detail::RoutineIn<uint32_t>(fp, kOutChar)), user1_(fp->host.user1),
          user2_(fp->host.user2) {}
    void operator()(uint16_t code) const { routine_(code, user1_, user2_); }

private:
    detail::Routine<uint32_t> routine_;
    uint64_t user1_;
    uint64_t user2_;
};

inline void OutChar(const FilterProc* fp, uint16_t code) {
    detail::CallRoutine<uint32_t>(fp, kOutChar, code);
}
inline void OutFieldEnd(const FilterProc* fp) {
    detail::CallRoutine<uint32_t>(fp, kOutFieldEnd, kFieldEndCode);
}
// The only routine whose answer the filter reads: a nonzero low half ends the current call.
inline bool OutBreak(const FilterProc* fp, uint32_t type) {
    int32_t answer = detail::CallRoutine<uint32_t, uint32_t>(fp, kOutBreak, type, 0u);
    return static_cast<uint16_t>(answer) != 0;
}
inline void OutFieldData(const FilterProc* fp, const void* value) {
    detail::CallRoutine<const void*>(fp, kOutFieldData, value);
}
inline void OutFieldsBegin(const FilterProc* fp) {
    detail::CallRoutine<>(fp, kOutFieldsBegin);
}
inline void OutFieldsEnd(const FilterProc* fp) {
    detail::CallRoutine<>(fp, kOutFieldsEnd);
}
inline void OutSectionType(const FilterProc* fp, uint32_t a, uint32_t b, uint32_t c) {
    detail::CallRoutine<uint32_t, uint32_t, uint32_t>(fp, kOutSectionType, a, b, c);
}
inline void OutSectionName(const FilterProc* fp, const char* name) {
    detail::CallRoutine<const char*>(fp, kOutSectionName, name);
}
inline void OutReportError(const FilterProc* fp, uint32_t code) {
    detail::CallRoutine<uint32_t>(fp, kOutReportError, code);
}
inline void OutCharset(const FilterProc* fp, uint32_t charset) {
    detail::CallRoutine<uint32_t>(fp, kOutCharset, charset);
}
inline void OutFieldAttr(const FilterProc* fp, uint32_t code, uint32_t value) {
    detail::CallRoutine<uint32_t, uint32_t, uint32_t, uint32_t>(fp, kOutFieldAttr, code, value, 0u,
                                                                0u);
}
inline void OutFieldDef(const FilterProc* fp, uint32_t width, uint32_t labelId, uint32_t kind) {
    detail::CallRoutine<uint32_t, uint32_t, uint32_t>(fp, kOutFieldDef, width, labelId, kind);
}
inline void OutFieldFormat(const FilterProc* fp, uint32_t a, uint32_t b, uint32_t c) {
    detail::CallRoutine<uint32_t, uint32_t, uint32_t>(fp, kOutFieldFormat, a, b, c);
}
inline void OutTextBegin(const FilterProc* fp) {
    detail::CallRoutine<>(fp, kOutTextBegin);
}

} // namespace kelpa
