#pragma once
// `TWDBWordList`: the sorted, duplicate-free list of words that a text index stores per row and
// that a CONTAINS search compares against, ordered by the collated comparison of its collation
// (wdb_collation.h). `TWDBWord` is one word with its wildcard flags. One owner; not
// thread-safe.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wrendb {

class TWDBWord {
public:
    // The flags are set from the text: "*" last = trailing wildcard, "*" elsewhere = embedded.
    explicit TWDBWord(std::u16string text);

    const std::u16string& Text() const noexcept { return FText; }
    bool HasEmbeddedWildcard() const noexcept { return FHasEmbeddedWildcard; }
    bool HasTrailingWildcard() const noexcept { return FHasTrailingWildcard; }

private:
    std::u16string FText;
    bool FHasEmbeddedWildcard = false;
    bool FHasTrailingWildcard = false;
};

class TWDBWordList {
public:
    explicit TWDBWordList(int32_t collation);

    int32_t Collation() const noexcept { return FCollation; }
    int32_t Count() const noexcept { return static_cast<int32_t>(FWords.size()); }
    int32_t Capacity() const noexcept { return static_cast<int32_t>(FWords.capacity()); }
    const TWDBWord& Word(int32_t index) const { return *FWords.at(static_cast<size_t>(index)); }

    // Binary search (case-sensitive collated compare, compareLength 0 = whole words): returns
    // the last compare result, 0 when found (index = its position); otherwise index is where
    // the word would be inserted. An empty list returns 1 with index 0.
    int Find(std::u16string_view word, int32_t compareLength, int32_t& index) const;
    // Inserts the word at its place unless it is already there.
    void AddWord(std::u16string_view word);
    bool Contains(std::u16string_view word, int32_t compareLength) const;
    // A new list (same collation) of the words of this list that other does not contain.
    std::unique_ptr<TWDBWordList> Difference(const TWDBWordList& other) const;
    bool HasEmbeddedWildcards() const noexcept;
    bool HasTrailingWildcards() const noexcept;

private:
    int32_t FCollation;
    std::vector<std::unique_ptr<TWDBWord>> FWords;
};

}  // namespace wrendb
