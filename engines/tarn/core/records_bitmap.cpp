/*
 * Stores a set of record numbers as a window of words plus one fill value for the words outside
 * it, and keeps both in step through resizing, counting, walking and combining. Reads go through
 * WordAt, which picks the stored word or the fill, while direct access to FWords stays inside the
 * window or writes words about to join it. Changes that need more words call Reserve first and
 * move FLow and FHigh last, because Reserve copies just the current window. Both walks rely on
 * bits beyond the count reading as 0.
 */
#include "engines/tarn/core/records_bitmap.h"

#include "platform/base/bits.h"

#include <algorithm>
#include <bit>
#include <cassert>

namespace tarn {

namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

}  // namespace

void TRecordsBitmap::Reserve(int32_t high) {
    if (high <= FCapacity) {
        return;
    }
    // Doubles the storage, but not past the words the count needs, unless high itself asks for
    // more. With capacity 4 and high 5, a count of 100 words gives 8 and a count of 6 words gives
    // 6.
    const int32_t capacity = std::max(high, std::min(FCapacity * 2, std::max(FWordCount, high)));
    // The new words are left uninitialised, so a word outside the window has no defined value
    // until it is written. Words keep their absolute position, which is why the copy uses the same
    // offsets on both sides.
    auto words = std::make_unique_for_overwrite<uint32_t[]>(static_cast<size_t>(capacity));
    if (FLow < FHigh) {
        std::copy(FWords.get() + FLow, FWords.get() + FHigh, words.get() + FLow);
    }
    FWords = std::move(words);
    FCapacity = capacity;
}

void TRecordsBitmap::Widen(int32_t w) {
    if (FLow >= FHigh) {
        Reserve(w + 1);
        FWords[static_cast<size_t>(w)] = FillAt(w);
        FLow = w;
        FHigh = w + 1;
    } else if (w < FLow) {
        // No Reserve is needed downwards, since the storage already reaches FHigh. The words
        // between w and the old window become stored too, so they must take the fill value they
        // have read as until now.
        for (int32_t x = w; x < FLow; ++x) {
            FWords[static_cast<size_t>(x)] = FillAt(x);
        }
        FLow = w;
    } else if (w >= FHigh) {
        Reserve(w + 1);
        for (int32_t x = FHigh; x <= w; ++x) {
            FWords[static_cast<size_t>(x)] = FillAt(x);
        }
        FHigh = w + 1;
    }
}

template <typename F>
void TRecordsBitmap::Rebuild(int32_t low, int32_t high, uint32_t fill, F value) {
    if (low >= high) {
        low = high = 0;
    }
    // Reserve keeps the old window, and FLow, FHigh and FFill change only after the loop, so
    // value(w) still sees the old set. Writing in place works because value(w) reads no word but
    // w, before that word is overwritten.
    Reserve(high);
    for (int32_t w = low; w < high; ++w) {
        FWords[static_cast<size_t>(w)] = value(w);
    }
    FLow = low;
    FHigh = high;
    FFill = fill;
}

void TRecordsBitmap::SetCount(int32_t n) {
    if (n < 0)
        n = 0;
    if (n == FCount)
        return;
    const int32_t old = FCount;
    const int32_t oldWords = FWordCount;
    const uint32_t oldMask = LastWordMask();
    const int32_t words = (n + 31) / 32;
    // Growing a set-all bitmap from 40 to 100 records: the old mask is 0xFF, so word 1 is stored
    // as 0xFF, words 2 and 3 as 0, and the window becomes [1, 4). Word 0 still comes from the
    // fill. With a zero fill nothing is stored, as the added records already read as clear.
    if (n > old && FFill != 0) {
        // The records the count adds are clear, and the old partial last word keeps only its
        // valid bits: the fill no longer describes the tail, which joins the window.
        const bool empty = FLow >= FHigh;
        const int32_t low = empty ? (old % 32 != 0 ? oldWords - 1 : oldWords) : FLow;
        const int32_t from = empty ? low : FHigh;
        Reserve(words);
        for (int32_t w = from; w < oldWords; ++w) {
            FWords[static_cast<size_t>(w)] = w == oldWords - 1 ? oldMask : kAllOnes;
        }
        for (int32_t w = std::max(from, oldWords); w < words; ++w) {
            FWords[static_cast<size_t>(w)] = 0;
        }
        FLow = low;
        FHigh = words;
    }
    FCount = n;
    FRemainder = n % 32;
    FWordCount = words;
    if (n < old) {
        // A window lying wholly above the new end collapses to an empty one. When the new last
        // word is outside the window, FillAt masks it on reading, so only a stored last word needs
        // its surplus bits cleared.
        FHigh = std::min(FHigh, FWordCount);
        FLow = std::min(FLow, FHigh);
        if (FRemainder != 0 && FLow < FHigh && FHigh == FWordCount) {
            FWords[static_cast<size_t>(FWordCount - 1)] &= LastWordMask();
        }
    }
}

