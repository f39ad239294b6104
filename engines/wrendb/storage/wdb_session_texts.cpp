/*
 * Builds the session's status lines and the repaired-or-not word by filling templates in order,
 * left to right. StatusVerifyingText only supplies the three forms of its verb and hands over to
 * StatusText, which picks the sentence by phase. Nothing is kept between calls.
 */
#include "engines/wrendb/storage/wdb_session_texts.h"

#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/storage/wdb_storage_texts.h"

namespace wrendb {

// The view points at constant text, so it outlives the call.
std::u16string_view FixedText(bool repaired) noexcept {
    return repaired ? texts::kFixed : texts::kNotFixed;
}

std::u16string StatusText(int32_t phase, std::u16string_view verb, std::u16string_view noun,
                          std::u16string_view participle, std::u16string_view objectType,
                          std::u16string_view objectName, std::u16string_view text) {
    switch (phase) {
        case 0: {
            std::u16string line;
            if (text.empty()) {
                line = FormatText(texts::kStatusStart, {verb, objectType, objectName});
            } else {
                // The text goes after the object's name, before the dots.
                line = FormatText(u"%s the %s %s - %s...", {verb, objectType, objectName, text});
            }
            return line;
        }
        case 1:
            return FormatText(texts::kStatusIncomplete, {noun, objectType, objectName});
        // Any phase but 0 and 1, negative ones included, reads as success. The participle comes
        // last here, after type and name.
        default:
            return FormatText(texts::kStatusSuccess, {objectType, objectName, participle});
    }
}

std::u16string StatusVerifyingText(int32_t phase, std::u16string_view objectType,
                                   std::u16string_view objectName, std::u16string_view text) {
    return StatusText(phase, u"Verifying", u"verify", u"verified", objectType, objectName, text);
}

}  // namespace wrendb
