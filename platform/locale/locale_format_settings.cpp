// Format settings from ICU.
//
// ICU patterns are translated into the platform's mask language token by token: a run of one
// pattern letter becomes the mask token of the same meaning (y -> yyyy, yy -> yy, M.. -> M..,
// L.. -> M.., d -> d, E/c/e with 1-3 letters -> ddd, with 4 -> dddd), quoted text stays quoted,
// letters without a mask meaning (era, quarter, time zone) are dropped, and the platform's
// special characters that ICU means literally ('"') are quoted.
//
// The currency placement codes come from ICU's currency pattern: the pattern (its negative
// subpattern, or "-" before the positive one) is reduced to a canonical text with "$" for the
// symbol and "1" for the number and looked up among the system's sixteen negative forms.

#include "platform/locale/locale_format_settings.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/uchar.h>
#include <unicode/ucurr.h>
#include <unicode/unistr.h>

#include "platform/base/exception.h"
#include "platform/locale/locale_table.h"
#include "platform/text/code_page.h"

namespace platform::locale {
namespace {

// The length goes in explicitly because UnicodeString::getBuffer() does not promise a final NUL.
// The result is a copy, so it may outlive `text`.
std::u16string ToU16(const icu::UnicodeString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.getBuffer()),
                          static_cast<size_t>(text.length()));
}

