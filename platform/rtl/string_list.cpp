/*
 * Implements a list of strings, each paired with an integer object, for UTF-16 and for byte text.
 * When the list is sorted, additions go through a binary search that picks the position and
 * applies the duplicate rule; otherwise they are appended. Sorting and searching share
 * CompareStrings, so the items must stay in that order for lookups to work, and text edits by
 * index are refused on a sorted list. The bulk loaders parse text and feed it to AddObject inside
 * an update block. Changes meet in Changed, which calls OnChange at once or leaves it to the
 * outermost EndUpdate.
 */
#include "platform/rtl/string_list.h"

#include <algorithm>
#include <type_traits>

#include "platform/locale/collator.h"
#include "platform/locale/locale_table.h"

namespace platform {
namespace {

[[noreturn]] void RaiseIndex(int index) {
    throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
}
[[noreturn]] void RaiseSorted() { throw EStringListError("Operation not allowed on sorted list"); }

template <typename CharT>
bool IsBlankOrControl(CharT ch) {
    // char may be signed: byte 0xE9 would then be -23 and count as a blank. As unsigned it is 233
    // and does not.
    return static_cast<std::make_unsigned_t<CharT>>(ch) <= 32;
}

}  // namespace

template <typename CharT>
void TBasicStringList<CharT>::CheckIndex(int index) const {
    if (index < 0 || index >= Count()) {
        RaiseIndex(index);
    }
}

template <typename CharT>
const typename TBasicStringList<CharT>::String& TBasicStringList<CharT>::Strings(int index) const {
    CheckIndex(index);
    return FItems[static_cast<size_t>(index)].text;
}

template <typename CharT>
void TBasicStringList<CharT>::SetString(int index, StringView text) {
    if (FSorted) {
        RaiseSorted();
    }
    CheckIndex(index);
    FItems[static_cast<size_t>(index)].text = String(text);
    Changed();
}

template <typename CharT>
intptr_t TBasicStringList<CharT>::Objects(int index) const {
    CheckIndex(index);
    return FItems[static_cast<size_t>(index)].object;
}

template <typename CharT>
void TBasicStringList<CharT>::SetObject(int index, intptr_t object) {
    CheckIndex(index);
    FItems[static_cast<size_t>(index)].object = object;
    Changed();
}

template <typename CharT>
int TBasicStringList<CharT>::AddObject(StringView text, intptr_t object) {
    int index = Count();
    if (FSorted) {
        // Find sets index even when it answers false: to the place where text belongs. With
        // duplicates accepted, index is the first equal item, so the new one goes in front of its
        // equals.
        if (Find(text, index)) {
            if (FDuplicates == TDuplicates::dupIgnore) {
                return index;
            }
            if (FDuplicates == TDuplicates::dupError) {
                throw EStringListError("String list does not allow duplicates");
            }
        }
    }
    FItems.insert(FItems.begin() + index, Item{String(text), object});
    Changed();
    return index;
}

template <typename CharT>
void TBasicStringList<CharT>::AddStrings(const TBasicStringList& other) {
    BeginUpdate();
    for (const Item& item : other.FItems) {
        AddObject(item.text, item.object);
    }
    EndUpdate();
}

template <typename CharT>
void TBasicStringList<CharT>::InsertObject(int index, StringView text, intptr_t object) {
    if (FSorted) {
        RaiseSorted();
    }
    if (index < 0 || index > Count()) {
        RaiseIndex(index);
    }
    FItems.insert(FItems.begin() + index, Item{String(text), object});
    Changed();
}

template <typename CharT>
void TBasicStringList<CharT>::Delete(int index) {
    CheckIndex(index);
    FItems.erase(FItems.begin() + index);
    Changed();
}

template <typename CharT>
void TBasicStringList<CharT>::Clear() {
    if (FItems.empty()) {
        return;
    }
    FItems.clear();
    Changed();
}

template <typename CharT>
void TBasicStringList<CharT>::Exchange(int index1, int index2) {
    if (FSorted) {
        RaiseSorted();
    }
    CheckIndex(index1);
    CheckIndex(index2);
    std::swap(FItems[static_cast<size_t>(index1)], FItems[static_cast<size_t>(index2)]);
    Changed();
}

template <typename CharT>
void TBasicStringList<CharT>::Assign(const TBasicStringList& other) {
    if (&other == this) {
        return;
    }
    BeginUpdate();
    // Only the items are taken over; the sorted flag and duplicate rule stay this list's own, and
    // AddObject applies them.
    FItems.clear();
    for (const Item& item : other.FItems) {
        AddObject(item.text, item.object);
    }
    // Clearing without adding anything would go unnoticed, so assigning an empty list still
    // reports a change.
    FChangedWhileUpdating = true;
    EndUpdate();
}

template <typename CharT>
int TBasicStringList<CharT>::CompareStrings(StringView a, StringView b) const {
    const locale::TCollator* collator = locale::TCollator::Find(
        locale::kLocaleUserDefault, locale::TCollatorOptions{.CaseInsensitive = !FCaseSensitive});
    if (collator == nullptr) {
        return a.compare(b);
    }
    if constexpr (std::is_same_v<CharT, char>) {
        return collator->CompareAnsi(a, b);
    } else {
        return collator->Compare(a, b);
    }
}

template <typename CharT>
int TBasicStringList<CharT>::IndexOf(StringView text) const {
    if (FSorted) {
        int index;
        return Find(text, index) ? index : -1;
    }
    for (int i = 0; i < Count(); ++i) {
        if (CompareStrings(FItems[static_cast<size_t>(i)].text, text) == 0) {
            return i;
        }
    }
    return -1;
}

template <typename CharT>
bool TBasicStringList<CharT>::Find(StringView text, int& index) const {
    bool found = false;
    int low = 0;
    int high = Count() - 1;
    // An equal item moves high left rather than ending the search. Looking for b in a, b, b, c:
    // middle 1 matches and high becomes 0, middle 0 is smaller and low becomes 1, so index is 1.
    // An empty list gives index 0 and false.
    while (low <= high) {
        const int middle = low + (high - low) / 2;
        const int result = CompareStrings(FItems[static_cast<size_t>(middle)].text, text);
        if (result < 0) {
            low = middle + 1;
        } else {
            high = middle - 1;
            if (result == 0) {
                found = true;  // go on to the left: the first equal item
            }
        }
    }
    index = low;
    return found;
}

template <typename CharT>
void TBasicStringList<CharT>::QuickSort(int low, int high, const CompareFunction& compare) {
    // The platform's in-place quicksort: middle pivot, Hoare partition; the pivot's index
    // follows it when it is swapped.
    while (low < high) {
        int i = low;
        int j = high;
        int pivot = low + (high - low) / 2;
        do {
            // These scans have no bounds check: they rely on compare being consistent and
            // answering 0 for the pivot against itself, which stops them.
            while (compare(*this, i, pivot) < 0) {
                ++i;
            }
            while (compare(*this, j, pivot) > 0) {
                --j;
            }
            if (i <= j) {
                if (i != j) {
                    std::swap(FItems[static_cast<size_t>(i)], FItems[static_cast<size_t>(j)]);
                    // compare takes positions, not values, so a stale index would measure against
                    // another item. For c, a, b the pivot is a at 1; the first swap gives a, c, b
                    // and the pivot index becomes 0.
                    if (pivot == i) {
                        pivot = j;
                    } else if (pivot == j) {
                        pivot = i;
                    }
                }
                ++i;
                --j;
            }
        } while (i <= j);
        if (low < j) {
            QuickSort(low, j, compare);
        }
        low = i;
    }
}

template <typename CharT>
void TBasicStringList<CharT>::CustomSort(const CompareFunction& compare) {
    // On a sorted list compare must agree with CompareStrings, or Find would halve a list in the
    // wrong order.
    if (Count() > 1) {
        QuickSort(0, Count() - 1, compare);
        Changed();
    }
}

template <typename CharT>
void TBasicStringList<CharT>::Sort() {
    CustomSort([](const TBasicStringList& list, int a, int b) {
        return list.CompareStrings(list.FItems[static_cast<size_t>(a)].text,
                                   list.FItems[static_cast<size_t>(b)].text);
    });
}

template <typename CharT>
void TBasicStringList<CharT>::SetSorted(bool sorted) {
    if (sorted && !FSorted) {
        // Sorts before the flag is set, so binary searches start on ordered items. Turning the
        // flag off leaves the order as it is.
        Sort();
    }
    FSorted = sorted;
}

template <typename CharT>
void TBasicStringList<CharT>::SetCaseSensitive(bool caseSensitive) {
    if (caseSensitive != FCaseSensitive) {
        FCaseSensitive = caseSensitive;
        if (FSorted) {
            Sort();
        }
    }
}

template <typename CharT>
typename TBasicStringList<CharT>::String TBasicStringList<CharT>::Text() const {
    String out;
    for (const Item& item : FItems) {
        out += item.text;
        out += FLineBreak;
    }
    return out;
}

template <typename CharT>
void TBasicStringList<CharT>::SetText(StringView text) {
    BeginUpdate();
    // text must not point into this list's own items: they are destroyed before it is read.
    FItems.clear();
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == CharT('\r') || text[i] == CharT('\n')) {
            AddObject(text.substr(start, i - start), 0);
            // CR LF counts as one break: "a\r\n\r\nb" gives a, an empty item and b.
            if (text[i] == CharT('\r') && i + 1 < text.size() && text[i + 1] == CharT('\n')) {
                ++i;
            }
            start = ++i;
        } else {
            ++i;
        }
    }
    // Text ending in a line break adds no empty item after it: "a\n" is one item.
    if (start < text.size()) {
        AddObject(text.substr(start), 0);
    }
    FChangedWhileUpdating = true;
    EndUpdate();
}

