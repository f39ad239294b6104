// Collated comparison, case mapping, patterns and text-index words.
//
// The binary path (locale 0) is the hot one: index keys, names, keywords. It works on the two
// buffers in place: lengths are cut or trimmed first, then one pass compares code units, folding
// through a 256-entry table when case is ignored. The locale path hands the trimmed views to the
// ICU collator of the collation id (platform/locale).

#include "engines/wrendb/foundation/wdb_collation.h"

#include <algorithm>
#include <array>
#include <vector>

#include "engines/wrendb/foundation/wdb_char_set.h"
#include "engines/wrendb/foundation/wdb_collation_services.h"

namespace wrendb {

namespace {

// The case flag lies outside the locale mask, so a collation that has only this flag set still
// takes the binary path, with folding.
constexpr int32_t kCaseInsensitiveBit = 1 << 20;
constexpr int32_t kLocaleMask = 0x000FFFFF;

struct FoldTables {
    std::array<char16_t, 256> Upper{};
    std::array<char16_t, 256> Lower{};
    FoldTables() {
        for (char16_t c = 0; c < 256; ++c) {
            Upper[c] = c;
            Lower[c] = c;
        }
        // Within sets 7 and 8 the two cases lie exactly 32 apart, for example 97 to 65 and 224 to
        // 192. Codes in neither set keep the identity mapping from the first loop, so 223 folds to
        // itself.
        for (char16_t c = 0; c < 256; ++c) {
            if (InCharSet(TWDBCharSetId::LowerCaseLetters, c)) {
                Upper[c] = static_cast<char16_t>(c - 32);
            }
            if (InCharSet(TWDBCharSetId::UpperCaseLetters, c)) {
                Lower[c] = static_cast<char16_t>(c + 32);
            }
        }
        // These four pairs are not 32 apart (154 - 138 = 16, 255 - 159 = 96) and are missing from
        // sets 7 and 8, so they are entered by hand. Both directions must be kept in step.
        Upper[154] = 138;
        Upper[156] = 140;
        Upper[158] = 142;
        Upper[255] = 159;
        Lower[138] = 154;
        Lower[140] = 156;
        Lower[142] = 158;
        Lower[159] = 255;
    }
};

const FoldTables& Folds() noexcept {
    // Built on first call, which in turn builds the engine character sets, so neither depends on
    // the order in which static objects are initialized.
    static const FoldTables tables;
    return tables;
}

template <typename Char>
int32_t TrimBlanks(const Char* p, int32_t len) noexcept {
    // Only code 32 is trimmed; tabs and NULs count as text. A text of blanks alone ends with
    // length 0.
    while (len > 0 && p[len - 1] == Char(' ')) {
        --len;
    }
    return len;
}

template <typename Char>
int CompareBinary(const Char* a, int32_t lenA, const Char* b, int32_t lenB, bool ignoreCase,
                  int32_t compareLength) noexcept {
    const int32_t common = std::min(lenA, lenB);
    if (ignoreCase) {
        const auto& upper = Folds().Upper;
        for (int32_t i = 0; i < common; ++i) {
            // The cast to unsigned matters for 8-bit text: where char is signed, code 233 would
            // otherwise be negative and sort before 'a'.
            char16_t ca = static_cast<std::make_unsigned_t<Char>>(a[i]);
            char16_t cb = static_cast<std::make_unsigned_t<Char>>(b[i]);
            // Folding is looked up only when the raw units differ. It goes to upper case, which
            // decides where the characters between 'Z' and 'a' sort: '_' (95) comes after 'a'
            // folded to 65, but before an unfolded 'a' (97).
            if (ca != cb) {
                if (ca < 256) {
                    ca = upper[ca];
                }
                if (cb < 256) {
                    cb = upper[cb];
                }
                if (ca != cb) {
                    return ca < cb ? -1 : 1;
                }
            }
        }
    } else {
        for (int32_t i = 0; i < common; ++i) {
            const auto ca = static_cast<std::make_unsigned_t<Char>>(a[i]);
            const auto cb = static_cast<std::make_unsigned_t<Char>>(b[i]);
            if (ca != cb) {
                return ca < cb ? -1 : 1;
            }
        }
    }
    if (compareLength != 0 && common >= compareLength) {
        return 0;
    }
    // With no difference in the common part, the shorter text sorts first. When a compare length
    // is given, "ab" against "abc" is 0 for length 2, but -1 for length 3, because "ab" does not
    // fill it.
    return lenA < lenB ? -1 : (lenA > lenB ? 1 : 0);
}

template <typename Char>
void CutLengths(const Char* a, int32_t& lenA, const Char* b, int32_t& lenB,
                int32_t compareLength) noexcept {
    // Negative lengths become 0, and neither buffer is read for a length of 0.
    lenA = std::max(lenA, 0);
    lenB = std::max(lenB, 0);
    // The two modes treat blanks differently. "ab" followed by two blanks equals "ab" with compare
    // length 0, but is greater with compare length 4, since 4 units then stand against 2.
    if (compareLength != 0) {
        lenA = std::min(lenA, compareLength);
        lenB = std::min(lenB, compareLength);
    } else {
        lenA = TrimBlanks(a, lenA);
        lenB = TrimBlanks(b, lenB);
    }
}

}  // namespace

int CompareWideCharsCollated(int32_t collation, const char16_t* a, int32_t lenA, bool ignoreCase,
                             int32_t compareLength, int32_t lenB, const char16_t* b) {
    CutLengths(a, lenA, b, lenB, compareLength);
    // The flag in the collation can only add case folding; passing ignoreCase as false does not
    // switch it off.
    if ((collation & kCaseInsensitiveBit) != 0) {
        ignoreCase = true;
    }
    if ((collation & kLocaleMask) != 0) {
        int result = 0;
        if (LocaleCompareWide(collation, ignoreCase, std::u16string_view(a, lenA),
                              std::u16string_view(b, lenB), result)) {
            return result;
        }
        // An unknown locale falls back to the binary order.
    }
    return CompareBinary(a, lenA, b, lenB, ignoreCase, compareLength);
}

int CompareAnsiCharsCollated(int32_t collation, const char* a, int32_t lenA, bool ignoreCase,
                             int32_t compareLength, int32_t lenB, const char* b) {
    CutLengths(a, lenA, b, lenB, compareLength);
    if ((collation & kCaseInsensitiveBit) != 0) {
        ignoreCase = true;
    }
    // When the locale comparison reports false, control falls through to the byte order below,
    // using the lengths already cut.
    if ((collation & kLocaleMask) != 0) {
        int result = 0;
        if (LocaleCompareAnsi(collation, ignoreCase, std::string_view(a, lenA),
                              std::string_view(b, lenB), result)) {
            return result;
        }
    }
    return CompareBinary(a, lenA, b, lenB, ignoreCase, compareLength);
}

int CompareTextCollated(int32_t collation, std::u16string_view a, std::u16string_view b,
                        bool ignoreCase, int32_t compareLength) {
    return CompareWideCharsCollated(collation, a.data(), static_cast<int32_t>(a.size()),
                                    ignoreCase, compareLength, static_cast<int32_t>(b.size()),
                                    b.data());
}

bool EqualTextNoCase(std::u16string_view a, std::u16string_view b) noexcept {
    int32_t lenA = static_cast<int32_t>(a.size());
    int32_t lenB = static_cast<int32_t>(b.size());
    CutLengths(a.data(), lenA, b.data(), lenB, 0);
    // Folding maps one unit to one unit, so texts whose trimmed lengths differ cannot be equal and
    // the scan is skipped.
    return lenA == lenB && CompareBinary(a.data(), lenA, b.data(), lenB, true, 0) == 0;
}

bool EqualText(std::u16string_view a, std::u16string_view b) noexcept {
    int32_t lenA = static_cast<int32_t>(a.size());
    int32_t lenB = static_cast<int32_t>(b.size());
    CutLengths(a.data(), lenA, b.data(), lenB, 0);
    return lenA == lenB && std::u16string_view(a.data(), lenA) == std::u16string_view(b.data(), lenB);
}

size_t HashTextNoCase(std::u16string_view text) noexcept {
    // The characters EqualTextNoCase compares, folded as it folds them (FNV-1a).
    const auto& upper = Folds().Upper;
    // The hash must trim and fold exactly as EqualTextNoCase does, or equal keys would land in
    // different buckets. "Abc" with a trailing blank and "ABC" both hash the units A, B, C. A
    // change to either function needs the same change in the other.
    const int32_t length = TrimBlanks(text.data(), static_cast<int32_t>(text.size()));
    uint64_t hash = 14695981039346656037ULL;
    for (int32_t i = 0; i < length; ++i) {
        const char16_t c = text[static_cast<size_t>(i)];
        hash = (hash ^ (c < 256 ? upper[c] : c)) * 1099511628211ULL;
    }
    return static_cast<size_t>(hash);
}

int CompareTextNoCase(std::u16string_view a, std::u16string_view b) noexcept {
    int32_t lenA = static_cast<int32_t>(a.size());
    int32_t lenB = static_cast<int32_t>(b.size());
    CutLengths(a.data(), lenA, b.data(), lenB, 0);
    return CompareBinary(a.data(), lenA, b.data(), lenB, true, 0);
}

int CompareTextCase(std::u16string_view a, std::u16string_view b) noexcept {
    int32_t lenA = static_cast<int32_t>(a.size());
    int32_t lenB = static_cast<int32_t>(b.size());
    CutLengths(a.data(), lenA, b.data(), lenB, 0);
    return CompareBinary(a.data(), lenA, b.data(), lenB, false, 0);
}

// ---- Case mapping ---------------------------------------------------------------------------

char16_t BinaryUpperChar(char16_t ch) noexcept {
    return ch < 256 ? Folds().Upper[ch] : ch;
}

char16_t BinaryLowerChar(char16_t ch) noexcept {
    return ch < 256 ? Folds().Lower[ch] : ch;
}

std::u16string UpperCaseBinary(std::u16string_view text) {
    std::u16string result(text);
    for (char16_t& ch : result) {
        ch = BinaryUpperChar(ch);
    }
    return result;
}

std::u16string LowerCaseBinary(std::u16string_view text) {
    std::u16string result(text);
    for (char16_t& ch : result) {
        ch = BinaryLowerChar(ch);
    }
    return result;
}

std::u16string UpperCaseCollated(int32_t collation, std::u16string_view text) {
    // Only the locale bits choose the path, so option flags on locale 0 do not lead to a locale
    // call.
    if ((collation & kLocaleMask) == 0) {
        return UpperCaseBinary(text);
    }
    return LocaleChangeCase(collation, text, true);
}

std::u16string LowerCaseCollated(int32_t collation, std::u16string_view text) {
    if ((collation & kLocaleMask) == 0) {
        return LowerCaseBinary(text);
    }
    return LocaleChangeCase(collation, text, false);
}

// ---- Collation names ------------------------------------------------------------------------

void ParseCollationName(std::u16string_view name, std::u16string& baseName,
                        bool& caseInsensitive, bool& accentInsensitive, bool& kanaInsensitive,
                        bool& widthInsensitive) {
    // The name is copied before anything is written and baseName is assigned last, so name may be
    // a view of baseName itself.
    std::u16string base(name);
    bool* flags[] = {&caseInsensitive, &accentInsensitive, &kanaInsensitive, &widthInsensitive};
    const std::u16string_view suffixes[] = {u"_CI", u"_AI", u"_KI", u"_WI"};
    for (int i = 0; i < 4; ++i) {
        *flags[i] = false;
        // The search runs on an upper-case copy while the original keeps its spelling. Folding
        // keeps the length, so an index found in one is valid in the other as long as both are
        // erased together. "Latin1_ci_AS_ki" becomes "Latin1_AS" with the case and kana flags set.
        std::u16string upper = UpperCaseBinary(base);
        size_t at = upper.find(suffixes[i]);
        while (at != std::u16string::npos) {
            *flags[i] = true;
            base.erase(at, 3);
            upper.erase(at, 3);
            at = upper.find(suffixes[i], at);
        }
    }
    baseName = std::move(base);
}

// ---- Patterns -------------------------------------------------------------------------------

bool MatchesPattern(int32_t collation, std::u16string_view text, std::u16string_view pattern,
                    char16_t manyChar, char16_t oneChar, char16_t escapeChar) {
    if (pattern.empty()) {
        return false;
    }
    const size_t plen = pattern.size();
    const size_t tlen = text.size();
    // Characters that end a literal run. The zero tests keep a disabled oneChar or escapeChar from
    // matching a NUL in the pattern.
    auto isSpecial = [&](char16_t c) {
        return c == manyChar || (oneChar != 0 && c == oneChar) || (escapeChar != 0 && c == escapeChar);
    };
    // The caller must make sure that len units remain in both strings, because nothing is checked
    // here.
    auto sameRun = [&](size_t p, size_t t, size_t len) {
        if (collation == 0) {
            // Binary order with equal lengths and nothing ignored: the code units themselves.
            const char16_t* a = pattern.data() + p;
            const char16_t* b = text.data() + t;
            for (size_t i = 0; i < len; ++i) {
                if (a[i] != b[i]) {
                    return false;
                }
            }
            return true;
        }
        // Passing len as the compare length keeps blanks significant inside a run. Case is ignored
        // only if the collation carries that flag.
        return CompareWideCharsCollated(collation, pattern.data() + p, static_cast<int32_t>(len),
                                        false, static_cast<int32_t>(len),
                                        static_cast<int32_t>(len), text.data() + t) == 0;
    };
    // p and t walk the pattern and the text. retryP is the position after the latest manyChar and
    // retryT the next text position to try for it. Earlier manyChars need no memory, since giving
    // the latest one more text covers whatever they could still gain.
    size_t p = 0;
    size_t t = 0;
    bool haveRetry = false;
    size_t retryP = 0;
    size_t retryT = 0;
    while (true) {
        bool mismatch = false;
        if (p == plen) {
            if (t == tlen) {
                return true;
            }
            // The pattern ran out before the text. With "%ab" on "abab" the first "ab" matches at
            // 0 and leaves two characters, so the retry moves on and matches again at 2, where
            // both end together.
            mismatch = true;
        } else {
            const char16_t c = pattern[p];
            if (c == manyChar) {
                if (p + 1 == plen) {
                    return true;
                }
                // The manyChar first matches nothing, so t stays put; retryT is the start that
                // results if it takes one character.
                haveRetry = true;
                retryP = p + 1;
                retryT = t + 1;
                ++p;
                continue;
            }
            if (t == tlen) {
                return false;  // the text is used up and more than a final ManyChar remains
            }
            if (oneChar != 0 && c == oneChar) {
                ++p;
                ++t;
                continue;
            }
            // An escape followed by another character makes that character literal. An escape at
            // the very end of the pattern has nothing to protect and is matched as itself by the
            // branch below.
            if (escapeChar != 0 && c == escapeChar && p + 1 < plen) {
                if (sameRun(p + 1, t, 1)) {
                    p += 2;
                    ++t;
                    continue;
                }
                mismatch = true;
            } else {
                // The run takes its first character untested, so that a final escape is consumed
                // and each pass advances. Comparing whole runs also lets a locale collation see
                // neighbouring characters together.
                size_t end = p + 1;
                while (end < plen && !isSpecial(pattern[end])) {
                    ++end;
                }
                const size_t len = end - p;
                // The length test must come first, as it keeps sameRun within the text.
                if (tlen - t >= len && sameRun(p, t, len)) {
                    p = end;
                    t += len;
                    continue;
                }
                mismatch = true;
            }
        }
        if (mismatch) {
            // Without an earlier manyChar a mismatch is final. retryT may equal tlen, because the
            // rest of the pattern can still match empty text if it is another manyChar.
            if (!haveRetry || retryT > tlen) {
                return false;
            }
            p = retryP;
            t = retryT;
            // Limited to the binary collation, since other collations may treat different code
            // units as equal. For "%abc" on "xxabc" the first try at 0 fails, the scan jumps from
            // 1 to 2, and the run matches there.
            if (collation == 0 && p < plen && !isSpecial(pattern[p])) {
                // Binary order: a literal run can only start where its first character stands.
                while (t < tlen && text[t] != pattern[p]) {
                    ++t;
                }
                retryT = t;
            }
            // Moves past the start about to be tried, so repeated retries always progress and the
            // loop ends.
            ++retryT;
        }
    }
}

namespace {

struct PatternChar {
    char16_t Ch;
    bool Escaped;
};

// Resolves escapes once, so that later steps can tell a literal wildcard from a real one. With '!'
// as escape, "10!%%" gives '1', '0', an escaped '%' and a plain '%'. A lone escape at the end
// stays an ordinary character.
std::vector<PatternChar> Tokenize(std::u16string_view pattern, char16_t escapeChar) {
    std::vector<PatternChar> chars;
    chars.reserve(pattern.size());
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (escapeChar != 0 && pattern[i] == escapeChar && i + 1 < pattern.size()) {
            chars.push_back({pattern[i + 1], true});
            ++i;
        } else {
            chars.push_back({pattern[i], false});
        }
    }
    return chars;
}

}  // namespace

