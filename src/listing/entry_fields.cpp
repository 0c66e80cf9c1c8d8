// One TAR entry's visible fields, in the order the section defines them: name, size, MS-DOS
// date and time, owner, group.
#include "listing/entry_fields.h"

#include "interface/routines.h"

#include <cstring>

namespace kelpa {
namespace {

constexpr uint32_t kSecondsPerDay = 86400;
constexpr uint32_t kSecondsPerHour = 3600;
constexpr uint32_t kSecondsPerMinute = 60;
constexpr uint32_t kMinutesPerHour = 60;
// Days from 1970-01-01 to 1980-01-01, where MS-DOS dates begin.
constexpr uint32_t kDaysTo1980 = 3652;
// A four-year cycle from 1980 begins with its leap year. Every fourth year counts as leap, 2100
// too: values the host has already stored depend on that.
constexpr uint32_t kDaysPerCycle = 1461;
constexpr uint32_t kDaysPerLeapYear = 366;
constexpr uint32_t kDaysPerCommonYear = 365;
constexpr uint32_t kYearsPerCycle = 4;
constexpr uint32_t kMonthsPerYear = 12;

constexpr uint16_t kCommonYearMonths[kMonthsPerYear] = {31, 28, 31, 30, 31, 30,
                                                        31, 31, 30, 31, 30, 31};
constexpr uint16_t kLeapYearMonths[kMonthsPerYear] = {31, 29, 31, 30, 31, 30,
                                                      31, 31, 30, 31, 30, 31};

// Field positions of the MS-DOS date and time words.
constexpr uint32_t kYearShift = 9;
constexpr uint32_t kMonthShift = 5;
constexpr uint32_t kHourShift = 11;
constexpr uint32_t kMinuteShift = 5;
constexpr uint32_t kDateShift = 16;

uint32_t TimeWord(uint32_t secs) {
    uint32_t hour = secs / kSecondsPerHour;
    uint32_t minute = (secs / kSecondsPerMinute) % kMinutesPerHour;
    uint32_t second = secs % kSecondsPerMinute;
    return (hour << kHourShift) | (minute << kMinuteShift) | (second / 2);
}

// Days since 1980-01-01 (times before it take that day) to year, month and day.
uint32_t DateWord(uint32_t days) {
    uint32_t d = days >= kDaysTo1980 ? days - kDaysTo1980 : 0;
    uint32_t year = kYearsPerCycle * (d / kDaysPerCycle);
    uint32_t r = d % kDaysPerCycle;
    if (r >= kDaysPerLeapYear) {
        r -= kDaysPerLeapYear;
        year += 1;
        if (r >= kDaysPerCommonYear) {
            year += r / kDaysPerCommonYear;
            r %= kDaysPerCommonYear;
        }
    }
    const uint16_t* months = year % kYearsPerCycle == 0 ? kLeapYearMonths : kCommonYearMonths;
    uint32_t month = 0;
    while (month < kMonthsPerYear && r >= months[month]) {
        r -= months[month];
        ++month;
    }
    return (year << kYearShift) | ((month + 1) << kMonthShift) | (r + 1);
}

uint32_t BoundedLength(const char* text, size_t capacity) {
    const void* nul = std::memchr(text, '\0', capacity);
    size_t length =
        nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text) : capacity;
    return static_cast<uint32_t>(length);
}

void PutFixedText(const char* text, size_t capacity, FilterProc* fp) {
    PutText(reinterpret_cast<const uint8_t*>(text), BoundedLength(text, capacity), fp);
}

} // namespace

uint32_t MsDosDateTime(uint32_t mtime) {
    uint32_t date = DateWord(mtime / kSecondsPerDay);
    uint32_t time = TimeWord(mtime % kSecondsPerDay);
    return (date << kDateShift) + time;
}

void PutEntryFields(const EntryInfo* entry, FilterProc* fp) {
    PutFixedText(entry->name, entry->nameCapacity, fp);
    OutFieldData(fp, &entry->size);
    uint32_t dateTime = MsDosDateTime(entry->mtime);
    OutFieldData(fp, &dateTime);
    // Owner and group texts are always terminated: a header's copied text or a pax value.
    PutText(reinterpret_cast<const uint8_t*>(entry->owner),
            static_cast<uint32_t>(std::strlen(entry->owner)), fp);
    PutText(reinterpret_cast<const uint8_t*>(entry->group),
            static_cast<uint32_t>(std::strlen(entry->group)), fp);
}

} // namespace kelpa