int32_t TRecordsBitmap::CountSet() const noexcept {
    int32_t total = 0;
    for (int32_t w = FLow; w < FHigh; ++w) {
        total += platform::CountBits(FWords[static_cast<size_t>(w)]);
    }
    if (FFill != 0) {
        // The records the window covers, cut at the count because the last word may be partial.
        // For 100 records and window [1, 4) this is 100 - 32 = 68, which leaves 32 records set by
        // the fill.
        const int64_t covered =
            FLow < FHigh ? std::min<int64_t>(int64_t{FHigh} * 32, FCount) - int64_t{FLow} * 32 : 0;
        total += static_cast<int32_t>(FCount - covered);
    }
    return total;
}

bool TRecordsBitmap::AnySet() const noexcept {
    // With a fill of ones, a single word outside the window is enough, since even a partial last
    // word has at least one valid bit. A count of 0 has no words and falls through to false.
    if (FFill != 0 && FHigh - FLow < FWordCount) {
        return true;
    }
    for (int32_t w = FLow; w < FHigh; ++w) {
        if (FWords[static_cast<size_t>(w)] != 0) {
            return true;
        }
    }
    return false;
}

bool TRecordsBitmap::FindNextSet(int32_t& n, int32_t k) const noexcept {
    if (k < 1)
        return false;
    // 64 bits keep n + 1 from overflowing at the largest int32_t. An n of 0 or less starts the
    // walk at record 1.
    int64_t start = int64_t{n} + 1;  // the first record looked at
    if (start > FCount)
        return false;
    if (start < 1)
        start = 1;
    uint32_t i = static_cast<uint32_t>(start - 1);
    auto w = static_cast<int32_t>(i / 32);
    // Drops the bits of records up to n. For n = 34, the first record looked at is 35, bit 2 of
    // word 1, so bits 0 and 1 are masked off.
    uint32_t word = WordAt(w) & (kAllOnes << (i % 32));
    if (k == 1) {
        // The next set bit (a walk): the first word that is not empty, without counting bits.
        while (word == 0) {
            if (!NextWordForward(w))
                return false;
            word = WordAt(w);
        }
        n = w * 32 + std::countr_zero(word) + 1;
        return true;
    }
    int32_t remaining = k;
    while (true) {
        int32_t bits = platform::CountBits(word);
        if (bits >= remaining) {
            // The remaining-th set bit of this word.
            for (int32_t skip = 1; skip < remaining; ++skip)
                word &= word - 1;
            n = w * 32 + std::countr_zero(word) + 1;
            return true;
        }
        remaining -= bits;
        if (!NextWordForward(w))
            return false;
        word = WordAt(w);
    }
}

bool TRecordsBitmap::FindPriorSet(int32_t& n, int32_t k) const noexcept {
    if (k < 1)
        return false;
    int64_t start = int64_t{n} - 1;  // the first record looked at
    if (start < 1)
        return false;
    // An n beyond the count starts at the last record, so a backward walk can begin from any large
    // number. The second test against 1 catches a count of 0.
    if (start > FCount)
        start = FCount;
    if (start < 1)
        return false;
    uint32_t i = static_cast<uint32_t>(start - 1);
    auto w = static_cast<int32_t>(i / 32);
    uint32_t shift = 31 - (i % 32);
    // Keeps the bits up to the starting record. For n = 40 the start is 39, bit 6 of word 1, so
    // the shift is 25 and the mask 0x7F.
    uint32_t word = WordAt(w) & (kAllOnes >> shift);
    int32_t remaining = k;
    while (true) {
        int32_t bits = platform::CountBits(word);
        if (bits >= remaining) {
            for (int32_t skip = 1; skip < remaining; ++skip) {
                word &= ~(0x80000000u >> std::countl_zero(word));
            }
            n = w * 32 + (31 - std::countl_zero(word)) + 1;
            return true;
        }
        remaining -= bits;
        if (w == 0)
            return false;
        --w;
        // With a zero fill the words above the window are empty, so the walk jumps straight to the
        // window's last word and ends once it is below the first.
        if (FFill == 0) {
            w = std::min(w, FHigh - 1);
            if (w < FLow)
                return false;
        }
        word = WordAt(w);
    }
}

