#pragma once
// `TLocaleStringList`: a sorted list of 8-bit texts that compares with a Windows locale
// (LocaleCompareStr ignoring case; locale 0 = byte order after upper-casing). Duplicates are
// ignored. It holds the stop words and the words of the full-text index.
// Not thread-safe: the owner serialises access.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

class TLocaleStringList {
public:
    TLocaleStringList() = default;
    virtual ~TLocaleStringList() = default;

    uint32_t GetLocale() const noexcept { return FLocale; }
    // Changes the locale and re-sorts the items.
    void SetLocale(uint32_t locale);

    int Count() const noexcept { return static_cast<int>(FItems.size()); }
    const std::string& operator[](int index) const { return FItems[static_cast<size_t>(index)]; }
    const std::vector<std::string>& Items() const noexcept { return FItems; }
    // Inserts in order and answers the index; an equal item already there is kept and its index
    // answered.
    int Add(std::string_view text);
    void Delete(int index);
    void Clear() noexcept { FItems.clear(); }

    // Sorts with the list's locale.
    virtual void Sort();
    // Binary search: true when an item equals `text`; `index` is then the first equal item, else
    // where the text would be inserted.
    virtual bool Find(std::string_view text, int& index) const;
    // As Find, but an item ending in "*" is compared only over its length without the "*", so
    // that it matches every text that starts with it.
    virtual bool FindMatch(std::string_view text, int& index) const;
    // As Find, starting the search at `index` and comparing only the first `length` characters.
    virtual bool FindPrefix(std::string_view text, int& index, size_t length) const;

private:
    int Compare(std::string_view item, std::string_view text, size_t length) const;
    bool Search(std::string_view text, int& index, int low, size_t length, bool wildcards) const;

    std::vector<std::string> FItems;
    uint32_t FLocale = 0;
};

}  // namespace tarn
