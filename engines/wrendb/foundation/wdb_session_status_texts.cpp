/*
 * Builds the English status lines for objects, comparisons, files, grants and executions by
 * filling fixed sentence patterns. The phase picks the pattern, and in most builders a word set
 * supplies the verb form that pattern needs: gerund at the start, noun for an incomplete action,
 * participle for a completed one. Placeholders are filled in list order, so each argument list
 * must follow the word order of its own sentence. The functions share no state and can be called
 * in any order; each result depends on the arguments and, for seconds, on the format settings.
 */
#include "engines/wrendb/foundation/wdb_session_status_texts.h"

#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "platform/rtl/float_text.h"

namespace wrendb {

std::u16string_view FixedText(bool repaired) noexcept {
    // Both results view string literals, which live as long as the program, so the caller may keep
    // the view.
    return repaired ? u"Fixed" : u"Not Fixed";
}

std::u16string StatusText(int32_t phase, const TWDBStatusWords& words, std::u16string_view kind,
                          std::u16string_view name, std::u16string_view detail) {
    switch (phase) {
        case kStatusStarted:
            // Detail is looked at in this phase alone; the other two drop it. Dropping table
            // Orders with detail "step 2" gives "Dropping the table Orders - step 2...", and
            // without detail the dash goes too.
            if (detail.empty()) {
                return FormatText(u"%s the %s %s...", {words.Gerund, kind, name});
            }
            return FormatText(u"%s the %s %s - %s...", {words.Gerund, kind, name, detail});
        case kStatusIncomplete:
            return FormatText(u"The %s of the %s %s did not complete", {words.Noun, kind, name});
        // Any phase other than 0 or 1 lands here, so an unexpected value reads as success.
        default:
            return StatusDoneText(kind, name, words.Participle);
    }
}

std::u16string StatusComparingText(int32_t phase, std::u16string_view kind,
                                   std::u16string_view name, std::u16string_view otherKind,
                                   std::u16string_view otherName) {
    // The verb is fixed here, so callers pass no word set, unlike in the file and grant builders.
    const TWDBStatusWords& words = status::kComparing;
    switch (phase) {
        case kStatusStarted:
            return FormatText(u"%s the %s %s to the %s %s...",
                              {words.Gerund, kind, name, otherKind, otherName});
        case kStatusIncomplete:
            return FormatText(u"The %s of the %s %s to the %s %s did not complete",
                              {words.Noun, kind, name, otherKind, otherName});
        default:
            return FormatText(u"The %s %s was %s successfully to the %s %s",
                              {kind, name, words.Participle, otherKind, otherName});
    }
}

std::u16string StatusFileText(int32_t phase, const TWDBStatusWords& words,
                              std::u16string_view fileName, std::u16string_view storeKind,
                              std::u16string_view storeName) {
    switch (phase) {
        case kStatusStarted:
            return FormatText(u"%s the file %s in the %s %s...",
                              {words.Gerund, fileName, storeKind, storeName});
        case kStatusIncomplete:
            return FormatText(u"The %s of the file %s in the %s %s did not complete",
                              {words.Noun, fileName, storeKind, storeName});
        // The participle moves to the end here, after the store, whereas the other phases open
        // with the action word.
        default:
            return FormatText(u"The file %s in the %s %s was %s successfully",
                              {fileName, storeKind, storeName, words.Participle});
    }
}

std::u16string StatusGrantText(int32_t phase, const TWDBStatusWords& words,
                               std::u16string_view kind, std::u16string_view name,
                               std::u16string_view otherKind, std::u16string_view otherName) {
    switch (phase) {
        case kStatusStarted:
            return FormatText(u"%s the %s %s on the %s %s...",
                              {words.Gerund, kind, name, otherKind, otherName});
        case kStatusIncomplete:
            return FormatText(u"The %s of the %s %s on the %s %s did not complete",
                              {words.Noun, kind, name, otherKind, otherName});
        default:
            // The participle sits between the two objects. All five arguments are text, so a
            // swapped pair would still compile and merely read wrongly.
            return FormatText(u"The %s %s was %s successfully on the %s %s",
                              {kind, name, words.Participle, otherKind, otherName});
    }
}

std::u16string StatusDoneText(std::u16string_view kind, std::u16string_view name,
                              std::u16string_view participle) {
    return FormatText(u"The %s %s was %s successfully", {kind, name, participle});
}

std::u16string StatusSecondsText(int64_t milliseconds) {
    // Dividing by 1000.0 as a double keeps the fraction: 2500 becomes 2.5, where integer division
    // would give 2.
    return platform::FloatToStr(static_cast<double>(milliseconds) / 1000.0);
}

std::u16string StatusExecutingText(int32_t phase, std::u16string_view what, int64_t rows,
                                   bool withRows, int64_t milliseconds, bool withTime) {
    // Both numbers are turned into text before the phase is known, so even a started line, which
    // shows neither, pays for the conversion.
    const std::u16string seconds = StatusSecondsText(milliseconds);
    const std::u16string rowsText = LargeIntToStr(rows);
    switch (phase) {
        case kStatusStarted:
            return FormatText(u"Executing the %s...", {what});
        case kStatusIncomplete:
            // Rows win over time: with withRows set, the seconds are shown even when withTime is
            // false.
            if (withRows) {
                return FormatText(
                    u"The execution of the %s did not complete, %s rows were affected in %s "
                    u"seconds",
                    {what, rowsText, seconds});
            }
            if (withTime) {
                return FormatText(
                    u"The execution of the %s did not complete and was stopped at %s seconds",
                    {what, seconds});
            }
            return FormatText(u"The execution of the %s did not complete", {what});
        default:
            // Same precedence as above: 12 rows and 2500 ms end in "12 rows were affected in 2.5
            // seconds" where the decimal separator is a point.
            if (withRows) {
                return FormatText(
                    u"The %s was executed successfully, %s rows were affected in %s seconds",
                    {what, rowsText, seconds});
            }
            if (withTime) {
                return FormatText(u"The %s was executed successfully in %s seconds",
                                  {what, seconds});
            }
            return FormatText(u"The %s was executed successfully", {what});
    }
}

}  // namespace wrendb