template <typename CharT>
typename TBasicStringList<CharT>::String TBasicStringList<CharT>::DelimitedText() const {
    String out;
    for (size_t n = 0; n < FItems.size(); ++n) {
        const String& item = FItems[n].text;
        // A lone empty item is quoted, since bare it would be the same text as an empty list.
        // Among others it needs no quotes: a, empty, b reads "a,,b" with a comma.
        bool quote = item.empty() && FItems.size() == 1;
        for (CharT ch : item) {
            if (ch == FDelimiter || ch == FQuoteChar || ch == CharT('\0') ||
                (!FStrictDelimiter && IsBlankOrControl(ch))) {
                quote = true;
                break;
            }
        }
        if (n > 0) {
            out += FDelimiter;
        }
        if (quote) {
            out += FQuoteChar;
            for (CharT ch : item) {
                out += ch;
                if (ch == FQuoteChar) {
                    out += ch;
                }
            }
            out += FQuoteChar;
        } else {
            out += item;
        }
    }
    return out;
}

template <typename CharT>
void TBasicStringList<CharT>::SetDelimitedText(StringView text) {
    BeginUpdate();
    FItems.clear();
    auto isSeparator = [&](CharT ch) {
        return ch == FDelimiter || (!FStrictDelimiter && IsBlankOrControl(ch));
    };
    size_t i = 0;
    if (!FStrictDelimiter) {
        while (i < text.size() && IsBlankOrControl(text[i])) {
            ++i;
        }
    }
    while (i < text.size()) {
        String item;
        if (text[i] == FQuoteChar) {
            ++i;
            while (i < text.size()) {
                if (text[i] == FQuoteChar) {
                    // A doubled quote stands for one: with '"' as the quote, "a""b"c yields a"bc,
                    // the c being picked up after the closing quote. A missing closing quote takes
                    // the rest of the text.
                    if (i + 1 < text.size() && text[i + 1] == FQuoteChar) {
                        item += FQuoteChar;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
            // Anything up to the next separator still belongs to the item.
            while (i < text.size() && !isSeparator(text[i])) {
                item += text[i++];
            }
        } else {
            while (i < text.size() && !isSeparator(text[i])) {
                item += text[i++];
            }
        }
        AddObject(item, 0);
        // Unless strict, blanks alone separate items: "a b" gives two. Skipping them here also
        // lets "a , b" find its delimiter.
        if (!FStrictDelimiter) {
            while (i < text.size() && IsBlankOrControl(text[i])) {
                ++i;
            }
        }
        if (i < text.size() && text[i] == FDelimiter) {
            ++i;
            if (i == text.size()) {
                AddObject(String(), 0);  // a trailing delimiter ends with an empty item
            }
            if (!FStrictDelimiter) {
                while (i < text.size() && IsBlankOrControl(text[i])) {
                    ++i;
                }
            }
        }
    }
    FChangedWhileUpdating = true;
    EndUpdate();
}

template <typename CharT>
typename TBasicStringList<CharT>::String TBasicStringList<CharT>::CommaText() const {
    TBasicStringList copy;
    copy.FItems = FItems;
    return copy.DelimitedText();
}

template <typename CharT>
void TBasicStringList<CharT>::SetCommaText(StringView text) {
    const CharT delimiter = FDelimiter;
    const CharT quote = FQuoteChar;
    const bool strict = FStrictDelimiter;
    // Borrows SetDelimitedText by switching the separator fields for the call; they must be put
    // back afterwards because DelimitedText reads them too.
    FDelimiter = CharT(',');
    FQuoteChar = CharT('"');
    FStrictDelimiter = false;
    SetDelimitedText(text);
    FDelimiter = delimiter;
    FQuoteChar = quote;
    FStrictDelimiter = strict;
}

template <typename CharT>
typename TBasicStringList<CharT>::String TBasicStringList<CharT>::Names(int index) const {
    const String& item = Strings(index);
    // Splits at the first separator: with '=', "a=b=c" has the name a and, in ValueFromIndex, the
    // value b=c. Without a separator both answer an empty string.
    const size_t at = item.find(FNameValueSeparator);
    return at == String::npos ? String() : item.substr(0, at);
}

template <typename CharT>
typename TBasicStringList<CharT>::String TBasicStringList<CharT>::ValueFromIndex(int index) const {
    const String& item = Strings(index);
    const size_t at = item.find(FNameValueSeparator);
    return at == String::npos ? String() : item.substr(at + 1);
}

template <typename CharT>
int TBasicStringList<CharT>::IndexOfName(StringView name) const {
    // A scan even when sorted: the order follows the whole text, separator included, so it can't
    // be searched by name alone. Items without a separator are passed over.
    for (int i = 0; i < Count(); ++i) {
        const String& item = FItems[static_cast<size_t>(i)].text;
        const size_t at = item.find(FNameValueSeparator);
        if (at != String::npos && CompareStrings(StringView(item).substr(0, at), name) == 0) {
            return i;
        }
    }
    return -1;
}

template <typename CharT>
typename TBasicStringList<CharT>::String TBasicStringList<CharT>::Values(StringView name) const {
    const int index = IndexOfName(name);
    return index < 0 ? String() : ValueFromIndex(index);
}

template <typename CharT>
void TBasicStringList<CharT>::SetValue(StringView name, StringView value) {
    const int index = IndexOfName(name);
    // Built before the Delete below, so name and value may point into the item being replaced.
    String item(name);
    item += FNameValueSeparator;
    item += value;
    if (value.empty()) {
        if (index >= 0) {
            Delete(index);
        }
    } else if (index < 0) {
        Add(item);
    } else if (FSorted) {
        // SetString refuses a sorted list, and the new text may belong at another position.
        Delete(index);
        Add(item);
    } else {
        SetString(index, item);
    }
}

template <typename CharT>
void TBasicStringList<CharT>::Changed() {
    if (FUpdateCount > 0) {
        FChangedWhileUpdating = true;
        return;
    }
    if (OnChange) {
        OnChange(*this);
    }
}

template <typename CharT>
void TBasicStringList<CharT>::EndUpdate() {
    if (FUpdateCount > 0 && --FUpdateCount == 0 && FChangedWhileUpdating) {
        // Cleared before the call, so a handler that opens and closes its own update block without
        // changes does not trigger another OnChange.
        FChangedWhileUpdating = false;
        Changed();
    }
}

// The template bodies live here, so these two instantiations are what other code links against; a
// further character type needs its own line.
template class TBasicStringList<char16_t>;
template class TBasicStringList<char>;

}  // namespace platform
