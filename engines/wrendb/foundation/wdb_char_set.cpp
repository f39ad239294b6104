/*
 * Builds nineteen fixed character classes and answers membership questions about them. A set keeps
 * one bit per code in a bitmap whose positions start at 1, so code c lives at bit c + 1. The first
 * query constructs all the sets and then folds them into a table with one 32-bit mask per code
 * below 256. InCharSet reads only that table, while EngineCharSet hands out the sets themselves.
 */
#include "engines/wrendb/foundation/wdb_char_set.h"

#include <array>
#include <cstddef>

namespace wrendb {

TWDBCharSet::TWDBCharSet() {
    FBits.SetSize(256);
}

void TWDBCharSet::AddChar(uint32_t code) {
    if (code > 0xFFFF) {
        return;
    }
    if (static_cast<int32_t>(code) >= FBits.Size()) {
        FBits.SetSize(static_cast<int32_t>(code) + 1);
    }
    FBits.SetBit(static_cast<int32_t>(code) + 1);
}

void TWDBCharSet::AddRange(uint32_t first, uint32_t last) {
    for (uint32_t c = first; c <= last && last >= first; ++c) {
        AddChar(c);
    }
}

namespace {

void AddLetters8(TWDBCharSet& set) {
    // The Windows-1252 letters of codes 131..255.
    for (uint32_t c : {131u, 138u, 140u, 142u, 154u, 156u, 158u, 159u}) {
        set.AddChar(c);
    }
    // The gaps at 215 and 247 are the multiplication and division signs, which sit among the
    // letters in Windows-1252.
    set.AddRange(192, 214);
    set.AddRange(216, 246);
    set.AddRange(248, 255);
}

void AddChars(TWDBCharSet& set, const char* chars) {
    for (; *chars != 0; ++chars) {
        set.AddChar(static_cast<unsigned char>(*chars));
    }
}

struct EngineSets {
    std::array<TWDBCharSet, 20> Sets;            // index = set number; 0 unused
    std::array<uint32_t, 256> Classes{};          // bit n set when the code is in set n

    EngineSets() {
        AddChars(Sets[1], "dDmMyY");
        AddChars(Sets[2], "hHmMsSzZnN");
        AddChars(Sets[3], "aAmMpP");
        Sets[4].AddRange(0, 32);
        AddChars(Sets[5], " _-()");
        Sets[5].AddRange('A', 'Z');
        Sets[5].AddRange('a', 'z');
        Sets[5].AddRange('0', '9');
        AddLetters8(Sets[5]);
        AddChars(Sets[6], "_");
        Sets[6].AddRange('A', 'Z');
        Sets[6].AddRange('a', 'z');
        AddLetters8(Sets[6]);
        Sets[7].AddRange('a', 'z');
        Sets[7].AddRange(224, 246);
        Sets[7].AddRange(248, 254);
        Sets[8].AddRange('A', 'Z');
        Sets[8].AddRange(192, 214);
        Sets[8].AddRange(216, 222);
        Sets[9].AddRange('A', 'Z');
        Sets[9].AddRange('a', 'z');
        Sets[9].AddRange('0', '9');
        Sets[10].AddRange('0', '9');
        Sets[11].AddRange('A', 'Z');
        Sets[11].AddRange('a', 'z');
        AddLetters8(Sets[11]);
        // Set 12 is the complement of sets 10 and 11, so both must be filled before this loop
        // runs.
        for (uint32_t c = 0; c < 256; ++c) {
            if (!Sets[11].Contains(c) && !Sets[10].Contains(c)) {
                Sets[12].AddChar(c);
            }
        }
        Sets[13].AddChar(10);
        Sets[13].AddChar(13);
        AddChars(Sets[14], "\"'");
        AddChars(Sets[15], "Ee");
        AddChars(Sets[16], "+-");
        AddChars(Sets[17], "sS");
        Sets[18].AddRange(0, 32);
        AddChars(Sets[18], ",");
        AddChars(Sets[19], "<>/");
        // This must stay last, because a set changed later would no longer agree with its masks.
        // The digit '7' is in sets 5, 9 and 10, so its mask is 32 + 512 + 1024 = 1568.
        for (uint32_t c = 0; c < 256; ++c) {
            for (uint32_t s = 1; s < 20; ++s) {
                if (Sets[s].Contains(c)) {
                    Classes[c] |= 1u << s;
                }
            }
        }
    }
};

const EngineSets& Engine() noexcept {
    static const EngineSets sets;
    return sets;
}

}  // namespace

const TWDBCharSet& EngineCharSet(TWDBCharSetId id) noexcept {
    return Engine().Sets[static_cast<size_t>(id)];
}

bool InCharSet(TWDBCharSetId id, char16_t ch) noexcept {
    // The range test comes first because the table has just 256 entries.
    return ch < 256 && ((Engine().Classes[ch] >> static_cast<uint32_t>(id)) & 1u) != 0;
}

}  // namespace wrendb