bool IsPrefixPattern(std::u16string_view pattern, char16_t manyChar, char16_t escapeChar) {
    // This also guarantees at least one token, which the access to the last one below relies on.
    if (pattern.empty() || pattern.back() != manyChar) {
        return false;
    }
    std::vector<PatternChar> chars = Tokenize(pattern, escapeChar);
    size_t end = chars.size();
    if (chars[end - 1].Escaped) {
        return false;
    }
    while (end > 0 && chars[end - 1].Ch == manyChar && !chars[end - 1].Escaped) {
        --end;
    }
    if (end > 0 && chars[end - 1].Ch == manyChar) {
        return false;  // an escaped ManyChar right before the trailing run
    }
    // A manyChar left before the trailing run rules out a prefix search, escaped or not. "ab%%"
    // passes, "a%b%" does not, and "%" alone passes with an empty prefix.
    for (size_t i = 0; i < end; ++i) {
        if (chars[i].Ch == manyChar) {
            return false;
        }
    }
    return true;
}

int32_t StripTrailingWildcards(std::u16string& pattern, char16_t manyChar, char16_t escapeChar) {
    if (pattern.empty() || pattern.back() != manyChar) {
        return 0;
    }
    std::vector<PatternChar> chars = Tokenize(pattern, escapeChar);
    size_t end = chars.size();
    // Stops at an escaped manyChar, which belongs to the literal prefix. With '!' as escape,
    // "a!_b%%" becomes "a_b" and returns 3. A pattern of wildcards alone becomes empty and returns
    // 0.
    while (end > 0 && chars[end - 1].Ch == manyChar && !chars[end - 1].Escaped) {
        --end;
    }
    std::u16string prefix;
    prefix.reserve(end);
    for (size_t i = 0; i < end; ++i) {
        prefix.push_back(chars[i].Ch);
    }
    pattern = std::move(prefix);
    return static_cast<int32_t>(pattern.size());
}