void TRecordsBitmap::AndWith(const TRecordsBitmap& other) {
    assert(other.FCount == FCount);
    const bool mineEmpty = FLow >= FHigh;
    const bool otherEmpty = other.FLow >= other.FHigh;
    int32_t low = 0;
    int32_t high = 0;
    // The window chosen must leave only words outside it whose result is the new fill. A zero fill
    // forces 0 outside its own window, so two of them need just the overlap. Two fills of ones
    // need the span of both windows, [2, 4) and [10, 12) giving [2, 12). An empty window is left
    // out of that span, as its bounds would only stretch it.
    if (FFill == 0 && other.FFill == 0) {
        low = std::max(FLow, other.FLow);
        high = std::min(FHigh, other.FHigh);
    } else if (FFill == 0) {
        low = FLow;
        high = FHigh;
    } else if (other.FFill == 0) {
        low = other.FLow;
        high = other.FHigh;
    } else if (mineEmpty || otherEmpty) {
        low = mineEmpty ? other.FLow : FLow;
        high = mineEmpty ? other.FHigh : FHigh;
    } else {
        low = std::min(FLow, other.FLow);
        high = std::max(FHigh, other.FHigh);
    }
    Rebuild(low, high, FFill & other.FFill,
            [&](int32_t w) { return WordAt(w) & other.WordAt(w); });
}

void TRecordsBitmap::OrWith(const TRecordsBitmap& other) {
    assert(other.FCount == FCount);
    const bool mineEmpty = FLow >= FHigh;
    const bool otherEmpty = other.FLow >= other.FHigh;
    int32_t low = 0;
    int32_t high = 0;
    // The mirror of AndWith: a fill of ones forces ones outside its window, so here two such fills
    // take the overlap and two zero fills take the span. Rebuild turns an overlap with low >= high
    // into an empty window.
    if (FFill != 0 && other.FFill != 0) {
        low = std::max(FLow, other.FLow);
        high = std::min(FHigh, other.FHigh);
    } else if (FFill != 0) {
        low = FLow;
        high = FHigh;
    } else if (other.FFill != 0) {
        low = other.FLow;
        high = other.FHigh;
    } else if (mineEmpty || otherEmpty) {
        low = mineEmpty ? other.FLow : FLow;
        high = mineEmpty ? other.FHigh : FHigh;
    } else {
        low = std::min(FLow, other.FLow);
        high = std::max(FHigh, other.FHigh);
    }
    Rebuild(low, high, FFill | other.FFill,
            [&](int32_t w) { return WordAt(w) | other.WordAt(w); });
}

void TRecordsBitmap::Invert() noexcept {
    for (int32_t w = FLow; w < FHigh; ++w)
        FWords[static_cast<size_t>(w)] = ~FWords[static_cast<size_t>(w)];
    // The complement also sets the bits beyond the count in a stored last word, and CountSet and
    // the walks would take them for records.
    if (FRemainder != 0 && FLow < FHigh && FHigh == FWordCount)
        FWords[static_cast<size_t>(FWordCount - 1)] &= LastWordMask();
    FFill = ~FFill;
}

void TRecordsBitmap::ClearAll() noexcept {
    FLow = FHigh = 0;
    FFill = 0;
}

void TRecordsBitmap::SetAll() noexcept {
    FLow = FHigh = 0;
    FFill = kAllOnes;
}

void TRecordsBitmap::Assign(const TRecordsBitmap& other) {
    if (this == &other) {
        return;
    }
    // Emptying the window first spares Reserve from copying words about to be replaced. It would
    // also lose the set on self-assignment, hence the test above.
    FLow = FHigh = 0;
    FCount = other.FCount;
    FRemainder = other.FRemainder;
    FWordCount = other.FWordCount;
    Reserve(other.FHigh);
    if (other.FLow < other.FHigh) {
        std::copy(other.FWords.get() + other.FLow, other.FWords.get() + other.FHigh,
                  FWords.get() + other.FLow);
    }
    FLow = other.FLow;
    FHigh = other.FHigh;
    FFill = other.FFill;
}

}  // namespace tarn