bool IsPatternLetter(char16_t ch) { return (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z'); }

// Translates an ICU date pattern into a platform mask. `fourDigitYear` turns every year
// field into "yyyy" (the short date format keeps a four-digit year).
std::u16string TranslateDatePattern(const std::u16string& pattern, bool fourDigitYear) {
    std::u16string out;
    size_t i = 0;
    // Each round takes one quoted text, one other character or one whole run of a letter and moves
    // `i` past it. "EEEE, d. MMMM y" becomes "dddd, d. MMMM yyyy"; with `fourDigitYear`,
    // "dd.MM.yy" becomes "dd.MM.yyyy".
    while (i < pattern.size()) {
        const char16_t ch = pattern[i];
        if (ch == u'\'') {
            // '' is a literal apostrophe; 'text' is literal text.
            if (i + 1 < pattern.size() && pattern[i + 1] == u'\'') {
                // The apostrophe goes out in double quotes, since a bare one would open quoted
                // text in the mask.
                out += u"\"'\"";
                i += 2;
                continue;
            }
            std::u16string literal;
            ++i;
            // Inside the quotes a doubled apostrophe stands for one and does not end the text. An
            // unclosed quote runs to the end of the pattern and is still written out as a closed
            // literal.
            while (i < pattern.size()) {
                if (pattern[i] == u'\'') {
                    if (i + 1 < pattern.size() && pattern[i + 1] == u'\'') {
                        literal += u'\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                literal += pattern[i++];
            }
            // The mask accepts either quote, so the one that does not occur in the text is used:
            // 'de' keeps its apostrophes, while 'o''clock' becomes "o'clock" in double quotes.
            if (literal.find(u'\'') == std::u16string::npos) {
                out += u'\'' + literal + u'\'';
            } else {
                out += u'"' + literal + u'"';
            }
            continue;
        }
        if (!IsPatternLetter(ch)) {
            if (ch == u'"') {
                out += u"'\"'";
            } else {
                out += ch;
            }
            ++i;
            continue;
        }
        size_t count = 1;
        while (i + count < pattern.size() && pattern[i + count] == ch) {
            ++count;
        }
        // `i` must be past the run before the switch, because the default branch looks at what
        // follows the field.
        i += count;
        switch (ch) {
            case u'y':
            case u'Y':
            case u'u':
                // Only a run of exactly two letters is a short year; "y" and "yyyy" both give
                // "yyyy".
                out += (fourDigitYear || count != 2) ? u"yyyy" : u"yy";
                break;
            case u'M':
            case u'L':
                // Five letters are ICU's narrow month name, which the mask cannot express, so the
                // abbreviated name ("MMM") stands in for it.
                out += std::u16string(count > 4 ? 3 : count, u'M');
                break;
            case u'd':
                out += count >= 2 ? u"dd" : u"d";
                break;
            case u'E':
            case u'c':
            case u'e':
                out += count == 4 ? u"dddd" : u"ddd";
                break;
            default:
                // Era, quarter, week, zone: no mask letter. Drop one blank or comma after it.
                while (i < pattern.size() && (pattern[i] == u' ' || pattern[i] == u',')) {
                    // The whole run of blanks and commas goes, so "G, y" leaves just "yyyy" and no
                    // stray punctuation at the front.
                    ++i;
                }
                break;
        }
    }
    // A dropped field may leave blanks at either end.
    while (!out.empty() && (out.back() == u' ' || out.back() == u',')) {
        // A dropped field at the end leaves the blank that came before it: "d MMM y G" has become
        // "d MMM yyyy " here. A dropped field at the front needs no such step, as it took its
        // following blanks along in the loop.
        out.pop_back();
    }
    return out;
}

// The first literal character of a pattern (outside quotes; not a blank and not a format
// character such as the right-to-left mark of Arabic dates), or 0.
char16_t FirstSeparator(const std::u16string& pattern) {
    // A doubled apostrophe flips this twice and so changes nothing. "d. M. yy" yields ".", while
    // "HH 'h' mm" yields 0: its "h" is quoted and blanks do not count.
    bool quoted = false;
    for (char16_t ch : pattern) {
        if (ch == u'\'') {
            quoted = !quoted;
        } else if (!quoted && !IsPatternLetter(ch) && ch != u' ' && ch != u'\u00A0' &&
                   ch != u'\u202F' && u_charType(ch) != U_FORMAT_CHAR) {
            return ch;
        }
    }
    return 0;
}

// The system's negative currency forms, with "$" for the symbol and "1" for the number.
constexpr const char16_t* kNegativeCurrencyForms[16] = {
    u"($1)", u"-$1",  u"$-1",  u"$1-",  u"(1$)",  u"-1$",  u"1-$",  u"1$-",
    u"-1 $", u"-$ 1", u"1 $-", u"$ 1-", u"$ -1", u"1- $", u"($ 1)", u"(1 $)"};

// Reduces a currency subpattern to the canonical form of kNegativeCurrencyForms.
std::u16string CanonicalCurrencyForm(const std::u16string& subpattern) {
    std::u16string out;
    bool inNumber = false;
    for (char16_t ch : subpattern) {
        // Digits, "#" and the grouping and decimal marks up to the next other character collapse
        // into a single "1", so "¤#,##0.00" becomes "$1" and "#,##0.00 ¤" becomes "1 $".
        if (ch == u'#' || ch == u'0' || ch == u',' || ch == u'.' || (ch >= u'1' && ch <= u'9')) {
            if (!inNumber) {
                out += u'1';
                inNumber = true;
            }
            continue;
        }
        inNumber = false;
        if (ch == u'\u00A4') {
            out += u'$';
        } else if (ch == u' ' || ch == u'\u00A0' || ch == u'\u202F') {
            // The no-break blanks ICU uses become plain ones and a run of them counts once,
            // because the table of forms knows only single plain blanks.
            if (out.empty() || out.back() != u' ') {
                out += u' ';
            }
        } else if (ch == u'-' || ch == u'\u2212' || ch == u'(' || ch == u')') {
            out += ch == u'\u2212' ? u'-' : ch;
        }
        // Direction marks, quotes and other decoration are left out.
    }
    while (!out.empty() && out.back() == u' ') {
        out.pop_back();
    }
    while (!out.empty() && out.front() == u' ') {
        out.erase(out.begin());
    }
    return out;
}

// Both codes are in-out: `positive` keeps the caller's value when no form matches, and it must
// then already lie in 0..3, as it indexes the fallback table at the end. "¤#,##0.00" alone gives 0
// and, through "-$1", 1.
void CurrencyFormatsOf(const std::u16string& pattern, uint8_t& positive, uint8_t& negative) {
    const size_t semicolon = pattern.find(u';');
    // Without a semicolon `find` returns npos and `substr` takes the whole pattern.
    const std::u16string positivePattern = pattern.substr(0, semicolon);
    const std::u16string negativePattern = semicolon == std::u16string::npos
                                               ? u"-" + positivePattern
                                               : pattern.substr(semicolon + 1);
    const std::u16string pos = CanonicalCurrencyForm(positivePattern);
    if (pos == u"$1") {
        positive = 0;
    } else if (pos == u"1$") {
        positive = 1;
    } else if (pos == u"$ 1") {
        positive = 2;
    } else if (pos == u"1 $") {
        positive = 3;
    }
    const std::u16string neg = CanonicalCurrencyForm(negativePattern);
    for (uint8_t code = 0; code < 16; ++code) {
        if (neg == kNegativeCurrencyForms[code]) {
            negative = code;
            return;
        }
    }
    // A form the system has no code for ("-" between symbol and blank...): keep the sign in
    // front of the positive form.
    static constexpr uint8_t kSignFirst[4] = {1, 5, 9, 8};
    // "#,##0.00 ¤;#,##0.00 -¤" reduces to "1 -$", which is not in the table; its positive form is
    // 3, so the code becomes 8, "-1 $".
    negative = kSignFirst[positive];
}

// Characters with a fixed nearest form. 0 as the substitute drops the character.
struct Substitute {
    char16_t from;
    char16_t to;
    // 0 means there is no second choice.
    char16_t fallback;  // when the code page lacks `to` as well
};
// Consulted only for characters the code page lacks, so a typographic quote stays as it is where
// the code page has one. Spaces prefer U+00A0 to a plain blank, which keeps a grouped number from
// breaking across lines.
constexpr Substitute kSubstitutes[] = {
    {u'\u00A0', u' ', 0},        {u'\u2000', u'\u00A0', u' '}, {u'\u2001', u'\u00A0', u' '},
    {u'\u2002', u'\u00A0', u' '}, {u'\u2003', u'\u00A0', u' '}, {u'\u2004', u'\u00A0', u' '},
    {u'\u2005', u'\u00A0', u' '}, {u'\u2006', u'\u00A0', u' '}, {u'\u2007', u'\u00A0', u' '},
    {u'\u2008', u'\u00A0', u' '}, {u'\u2009', u'\u00A0', u' '}, {u'\u200A', u'\u00A0', u' '},
    {u'\u202F', u'\u00A0', u' '}, {u'\u205F', u'\u00A0', u' '}, {u'\u3000', u' ', 0},
    {u'\u2010', u'-', 0},         {u'\u2011', u'-', 0},         {u'\u2012', u'-', 0},
    {u'\u2013', u'-', 0},         {u'\u2212', u'-', 0},         {u'\u2018', u'\'', 0},
    {u'\u2019', u'\'', 0},        {u'\u201A', u',', 0},         {u'\u201B', u'\'', 0},
    {u'\u2032', u'\'', 0},        {u'\u201C', u'"', 0},         {u'\u201D', u'"', 0},
    {u'\u201E', u'"', 0},         {u'\u066B', u',', 0},         {u'\u066C', u',', 0},
    {u'\u060C', u',', 0},         {u'\u2026', u'.', 0},
    {u'\u200B', 0, 0},            {u'\u200E', 0, 0},            {u'\u200F', 0, 0},
    {u'\u061C', 0, 0},            {u'\u2060', 0, 0},            {u'\uFEFF', 0, 0},
};

// Two kinds of "nothing" are kept apart: an empty string means the character is to be dropped,
// nullopt means the table offers nothing usable and the caller should try other ways.
std::optional<std::u16string> SubstituteFor(char16_t ch, int codePage) {
    for (const Substitute& s : kSubstitutes) {
        if (s.from != ch) {
            continue;
        }
        if (s.to == 0) {
            return std::u16string();
        }
        if (text::CodePageHasCharacter(codePage, s.to)) {
            return std::u16string(1, s.to);
        }
        if (s.fallback != 0 && text::CodePageHasCharacter(codePage, s.fallback)) {
            return std::u16string(1, s.fallback);
        }
    }
    return std::nullopt;
}

// A separator must be exactly one character, so both a dropped character (empty result) and an
// unwritable one ("?") give way to `fallback`. The Arabic decimal separator U+066B fits 1256 as
// ",".
char16_t FitCharacter(char16_t ch, char16_t fallback, int codePage) {
    const std::u16string fitted = FitToCodePage(std::u16string(1, ch), codePage);
    return fitted.empty() || fitted == u"?" ? fallback : fitted[0];
}

// `fs` starts as the invariant record, and each ICU part that fails or is missing simply leaves
// its invariant values in place. Fitting to the code page comes last, because the steps before it
// work on ICU's own characters.
TFormatSettings ReadFromIcu(const TLocaleInfo& info) {
    // Formats follow the base locale; only collation depends on the sort keyword.
    const std::string name(info.IcuLocale.substr(0, info.IcuLocale.find('@')));
    const icu::Locale locale(name.c_str());
    TFormatSettings fs;
    std::u16string isoCurrency;
    UErrorCode status = U_ZERO_ERROR;

    icu::DecimalFormatSymbols symbols(locale, status);
    if (U_SUCCESS(status)) {
        // The record holds one UTF-16 unit per separator, so only the first unit of ICU's symbol
        // is kept.
        auto first = [&](icu::DecimalFormatSymbols::ENumberFormatSymbol which, char16_t dflt) {
            const icu::UnicodeString s = symbols.getSymbol(which);
            return s.isEmpty() ? dflt : static_cast<char16_t>(s.charAt(0));
        };
        fs.DecimalSeparator = first(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol, u'.');
        fs.ThousandSeparator = first(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol, u',');
        fs.CurrencyString = ToU16(symbols.getSymbol(icu::DecimalFormatSymbols::kCurrencySymbol));
        const icu::UnicodeString isoCode =
            symbols.getSymbol(icu::DecimalFormatSymbols::kIntlCurrencySymbol);
        isoCurrency = ToU16(isoCode);
        if (isoCode.length() == 3) {
            UErrorCode digitsStatus = U_ZERO_ERROR;
            const int32_t digits = ucurr_getDefaultFractionDigits(isoCode.getBuffer(), &digitsStatus);
            // Values outside 0..4 are ignored and the default of 2 stays. The yen, for example,
            // has 0.
            if (U_SUCCESS(digitsStatus) && digits >= 0 && digits <= 4) {
                fs.CurrencyDecimals = static_cast<uint8_t>(digits);
            }
        }
    }
    // A list separator equal to the decimal comma would make "1,5" ambiguous in a list.
    fs.ListSeparator = fs.DecimalSeparator == u',' ? u';' : u',';

    // ICU functions return at once when handed a failed status, so an earlier failure must be
    // cleared or it would disable this step too.
    status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> currency(
        icu::NumberFormat::createCurrencyInstance(locale, status));
    if (U_SUCCESS(status)) {
        if (auto* decimal = dynamic_cast<icu::DecimalFormat*>(currency.get())) {
            icu::UnicodeString pattern;
            decimal->toPattern(pattern);
            CurrencyFormatsOf(ToU16(pattern), fs.CurrencyFormat, fs.NegCurrFormat);
        }
    }

    auto patternOf = [&](icu::DateFormat* format) -> std::u16string {
        // Takes ownership at once, so the format is freed on every return. A null format also
        // fails the cast below and gives the empty pattern that the callers read as "keep the
        // defaults".
        std::unique_ptr<icu::DateFormat> owned(format);
        auto* simple = dynamic_cast<icu::SimpleDateFormat*>(owned.get());
        if (simple == nullptr) {
            return u"";
        }
        icu::UnicodeString pattern;
        simple->toPattern(pattern);
        return ToU16(pattern);
    };
    const std::u16string shortDate =
        patternOf(icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale));
    const std::u16string fullDate =
        patternOf(icu::DateFormat::createDateInstance(icu::DateFormat::kFull, locale));
    const std::u16string shortTime =
        patternOf(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
    if (!shortDate.empty()) {
        fs.ShortDateFormat = TranslateDatePattern(shortDate, true);
        // Taken from the ICU pattern, not from the translated mask, because FirstSeparator
        // understands only apostrophe quoting and the mask may hold double quotes.
        const char16_t separator = FirstSeparator(shortDate);
        fs.DateSeparator = separator != 0 ? separator : u'/';
    }
    if (!fullDate.empty()) {
        fs.LongDateFormat = TranslateDatePattern(fullDate, false);
    }
    if (!shortTime.empty()) {
        bool twelveHour = false;
        bool leadingZero = false;
        bool quoted = false;
        // The first unquoted hour letter decides: h and K are 12-hour clocks, H and k 24-hour
        // ones, and a doubled letter means a leading zero. "h:mm a" gives "h:mm AMPM", "HH:mm"
        // gives "hh:mm".
        for (size_t i = 0; i < shortTime.size(); ++i) {
            const char16_t ch = shortTime[i];
            if (ch == u'\'') {
                quoted = !quoted;
            } else if (!quoted && (ch == u'h' || ch == u'K' || ch == u'H' || ch == u'k')) {
                twelveHour = ch == u'h' || ch == u'K';
                leadingZero = i + 1 < shortTime.size() && shortTime[i + 1] == ch;
                break;
            }
        }
        const char16_t separator = FirstSeparator(shortTime);
        fs.TimeSeparator = separator != 0 ? separator : u':';
        const std::u16string hour = leadingZero ? u"hh" : u"h";
        const std::u16string suffix = twelveHour ? u" AMPM" : u"";
        // The ":" is the mask's placeholder for TimeSeparator, so "H.mm" still yields "h:mm" with
        // "." as the separator. AMPM goes last even where ICU puts the day period first.
        fs.ShortTimeFormat = hour + u":mm" + suffix;
        fs.LongTimeFormat = hour + u":mm:ss" + suffix;
    }

    status = U_ZERO_ERROR;
    icu::DateFormatSymbols dates(locale, status);
    if (U_SUCCESS(status)) {
        int32_t count = 0;
        const icu::UnicodeString* names = dates.getMonths(
            count, icu::DateFormatSymbols::STANDALONE, icu::DateFormatSymbols::ABBREVIATED);
        // The cap of 12 protects the fixed-size array, as some calendars have 13 months. When ICU
        // returns fewer names, the remaining English ones stay.
        for (int32_t i = 0; i < count && i < 12; ++i) {
            fs.ShortMonthNames[i] = ToU16(names[i]);
        }
        // The FORMAT context gives the form used beside a day number, which differs from the
        // standalone one in languages that inflect month names.
        names = dates.getMonths(count, icu::DateFormatSymbols::FORMAT,
                                icu::DateFormatSymbols::WIDE);
        for (int32_t i = 0; i < count && i < 12; ++i) {
            fs.LongMonthNames[i] = ToU16(names[i]);
        }
        // ICU's weekday arrays start with an empty entry; index 1 is Sunday.
        names = dates.getWeekdays(count, icu::DateFormatSymbols::STANDALONE,
                                  icu::DateFormatSymbols::ABBREVIATED);
        // ICU's indexes 1..7 map to slots 0..6, which puts Sunday first as the record requires.
        for (int32_t i = 1; i < count && i <= 7; ++i) {
            fs.ShortDayNames[i - 1] = ToU16(names[i]);
        }
        names = dates.getWeekdays(count, icu::DateFormatSymbols::FORMAT,
                                  icu::DateFormatSymbols::WIDE);
        for (int32_t i = 1; i < count && i <= 7; ++i) {
            fs.LongDayNames[i - 1] = ToU16(names[i]);
        }
        names = dates.getAmPmStrings(count);
        if (count >= 2) {
            fs.TimeAMString = ToU16(names[0]);
            fs.TimePMString = ToU16(names[1]);
        }
    }

    // Everything must fit the locale's code page.
    const int codePage = info.AnsiCodePage;
    if (text::IsSupportedCodePage(codePage)) {
        fs.DecimalSeparator = FitCharacter(fs.DecimalSeparator, u'.', codePage);
        fs.ThousandSeparator = FitCharacter(fs.ThousandSeparator, u',', codePage);
        fs.DateSeparator = FitCharacter(fs.DateSeparator, u'/', codePage);
        fs.TimeSeparator = FitCharacter(fs.TimeSeparator, u':', codePage);
        fs.ListSeparator = FitCharacter(fs.ListSeparator, u',', codePage);
        // A symbol the code page cannot write ("₽" in 1251) becomes the ISO code ("RUB").
        const std::u16string symbol = FitToCodePage(fs.CurrencyString, codePage);
        // A "?" anywhere in the fitted symbol marks a loss. Without a three-letter ISO code to
        // replace it, the damaged symbol is kept.
        fs.CurrencyString = symbol.find(u'?') != std::u16string::npos && isoCurrency.size() == 3
                                ? isoCurrency
                                : symbol;
        for (std::u16string* text :
             {&fs.ShortDateFormat, &fs.LongDateFormat, &fs.TimeAMString,
              &fs.TimePMString, &fs.ShortTimeFormat, &fs.LongTimeFormat}) {
            *text = FitToCodePage(*text, codePage);
        }
        // Months and days need separate loops because arrays of 12 and of 7 are different types
        // and cannot share one initializer list.
        for (auto* names : {&fs.ShortMonthNames, &fs.LongMonthNames}) {
            for (std::u16string& name : *names) {
                name = FitToCodePage(name, codePage);
            }
        }
        for (auto* names : {&fs.ShortDayNames, &fs.LongDayNames}) {
            for (std::u16string& name : *names) {
                name = FitToCodePage(name, codePage);
            }
        }
    }
    return fs;
}

// Guards the map returned by Cache(), for lookup, filling and copying out alike.
std::mutex gCacheMutex;
// The map is never destroyed, so code that runs during static destruction can still ask for
// settings.
std::map<uint32_t, TFormatSettings>& Cache() {
    static auto* cache = new std::map<uint32_t, TFormatSettings>();  // lives for the process
    return *cache;
}

}  // namespace

// For each character the order is: keep it, take a listed substitute, take the base letter, write
// "?". The result is never longer than the input, since a step adds at most one unit. With code
// page 1251, "é" ends as "e".
std::u16string FitToCodePage(std::u16string_view text, int codePage) {
    if (!text::IsSupportedCodePage(codePage)) {
        return std::u16string(text);
    }
    std::u16string out;
    out.reserve(text.size());
    UErrorCode status = U_ZERO_ERROR;
    // If ICU cannot supply the normalizer, only the base-letter step is skipped; `status` is
    // tested before `nfd` is used.
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t ch = text[i];
        if (text::CodePageHasCharacter(codePage, ch)) {
            out += ch;
            continue;
        }
        if (auto substitute = SubstituteFor(ch, codePage)) {
            out += *substitute;
            continue;
        }
        // An accented letter: its base letter when the code page has that.
        if (U_SUCCESS(status) && !(ch >= 0xD800 && ch <= 0xDFFF)) {
            icu::UnicodeString decomposed;
            UErrorCode decomposeStatus = U_ZERO_ERROR;
            nfd->normalize(icu::UnicodeString(static_cast<UChar>(ch)), decomposed,
                           decomposeStatus);
            // A length above 1 means the character really split into a base and marks; the marks
            // are then discarded.
            if (U_SUCCESS(decomposeStatus) && decomposed.length() > 1 &&
                text::CodePageHasCharacter(codePage, decomposed.charAt(0))) {
                out += static_cast<char16_t>(decomposed.charAt(0));
                continue;
            }
        }
        // One "?" for a surrogate pair.
        if (ch >= 0xD800 && ch <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Skips the low half, so the pair yields a single "?" below. A lone surrogate also
            // gives one.
            ++i;
        }
        out += u'?';
    }
    return out;
}

bool TryGetLocaleFormatSettings(uint32_t localeId, TFormatSettings& settings) {
    const TLocaleInfo* info = FindLocale(localeId);
    if (info == nullptr) {
        return false;
    }
    // Held while ICU is read, so two threads cannot compute the same locale twice. The mutex is
    // not recursive: ReadFromIcu must not call back into this function.
    std::lock_guard<std::mutex> lock(gCacheMutex);
    auto& cache = Cache();
    // The key is the resolved id from the table row, not the id passed in, so a changed user
    // default finds its own entry and never the previous default's.
    auto it = cache.find(info->LocaleId);
    if (it == cache.end()) {
        it = cache.emplace(info->LocaleId, ReadFromIcu(*info)).first;
    }
    settings = it->second;
    return true;
}

TFormatSettings GetLocaleFormatSettings(uint32_t localeId) {
    TFormatSettings settings;
    if (!TryGetLocaleFormatSettings(localeId, settings)) {
        // The message shows the id as passed, before any default is resolved.
        throw EConvertError("Locale " + std::to_string(localeId) + " is not supported");
    }
    return settings;
}

}  // namespace platform::locale