bool MatchesWildcard(std::u16string_view text, std::u16string_view pattern, char16_t escapeChar,
                     bool caseSensitive) {
    std::vector<PatternChar> chars = Tokenize(pattern, escapeChar);
    auto same = [&](char16_t a, char16_t b) {
        return caseSensitive ? a == b : BinaryUpperChar(a) == BinaryUpperChar(b);
    };
    size_t p = 0;
    size_t t = 0;
    bool haveStar = false;
    size_t starP = 0;
    size_t starT = 0;
    while (t < text.size()) {
        // The star is tested before the literal comparison, because the text may itself contain
        // '*'. An escaped star fails this test and is compared as a literal.
        if (p < chars.size() && chars[p].Ch == u'*' && !chars[p].Escaped) {
            haveStar = true;
            starP = ++p;
            starT = t;
        } else if (p < chars.size() && same(chars[p].Ch, text[t])) {
            ++p;
            ++t;
        } else if (haveStar) {
            // The latest star takes one more character and matching restarts behind it. For "*ab"
            // on "aab", 'b' fails against the second 'a', so the text resumes at 1 and matches to
            // the end.
            p = starP;
            t = ++starT;
        } else {
            return false;
        }
    }
    // Stars left over match the empty rest. An empty pattern therefore matches empty text here,
    // unlike in MatchesPattern.
    while (p < chars.size() && chars[p].Ch == u'*' && !chars[p].Escaped) {
        ++p;
    }
    return p == chars.size();
}

