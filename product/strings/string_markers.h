#pragma once
// Marker substitution in product texts. Texts hold markers: a percent sign and one upper-case
// letter ("%S", "%D", "%T", ...) or the longer "%APP_NAME%" and "%EXE_NAME%". Using code
// replaces them by plain text substitution, not printf-style formatting: a marker may stand
// anywhere, repeat, or touch another marker ("%H;%J%D"), and a percent sign that is not a given
// marker stays as it is ("ABC%"). A marker the caller gives no value for stays literally.
//
// Pure functions: thread-safe.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace qvn {

using TMarkerValue = std::pair<std::u16string_view, std::u16string_view>;

// Replaces every occurrence of each marker by its value in one left-to-right pass: where two
// markers match at one position the longer wins, and substituted values are never scanned
// again (a value holding "%D" stays as it is).
std::u16string SubstituteMarkers(std::u16string_view text,
                                 std::initializer_list<TMarkerValue> markers);

// One marker.
inline std::u16string SubstituteMarker(std::u16string_view text, std::u16string_view marker,
                                       std::u16string_view value) {
    return SubstituteMarkers(text, {{marker, value}});
}

}  // namespace qvn
