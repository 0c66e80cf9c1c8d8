// What a step of the archive walk, the listing or the extraction came to: the one result that
// passes from layer to layer. The outcomes that are damage carry the error the host is told of.
#pragma once

#include <kelpa/host_abi.h>

#include <cstdint>

namespace kelpa {

enum class Outcome : uint16_t {
    kOk,             // done: an entry read, a header found, a copy complete
    kMoreInput,      // a stretch of input read without reaching the goal: the step goes on when
                     // called again, and the host may be offered a checkpoint meanwhile
    kBreak,          // the host ended the call at a break
    kEnd,            // the end of the archive
    kDamagedHeader,  // a block where a header belongs is none; the walk scans on past it
    kDamagedRecords, // an entry whose pax records were malformed in part; it is usable
    kDamagedStream,  // compressed data that cannot be decoded; the walk goes on past it
    kUnusable,       // an entry that cannot serve as asked: data that cannot be rebuilt, or
                     // a skip past its data that would wrap
    kReadError,      // a read, a seek or the heap failed, or the input ends inside an entry
    kBeyondReach,    // a position the host stream or a position record cannot hold
};

// The error reported to the host for an outcome that is one, else 0.
constexpr uint32_t ErrorCodeOf(Outcome outcome) {
    switch (outcome) {
    case Outcome::kDamagedHeader:
        return KELPA_ERROR_DAMAGED_HEADER;
    case Outcome::kDamagedRecords:
        return KELPA_ERROR_DAMAGED_RECORDS;
    case Outcome::kDamagedStream:
        return KELPA_ERROR_DAMAGED_STREAM;
    case Outcome::kReadError:
        return KELPA_ERROR_READ;
    case Outcome::kBeyondReach:
        return KELPA_ERROR_BEYOND_REACH;
    default:
        return 0;
    }
}

} // namespace kelpa