// ---- Text-index words -----------------------------------------------------------------------

namespace {

// Must stay in ascending order, since IsStopWord searches by halving. The entries are upper case
// and have at least three letters, in line with the length limit in GetNextWord.
constexpr std::u16string_view kStopWords[] = {
    u"ABOUT", u"ABOVE", u"AFAIK", u"ALL", u"ALONG", u"ALSO", u"ALTHOUGH", u"AND", u"ARE",
    u"ARENT", u"BECAUSE", u"BEEN", u"BTW", u"BUT", u"CAN", u"CANNOT", u"CANT", u"COULD",
    u"COULDNT", u"DID", u"DIDNT", u"DOES", u"DOESNT", u"DUH", u"EITHER", u"ETC", u"EVEN",
    u"EVER", u"FOR", u"FROM", u"FURTHERMORE", u"FYI", u"GET", u"GETS", u"GOT", u"GOTTEN",
    u"HAD", u"HADNT", u"HARDLY", u"HAS", u"HASNT", u"HAVING", u"HENCE", u"HER", u"HERE",
    u"HEREBY", u"HEREIN", u"HEREOF", u"HEREON", u"HERETO", u"HEREWITH", u"HERS", u"HIM", u"HIS",
    u"HOW", u"HOWEVER", u"IMHO", u"IMO", u"INTO", u"ISNT", u"ITS", u"LOL", u"MINE", u"NOR",
    u"NOT", u"ONTO", u"OTHER", u"OTOH", u"OUR", u"OURS", u"OUT", u"OVER", u"REALLY", u"ROTFL",
    u"SAID", u"SAME", u"SHE", u"SHOULD", u"SHOULDNT", u"SINCE", u"SOMEWHAT", u"SUCH", u"THAN",
    u"THAT", u"THATLL", u"THATS", u"THE", u"THEIR", u"THEIRS", u"THEM", u"THEN", u"THERE",
    u"THEREBY", u"THEREFORE", u"THEREFROM", u"THEREIN", u"THEREOF", u"THEREON", u"THERETO",
    u"THEREWITH", u"THESE", u"THEY", u"THEYLL", u"THEYRE", u"THIS", u"THOSE", u"THROUGH",
    u"THROUGHOUT", u"THUS", u"TIA", u"TOO", u"UNDER", u"UNTIL", u"UNTO", u"UPON", u"VERY",
    u"WAS", u"WASNT", u"WERE", u"WERENT", u"WHAT", u"WHEN", u"WHERE", u"WHEREBY", u"WHEREIN",
    u"WHETHER", u"WHICH", u"WHILE", u"WHO", u"WHOM", u"WHOS", u"WHOSE", u"WHY", u"WITH",
    u"WITHIN", u"WITHOUT", u"WONT", u"WOULD", u"WOULDNT", u"YOU", u"YOULL", u"YOUR", u"YOURE",
    u"YOURS",
};
// Catches a lost or doubled entry when the list is edited, but not one in the wrong place.
static_assert(std::size(kStopWords) == 144);

}  // namespace

