#pragma once
// The session texts the storage layer shows: the verification status lines and the
// "Fixed"/"Not Fixed" word of verification findings. The session layer shows the same lines
// for its other status kinds through these routines. Pure functions.

#include <cstdint>
#include <string>
#include <string_view>

namespace wrendb {

// "Fixed" when repaired, else "Not Fixed".
std::u16string_view FixedText(bool repaired) noexcept;

// Status lines of an operation on an object: phase 0 "%s the %s %s..." (verb, object type,
// name; followed by " - " and text when text is given), phase 1 "The %s of the %s %s did not
// complete" (noun, type, name), phase 2 "The %s %s was %s successfully" (type, name,
// participle). StatusVerifyingText fills "Verifying", "verify" and "verified".
std::u16string StatusText(int32_t phase, std::u16string_view verb, std::u16string_view noun,
                          std::u16string_view participle, std::u16string_view objectType,
                          std::u16string_view objectName, std::u16string_view text);
std::u16string StatusVerifyingText(int32_t phase, std::u16string_view objectType,
                                   std::u16string_view objectName, std::u16string_view text);

}  // namespace wrendb
