/*
 * Walks the text once, copying characters and writing a marker's value wherever one matches.
 */
#include "product/strings/string_markers.h"

namespace qvn {

std::u16string SubstituteMarkers(std::u16string_view text,
                                 std::initializer_list<TMarkerValue> markers) {
    std::u16string result;
    result.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const TMarkerValue* best = nullptr;
        for (const TMarkerValue& marker : markers) {
            // An empty marker would match everywhere without moving `at` forward, so it is
            // skipped. Between equally long matches the first listed wins.
            if (!marker.first.empty() && text.substr(at).starts_with(marker.first) &&
                (best == nullptr || marker.first.size() > best->first.size())) {
                best = &marker;
            }
        }
        if (best != nullptr) {
            result += best->second;
            at += best->first.size();
        } else {
            result.push_back(text[at]);
            ++at;
        }
    }
    return result;
}

}  // namespace qvn