bool IsStopWord(int32_t collation, std::u16string_view word) {
    int low = 0;
    int high = static_cast<int>(std::size(kStopWords)) - 1;
    while (low <= high) {
        const int mid = (low + high) / 2;
        // Case counts unless the collation carries the case flag: under plain binary order "THE"
        // is found, while "the" sorts after the whole list and is not.
        const int c = CompareTextCollated(collation, kStopWords[mid], word, false, 0);
        if (c < 0) {
            low = mid + 1;
        } else if (c > 0) {
            high = mid - 1;
        } else {
            return true;
        }
    }
    return false;
}

void GetNextWord(int32_t collation, std::u16string_view text, size_t& position,
                 std::u16string& word, bool searchMode) {
    if (position < 1) {
        position = 1;
    }
    while (position <= text.size()) {
        std::u16string gathered;
        bool wildcard = false;
        while (position <= text.size()) {
            const char16_t ch = text[position - 1];
            // Advances before the character is classified, so the delimiter that ends a word is
            // consumed and the next call starts behind it.
            ++position;
            // Must precede the delimiter test, because '*' is neither letter nor digit and would
            // end the word.
            if (searchMode && ch == u'*') {
                gathered.push_back(ch);
                wildcard = true;
                continue;
            }
            if (InCharSet(TWDBCharSetId::WordDelimiters, ch)) {
                break;
            }
            // Digits are no delimiters but are not gathered either, so "ab12cd" yields the single
            // word "abcd".
            if (InCharSet(TWDBCharSetId::Letters, ch)) {
                gathered.push_back(ch);
            }
        }
        if (gathered.empty()) {
            continue;
        }
        // Search words with a star skip the length and stop-word tests, so "a*" is returned
        // although it is short.
        if (searchMode && wildcard) {
            word = std::move(gathered);
            return;
        }
        // Rejected words are passed over within the same call. With a case-insensitive binary
        // collation, "The cat" from position 1 drops "The", returns "cat" and leaves position at
        // 8.
        if (gathered.size() < 3 || IsStopWord(collation, gathered)) {
            continue;
        }
        word = std::move(gathered);
        return;
    }
    word.clear();
}

}  // namespace wrendb
