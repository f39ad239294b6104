/*
 * Keeps a vector of texts in order and free of duplicates under one locale, so that a lookup is a
 * binary search. Find, FindMatch and FindPrefix all end in Search, and Search and Sort both order
 * through Compare, so the items stand in the order the search expects. A change of locale breaks
 * that order and therefore re-sorts at once.
 */
#include "engines/tarn/core/locale_string_list.h"

#include <algorithm>

#include "engines/tarn/core/support_locale.h"

namespace tarn {

void TLocaleStringList::SetLocale(uint32_t locale) {
    if (locale == FLocale)
        return;
    FLocale = locale;
    // Texts that differed under the old locale can be equal under the new one, so the list may
    // shrink here and indexes taken earlier no longer hold.
    Sort();
}

int TLocaleStringList::Compare(std::string_view item, std::string_view text, size_t length) const {
    return LocaleCompareStr(FLocale, item, text, true, length);
}

int TLocaleStringList::Add(std::string_view text) {
    int index = 0;
    // A failed Find leaves the insertion place in index, so the insert keeps the order without a
    // sort.
    if (!Find(text, index)) {
        FItems.insert(FItems.begin() + index, std::string(text));
    }
    return index;
}

void TLocaleStringList::Delete(int index) {
    if (index >= 0 && index < Count())
        FItems.erase(FItems.begin() + index);
}

void TLocaleStringList::Sort() {
    std::stable_sort(
        FItems.begin(), FItems.end(),
        [this](const std::string& a, const std::string& b) { return Compare(a, b, 0) < 0; });
    // Duplicates are ignored: equal neighbours after sorting collapse into the first.
    FItems.erase(std::unique(FItems.begin(), FItems.end(),
                             [this](const std::string& a, const std::string& b) {
                                 return Compare(a, b, 0) == 0;
                             }),
                 FItems.end());
}

bool TLocaleStringList::Search(std::string_view text, int& index, int low, size_t length,
                               bool wildcards) const {
    int high = Count() - 1;
    bool found = false;
    while (low <= high) {
        int mid = low + (high - low) / 2;
        std::string_view item = FItems[static_cast<size_t>(mid)];
        size_t len = length;
        if (wildcards && !item.empty() && item.back() == '*') {
            item.remove_suffix(1);
            len = item.size();
        }
        // Length 0 makes Compare take the whole text, so a bare "*", cut to nothing, has to be
        // matched here. An item "ab*" is compared over 2 characters and equals "abacus".
        int c = len == 0 && wildcards && FItems[static_cast<size_t>(mid)] == "*"
                    ? 0
                    : Compare(item, text, len);
        if (c < 0) {
            low = mid + 1;
        } else {
            high = mid - 1;
            if (c == 0)
                found = true;  // go on to the left for the first equal item
        }
    }
    index = low;
    return found;
}

bool TLocaleStringList::Find(std::string_view text, int& index) const {
    return Search(text, index, 0, 0, false);
}

bool TLocaleStringList::FindMatch(std::string_view text, int& index) const {
    return Search(text, index, 0, 0, true);
}

bool TLocaleStringList::FindPrefix(std::string_view text, int& index, size_t length) const {
    // Here index is also an input: items before it are not looked at, and a negative value starts
    // at 0.
    return Search(text, index, std::max(index, 0), length, false);
}

}  // namespace tarn
