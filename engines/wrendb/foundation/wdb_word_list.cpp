/*
 * Keeps words in collated order so that lookup, insertion and list difference can share one binary
 * search. Find gives both the match result and the insertion position; AddWord inserts there,
 * which preserves the order that the next Find depends on. Wildcard flags are worked out once,
 * when a word is built, and the list only scans them.
 */
#include "engines/wrendb/foundation/wdb_word_list.h"

#include "engines/wrendb/foundation/wdb_collation.h"

namespace wrendb {

namespace {
constexpr size_t kGrowthStep = 64;
}  // namespace

// A lone "*" counts as trailing only, while "a*b*" sets both flags.
TWDBWord::TWDBWord(std::u16string text) : FText(std::move(text)) {
    for (size_t i = 0; i < FText.size(); ++i) {
        if (FText[i] == u'*') {
            if (i + 1 == FText.size()) {
                FHasTrailingWildcard = true;
            } else {
                FHasEmbeddedWildcard = true;
            }
        }
    }
}

TWDBWordList::TWDBWordList(int32_t collation) : FCollation(collation) {}

int TWDBWordList::Find(std::u16string_view word, int32_t compareLength, int32_t& index) const {
    int32_t low = 0;
    int32_t high = Count() - 1;
    // With no words the loop does not run, and this start value reports "not found" with index 0.
    int result = 1;
    index = 0;
    while (low <= high) {
        const int32_t mid = (low + high) / 2;
        index = mid;
        result = CompareTextCollated(FCollation, FWords[mid]->Text(), word, false, compareLength);
        if (result < 0) {
            low = mid + 1;
        } else if (result > 0) {
            high = mid - 1;
        } else {
            return 0;
        }
    }
    // The last word compared sorts before the wanted one, so the insertion place is one further.
    // In {b, d}, searching "c" ends at d with index 1, while "e" also ends at d but moves on to 2.
    if (result < 0 && index < Count()) {
        ++index;
    }
    return result;
}

void TWDBWordList::AddWord(std::u16string_view word) {
    int32_t index = 0;
    if (Find(word, 0, index) == 0) {
        return;
    }
    if (FWords.size() == FWords.capacity()) {
        // Reserving may move the array, so begin() is taken only afterwards, in the insert.
        FWords.reserve(FWords.size() + kGrowthStep);
    }
    FWords.insert(FWords.begin() + index, std::make_unique<TWDBWord>(std::u16string(word)));
}

bool TWDBWordList::Contains(std::u16string_view word, int32_t compareLength) const {
    int32_t index = 0;
    return Find(word, compareLength, index) == 0;
}

// Membership is decided by the other list's collation, while the order comes from this list. The
// words are copied, so the result does not depend on either source.
std::unique_ptr<TWDBWordList> TWDBWordList::Difference(const TWDBWordList& other) const {
    auto result = std::make_unique<TWDBWordList>(FCollation);
    for (const auto& word : FWords) {
        if (!other.Contains(word->Text(), 0)) {
            // Already in order: append.
            result->FWords.push_back(std::make_unique<TWDBWord>(word->Text()));
        }
    }
    return result;
}

bool TWDBWordList::HasEmbeddedWildcards() const noexcept {
    for (const auto& word : FWords) {
        if (word->HasEmbeddedWildcard()) {
            return true;
        }
    }
    return false;
}

bool TWDBWordList::HasTrailingWildcards() const noexcept {
    for (const auto& word : FWords) {
        if (word->HasTrailingWildcard()) {
            return true;
        }
    }
    return false;
}

}  // namespace wrendb
