#include "engines/tarn/core/support_match.h"

#include <vector>

#include "engines/tarn/core/support_locale.h"

namespace tarn {

namespace {

bool RestIsAllPercent(std::string_view pattern, size_t p) {
    for (; p < pattern.size(); ++p) {
        if (pattern[p] != '%')
            return false;
    }
    return true;
}

}  // namespace

bool MatchLikePattern(uint32_t locale, std::string_view text, std::string_view pattern,
                      char escape) {
    // One pass with one backtracking point: on a mismatch the last "%" absorbs one more text
    // character and matching resumes after it. Earlier "%"s never need to absorb more, so the
    // pass is complete and at most quadratic.
    // Without a locale every byte is a character and compares by value: no collator call.
    auto same = [locale](char a, char b) {
        return locale == 0 ? a == b : LocaleCompareChar(locale, a, b) == 0;
    };
    size_t t = 0, p = 0;
    bool haveStar = false;
    size_t starPattern = 0, starText = 0;
    while (pattern.substr(p) != "%") {
        bool matched = false;
        if (t == text.size()) {
            // A text at its end still matches a rest made only of "%".
            if (RestIsAllPercent(pattern, p))
                return true;
        } else if (p < pattern.size()) {
            char pc = pattern[p];
            if (escape != 0 && pc == escape) {
                if (p + 1 < pattern.size() && same(pattern[p + 1], text[t])) {
                    p += 2;
                    ++t;
                    matched = true;
                }
            } else if (pc == '%') {
                haveStar = true;
                starPattern = p;
                starText = t;
                ++p;
                continue;
            } else if (pc == '_') {
                ++p;
                ++t;
                matched = true;
            } else if (same(pc, text[t])) {
                ++p;
                ++t;
                matched = true;
            }
        }
        if (matched)
            continue;
        if (!haveStar || starText >= text.size())
            return false;
        ++starText;
        if (locale == 0) {
            // The "%" can only end where the literal after it occurs: skip straight there.
            char next = starPattern + 1 < pattern.size() ? pattern[starPattern + 1] : '%';
            if (next != '%' && next != '_' && next != escape) {
                size_t found = text.find(next, starText);
                if (found == std::string_view::npos)
                    return false;
                starText = found;
            }
        }
        t = starText;
        p = starPattern + 1;
    }
    return true;
}

namespace {

class TWildcardMatcher {
public:
    TWildcardMatcher(std::string_view text, std::string_view pattern, bool sqlMode,
                     bool caseSensitive, char escape)
        : FText(text),
          FPattern(pattern),
          FWildcard(sqlMode ? '%' : '*'),
          FSqlMode(sqlMode),
          FCaseSensitive(caseSensitive),
          FEscape(escape),
          FMemo((text.size() + 1) * (pattern.size() + 1), kUnknown) {}

    bool Match(size_t t, size_t p) {
        int8_t& memo = FMemo[t * (FPattern.size() + 1) + p];
        if (memo == kUnknown) {
            memo = Compute(t, p) ? 1 : 0;
        }
        return memo == 1;
    }

private:
    static constexpr int8_t kUnknown = -1;

    bool Same(char a, char b) const {
        if (FCaseSensitive)
            return a == b;
        return AnsiUpperChar(a) == AnsiUpperChar(b);
    }

    bool Compute(size_t t, size_t p) {
        std::string_view text = FText.substr(t);
        std::string_view pattern = FPattern.substr(p);
        if (pattern.size() == 1 && pattern[0] == FWildcard)
            return true;
        if (text.empty())
            return pattern.empty();
        if (pattern.empty())
            return false;
        if (FEscape != 0 && pattern[0] == FEscape && pattern.size() >= 2) {
            return Same(pattern[1], text[0]) && Match(t + 1, p + 2);
        }
        if (pattern[0] == FWildcard) {
            return Match(t, p + 1) || Match(t + 1, p);
        }
        if (FSqlMode && pattern[0] == '_') {
            return Match(t + 1, p + 1);
        }
        return Same(pattern[0], text[0]) && Match(t + 1, p + 1);
    }

    std::string_view FText;
    std::string_view FPattern;
    char FWildcard;
    bool FSqlMode;
    bool FCaseSensitive;
    char FEscape;
    std::vector<int8_t> FMemo;
};

}  // namespace

bool MatchWildcard(std::string_view text, std::string_view pattern, bool sqlMode,
                   bool caseSensitive, char escape) {
    // Short strings: both sides are cut to 255 characters.
    text = text.substr(0, 255);
    pattern = pattern.substr(0, 255);
    return TWildcardMatcher(text, pattern, sqlMode, caseSensitive, escape).Match(0, 0);
}

}  // namespace tarn
