#pragma once
// `TWDBCharSet`: a set of 16-bit characters (one bit per code, over a TWDBBitmap), and the
// nineteen engine character sets that every character-class test of the lexer, the identifier
// rules, the word splitter and the case folding asks.
//
// The engine sets are built once, on first use, and only read afterwards: shared by all
// threads without locks. Letters above 127 are those of Windows-1252 taken as code units
// 128..255; codes above 255 belong to no engine set.

#include <cstdint>

#include "engines/wrendb/foundation/wdb_bitmap.h"

namespace wrendb {

class TWDBCharSet {
public:
    // An empty set of 256 codes.
    TWDBCharSet();

    // Grows the set to cover codes above 255.
    void AddChar(uint32_t code);
    // Nothing when last < first.
    void AddRange(uint32_t first, uint32_t last);
    // False for codes at or above the bitmap size.
    bool ContainsAnsi(uint8_t code) const noexcept { return Contains(code); }
    bool Contains(uint32_t code) const noexcept {
        return static_cast<int64_t>(code) < FBits.Size() && FBits.GetBit(static_cast<int32_t>(code) + 1);
    }

private:
    TWDBBitmap FBits;
};

// The numbers of the engine character sets.
enum class TWDBCharSetId : int32_t {
    DateMaskLetters = 1,     // d D m M y Y
    TimeMaskLetters = 2,     // h H m M s S z Z n N
    AmPmLetters = 3,         // a A m M p P
    Blanks = 4,              // 0..32
    IdentChars = 5,          // blank _ - ( ) letters digits
    IdentStartChars = 6,     // _ letters
    LowerCaseLetters = 7,
    UpperCaseLetters = 8,
    AsciiLettersDigits = 9,
    Digits = 10,
    Letters = 11,
    WordDelimiters = 12,     // codes 0..255 that are neither letters nor digits
    LineBreaks = 13,
    Quotes = 14,
    ExponentLetters = 15,
    Signs = 16,
    FormatLetters = 17,      // s S
    CommaTextSpecials = 18,  // 0..32 and ","
    TagChars = 19,           // < > /
};

// The engine set of that number (built on first use; never freed before exit).
const TWDBCharSet& EngineCharSet(TWDBCharSetId id) noexcept;

// One bit test on the 256-entry class table: true when ch is in the engine set.
bool InCharSet(TWDBCharSetId id, char16_t ch) noexcept;

}  // namespace wrendb
