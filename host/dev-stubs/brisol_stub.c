/*
 * Development stub of the host engine's utility library, brisol: the three functions the filter
 * imports from it, each answering as an engine without special settings does, so that a host
 * loads and drives the filter before its own engine library is ready. It keeps no state, so the
 * filter may call it from every thread that works on a stream. Replace it by the engine's own
 * library when that is ready: a host never ships it.
 */
#include <kelpa/host_abi.h>

/*
 * Whether `byte` begins a two-byte character in the character set `charset`. The filter asks for
 * each byte of an entry's name, owner and group when the input's character set (OpenInfo) is
 * none of UTF-8 (0xB000B), 16-bit Unicode (0x14B00000) and the single-byte sets (bit 0x100
 * set). Nonzero: the byte and the one after it are one character, sent as one OutChar code,
 * lead byte high. The stub knows no double-byte set: 0, every byte is one character.
 */
int32_t UTIsLeadByte(uint32_t charset, uint32_t byte) {
    (void)charset;
    (void)byte;
    return 0;
}

/*
 * Turns the NUL-terminated wide (UTF-16LE) text at `src` into NUL-terminated narrow text at
 * `dest`. The filter calls it once per open, in place (dest == src, 520 bytes), when the input
 * stream's GetInfo 14 calls the file name that GetInfo 3 wrote wide text; its result is not
 * looked at. The stub writes one byte per unit, '?' for a unit above 0xFF: unit i is read before
 * byte i is written, so the copy in place is safe.
 */
int32_t UTswstrcpy(void* dest, const void* src) {
    unsigned char* out = (unsigned char*)dest;
    const unsigned char* in = (const unsigned char*)src;
    unsigned long i = 0;
    for (;; ++i) {
        unsigned unit = (unsigned)in[2 * i] | ((unsigned)in[2 * i + 1] << 8);
        if (unit == 0) {
            break;
        }
        out[i] = unit > 0xFF ? (unsigned char)'?' : (unsigned char)unit;
    }
    out[i] = 0;
    return 0;
}

/*
 * The engine's global option `option`, written into `value` (room for *size bytes). The filter
 * asks for one option only, 0x42B5E, with a uint32_t and *size = 4, when it describes the
 * section of a compressed input (VwStreamSection with file id 1806): 0 and a nonzero value
 * refuse compressed input (the filter reports error 270 and describes the section all the
 * same); any other result means the option is not delivered and refuses nothing. The stub
 * delivers no option: 1.
 */
int32_t UTGetGlobalOption(uint32_t option, void* value, uint32_t* size) {
    (void)option;
    (void)value;
    (void)size;
    return 1;
}
