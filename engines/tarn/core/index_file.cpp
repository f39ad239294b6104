#include "engines/tarn/core/index_file.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_file.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/data_table.h"
#include "engines/tarn/core/field_keys.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/le_bytes.h"
#include "engines/tarn/core/support_locale.h"
#include "engines/tarn/core/support_paths.h"
#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/core/table_file_checks.h"
#include "engines/tarn/core/tarn_engine_error.h"

// Design notes
//
// Page entries are kept expanded in memory (key length + 10 bytes each), so the cursor works on
// whole keys; packing happens only in Save and expanding only in Load.
// Invariants of a compressed leaf page in memory:
// 1. Entry 1 has duplicate count 0; entry n's duplicate count is the common prefix of keys n - 1
//    and n (at most the key length and 254).
// 2. The trailing count never covers the 4-byte suffix of a non-unique key.
// 3. PackedSize is the sum of the packed entry sizes from the stored counts (UpdateKeyCompression
//    keeps it so incrementally); Save recomputes the counts, so a page is always written in the
//    form its reader expands, whatever the caller forgot to update.
// Load trusts no count of the image: every entry is checked against the key length and against
// the bytes left in the page before it is copied.

namespace tarn {

namespace {
constexpr size_t kHdrCounter = 0;
constexpr size_t kHdrVersion = 8;
constexpr size_t kHdrSignature = 9;
constexpr size_t kHdrFirstFree = 25;
constexpr size_t kHdrNextPage = 29;
constexpr size_t kHdrIndexCount = 33;
constexpr size_t kHdrRoots = 34;
constexpr size_t kHdrDataRoots = 162;
constexpr size_t kHdrChangeMark = 290;
constexpr size_t kDescriptorBlock = kIndexSlots * TIndexDescriptor::kEncodedSize;

// Calls entry(to, from) for `n` entries lying `stride` bytes apart in `src`, one after another
// `size` bytes apart in `dst`, in order (each may write into the next one's place); four a step
// when `Unrolled`: a primary index leaf of some 450 one- or two-word entries spent half its
// packing on the steps.
template <bool Unrolled, class F>
void StepEntries(uint8_t*& dst, const uint8_t*& src, size_t stride, size_t size, size_t n,
                 F entry) {
    size_t i = 0;
    if constexpr (Unrolled) {
        for (; i + 4 <= n; i += 4) {
            entry(dst, src);
            entry(dst + size, src + stride);
            entry(dst + 2 * size, src + 2 * stride);
            entry(dst + 3 * size, src + 3 * stride);
            src += 4 * stride;
            dst += 4 * size;
        }
    }
    for (; i < n; ++i) {
        entry(dst, src);
        src += stride;
        dst += size;
    }
}

// The reverse of StepEntries: entry(to, from) for `n` entries one after another `size` bytes
// apart in `src`, `stride` bytes apart in `dst`, each followed by a word of zeros.
template <class F>
void StepExpanded(uint8_t*& dst, const uint8_t*& src, size_t stride, size_t size, size_t n,
                  F entry) {
    constexpr uint64_t kZero = 0;
    for (size_t i = 0; i < n; ++i) {
        entry(dst, src);
        std::memcpy(dst + size, &kZero, 8);
        src += size;
        dst += stride;
    }
}

// The word loops of PackFixedEntries and UnpackFixedEntries for `n` entries of W words each
// (W 0: `words` given at run time). With W known the entry's words are copied without a loop
// of their own: a page holds up to some 500 entries, and the pages of a one-record delete or a
// lookup go through here.
template <size_t W>
void CopyWords(uint8_t* to, const uint8_t* from, size_t words) {
    for (size_t w = 0; w < (W != 0 ? W : words); ++w) {
        uint64_t x;
        std::memcpy(&x, from + w * 8, 8);
        std::memcpy(to + w * 8, &x, 8);
    }
}

template <size_t W>
void PackWords(uint8_t*& dst, const uint8_t*& src, size_t stride, size_t size, size_t n,
               size_t words) {
    StepEntries<W != 0>(dst, src, stride, size, n,
                        [&](uint8_t* to, const uint8_t* from) { CopyWords<W>(to, from, words); });
}

template <size_t W>
void UnpackWords(uint8_t*& dst, const uint8_t*& src, size_t stride, size_t size, size_t n,
                 size_t words) {
    StepExpanded(dst, src, stride, size, n,
                 [&](uint8_t* to, const uint8_t* from) { CopyWords<W>(to, from, words); });
}

// Calls f with std::integral_constant<size_t, words> for 1 to kFixedWords words (keys of up to
// 64 bytes), else with 0.
constexpr size_t kFixedWords = 9;
template <class F, size_t... W>
bool CallFixedWords(size_t words, F& f, std::index_sequence<W...> /*unused*/) {
    return ((words == W + 1 ? (f(std::integral_constant<size_t, W + 1>{}), true) : false) || ...);
}
template <class F>
void WithWordCount(size_t words, F f) {
    if (!CallFixedWords(words, f, std::make_index_sequence<kFixedWords>{})) {
        f(std::integral_constant<size_t, 0>{});
    }
}

// C 16-byte pieces of an entry, a load and a store each.
template <size_t C>
void CopyPieces(uint8_t* to, const uint8_t* from) {
    struct TPiece {
        uint8_t Bytes[16];
    };
    for (size_t c = 0; c < C; ++c) {
        TPiece x;
        std::memcpy(&x, from + c * 16, 16);
        std::memcpy(to + c * 16, &x, 16);
    }
}

// PackWords for entries copied C 16-byte pieces at a time.
template <size_t C>
void PackPieces(uint8_t*& dst, const uint8_t*& src, size_t stride, size_t size, size_t n) {
    StepEntries<true>(dst, src, stride, size, n,
                      [](uint8_t* to, const uint8_t* from) { CopyPieces<C>(to, from); });
}

// Copies `count` entries of `size` bytes lying `stride` bytes apart in `src` (stride >= size + 2)
// one after another to `dst`. All but the last go as whole 8-byte words: a word may read up to 7
// bytes past its entry (inside the next one) and write past its packed place, which the next
// entry then overwrites; the last entry goes exactly, so nothing outside either area is touched.
// Entries of 8 bytes or more, up to 128, go 16 bytes at a time instead (a primary index
// leaf's entries are 9 bytes, two words or one piece): the pieces of an entry then reach no
// further than twice its size, so they read inside the next entry at most and write over the
// next entry's place at most.
constexpr size_t kFixedPieces = 8;
void PackFixedEntries(uint8_t* dst, const uint8_t* src, size_t stride, size_t size, size_t count) {
    if (count == 0) {
        return;
    }
    const size_t pieces = (size + 15) / 16;
    auto byPieces = [&](auto c) {
        PackPieces<decltype(c)::value>(dst, src, stride, size, count - 1);
    };
    if (size < 8 || pieces * 16 > 2 * size ||
        !CallFixedWords(pieces, byPieces, std::make_index_sequence<kFixedPieces>{})) {
        const size_t words = (size + 7) / 8;
        WithWordCount(words, [&](auto w) {
            PackWords<decltype(w)::value>(dst, src, stride, size, count - 1, words);
        });
    }
    std::memcpy(dst, src, size);
}

// UnpackWords for entries copied C 16-byte pieces at a time.
template <size_t C>
void UnpackPieces(uint8_t*& dst, const uint8_t*& src, size_t stride, size_t size, size_t n) {
    StepExpanded(dst, src, stride, size, n,
                 [](uint8_t* to, const uint8_t* from) { CopyPieces<C>(to, from); });
}

// The reverse: `count` entries of `size` bytes one after another in `src` go `stride` bytes
// apart to `dst` (stride >= size + 2), each followed by zeros up to its stride. Every byte of
// the `count * stride` is written. With entries of 8 bytes or more, all but the last go as whole
// words (16-byte pieces for entries of up to 128 bytes, as PackFixedEntries) and the zeros as
// one word: both may reach into the next entry's place, which is written after them, and a read
// past an entry stays inside the next one.
void UnpackFixedEntries(uint8_t* dst, const uint8_t* src, size_t stride, size_t size,
                        size_t count) {
    if (count == 0) {
        return;
    }
    size_t i = 0;
    if (size >= 8) {
        const size_t pieces = (size + 15) / 16;
        auto byPieces = [&](auto c) {
            UnpackPieces<decltype(c)::value>(dst, src, stride, size, count - 1);
        };
        if (pieces * 16 > 2 * size ||
            !CallFixedWords(pieces, byPieces, std::make_index_sequence<kFixedPieces>{})) {
            const size_t words = (size + 7) / 8;
            WithWordCount(words, [&](auto w) {
                UnpackWords<decltype(w)::value>(dst, src, stride, size, count - 1, words);
            });
        }
        i = count - 1;
    }
    for (; i < count; ++i) {
        std::memcpy(dst, src, size);
        std::memset(dst + size, 0, stride - size);
        src += size;
        dst += stride;
    }
}

// The first and last bytes inside [lo, hi) where `image` and `disk` differ, as [lo, hi); empty
// ({0, 0}) when none does. The caller knows that nothing differs outside [lo, hi).
std::pair<int64_t, int64_t> DifferingSpan(const uint8_t* image, const uint8_t* disk, int64_t lo,
                                          int64_t hi) {
    while (lo < hi && image[lo] == disk[lo]) {
        ++lo;
    }
    while (hi > lo && image[hi - 1] == disk[hi - 1]) {
        --hi;
    }
    return lo < hi ? std::pair<int64_t, int64_t>{lo, hi} : std::pair<int64_t, int64_t>{0, 0};
}

}  // namespace

// --- TIndexDescriptor ---------------------------------------------------------------------------

void TIndexDescriptor::WriteTo(uint8_t* out) const {
    std::memset(out, 0, kEncodedSize);
    PutShortString(out, Name, 60);
    PutU16(out + 61, KeyLength);
    out[126] = Descending;
    out[127] = CaseInsensitive;
    out[128] = Unique;
    out[129] = Compression;
    out[130] = FieldCount;
    for (int i = 1; i <= kMaxIndexFields; ++i) {
        out[130 + i] = FieldDescending[static_cast<size_t>(i - 1)];
        PutU16(out + 257 + 2 * i, FieldNumbers[static_cast<size_t>(i - 1)]);
    }
    out[515] = NoKeyStatistics;
    out[517] = RemovalMark;
}

TIndexDescriptor TIndexDescriptor::ReadFrom(const uint8_t* in) {
    TIndexDescriptor d;
    d.Name = GetShortString(in, kEncodedSize - 1);
    d.KeyLength = GetU16(in + 61);
    d.Descending = in[126];
    d.CaseInsensitive = in[127];
    d.Unique = in[128];
    d.Compression = in[129];
    d.FieldCount = in[130];
    for (int i = 1; i <= kMaxIndexFields; ++i) {
        d.FieldDescending[static_cast<size_t>(i - 1)] = in[130 + i];
        d.FieldNumbers[static_cast<size_t>(i - 1)] = GetU16(in + 257 + 2 * i);
    }
    d.NoKeyStatistics = in[515];
    d.RemovalMark = in[517];
    return d;
}

TIndexDescriptor TIndexDescriptor::DefaultPrimary() {
    TIndexDescriptor d;
    d.Unique = 1;
    d.FieldCount = 1;
    d.FieldNumbers[0] = 0xFFFF;
    d.KeyLength = 5;
    return d;
}

TIndexDescriptor TIndexDescriptor::TextIndex() {
    TIndexDescriptor d;
    d.Name = "Sys Text";
    d.KeyLength = 68;
    d.Compression = 3;
    d.NoKeyStatistics = 1;
    return d;
}

// --- TPage --------------------------------------------------------------------------------------

TPage::TPage(TBufferedFile& file) : TBuffer(file, true) {}

void TPage::Corrupt() const {
    File().RaiseCorrupt();
    RaiseError(TARN_INDEXCORRUPT);  // not reached: RaiseCorrupt raises
}

int32_t TPage::Payload() const {
    return static_cast<int32_t>(File().UnitSize()) - kPageHeaderSize;
}

void TPage::ForgetChanges() {
    FCountLow = 0;
    FRemovedAt = 0;
    // The page's state no longer follows from what its Save made when it was last clean.
    ForgetImageForm();
}

void TPage::SetIndexParameters(uint16_t keyLength, bool unique, uint8_t compression,
                               bool noKeyStats) {
    FKeyLength = keyLength;
    FUnique = unique ? 1 : 0;
    FCompression = compression;
    FNoKeyStats = noKeyStats ? 1 : 0;
    ForgetChanges();
}

void TPage::Assign(const TBuffer& source) {
    TBuffer::Assign(source);
    if (const auto* p = dynamic_cast<const TPage*>(&source)) {
        FData = p->FData;
        FPageType = p->FPageType;
        FKeyCount = p->FKeyCount;
        FPrevPage = p->FPrevPage;
        FNextPage = p->FNextPage;
        FPackedSize = p->FPackedSize;
        FKeyLength = p->FKeyLength;
        FUnique = p->FUnique;
        FCompression = p->FCompression;
        FNoKeyStats = p->FNoKeyStats;
    }
    ForgetChanges();
}

void TPage::Clear(int32_t indexSlot) {
    ForgetChanges();
    FData.clear();
    SetClean();
    FPageType = 0;
    FKeyCount = 0;
    FPrevPage = FNextPage = 0;
    FPackedSize = 0;
    FKeyLength = 0;
    FUnique = FCompression = FNoKeyStats = 0;
    if (indexSlot == kNoIndexSlot || indexSlot == kNoIndexSlot2) {
        return;
    }
    const auto* file = dynamic_cast<const TIndexFile*>(&File());
    if (file == nullptr || indexSlot < 0 || indexSlot >= kIndexSlots) {
        return;
    }
    const TIndexDescriptor& d = file->GetDescriptor(indexSlot);
    FKeyLength = d.KeyLength;
    FUnique = d.Unique;
    FCompression = d.Compression > 3 ? 0 : d.Compression;
    FNoKeyStats = d.NoKeyStatistics;
}

void TPage::SetFullPayload() {
    ForgetChanges();
    FData.assign(static_cast<size_t>(std::max(Payload(), 0)), 0);
}

void TPage::Load(const uint8_t* image) {
    const int32_t unit = File().UnitSize();
    if (unit <= kPageHeaderSize) {
        Corrupt();
    }
    // Only an enciphered image needs a deciphered copy; a plain one is read where it lies.
    std::vector<uint8_t> deciphered;
    const uint8_t* page = image;
    if (File().Enciphered()) {
        deciphered.assign(image, image + unit);
        File().Table()->DecryptBuffer(deciphered.data(), deciphered.size());
        page = deciphered.data();
    }
    FPageType = page[0];
    FKeyCount = GetU16(page + 1);
    FPrevPage = GetI32(page + 3);
    FNextPage = GetI32(page + 7);
    FPackedSize = GetU16(page + 11);
    ForgetChanges();
    SetClean();
    if (FPageType == 4) {
        SetFullPayload();
        std::memcpy(FData.data(), page + kPageHeaderSize, FData.size());
        return;
    }
    if (FPageType > 4) {
        Corrupt();
    }
    const size_t keyLen = FKeyLength;
    // A key longer than verification allows (a damaged descriptor) would size the expanded
    // entries from garbage: refuse it before allocating.
    const size_t longest =
        std::min<size_t>(kMaxKeySize + 4, static_cast<size_t>(Payload()) / 3 + 4);
    if (FKeyCount > 0 && (keyLen == 0 || keyLen > longest)) {
        Corrupt();
    }
    // Every entry takes at least 4 bytes on disk: a count that cannot fit is damage.
    if (static_cast<int64_t>(FKeyCount) * 4 > Payload()) {
        Corrupt();
    }
    const uint8_t* p = page + kPageHeaderSize;
    const uint8_t* end = page + unit;
    if (!IsLeaf() || FCompression == 0) {
        // Entries of one packed size (see Save), every byte of the expanded form written.
        const size_t packed = keyLen + 4 + (!IsLeaf() && !FNoKeyStats ? 4 : 0);
        if (static_cast<size_t>(end - p) < static_cast<size_t>(FKeyCount) * packed) {
            Corrupt();
        }
        // UnpackFixedEntries writes every byte: the bytes are not zeroed first.
        FData.resize_for_overwrite(static_cast<size_t>(FKeyCount) * EntrySize());
        UnpackFixedEntries(FData.data(), p, EntrySize(), packed, FKeyCount);
        return;
    }
    FData.assign(static_cast<size_t>(FKeyCount) * EntrySize(), 0);
    auto need = [&](size_t n) {
        if (static_cast<size_t>(end - p) < n) {
            Corrupt();
        }
    };
    for (int32_t n = 1; n <= FKeyCount; ++n) {
        uint8_t* e = FData.data() + static_cast<size_t>(n - 1) * EntrySize();
        const uint8_t* prev = n > 1 ? e - EntrySize() : nullptr;
        size_t dup = 0;
        size_t trail = 0;
        const auto kind = static_cast<TKeyCompression>(FCompression);
        if (kind == TKeyCompression::DupByte || kind == TKeyCompression::Full) {
            need(1);
            dup = *p++;
        }
        if (kind == TKeyCompression::TrailByte || kind == TKeyCompression::Full) {
            need(1);
            trail = *p++;
        }
        if (dup > keyLen || trail > keyLen || dup + trail > keyLen ||
            (dup > 0 && prev == nullptr)) {
            Corrupt();
        }
        if (dup > 0) {
            std::memcpy(e, prev, dup);
        }
        const bool suffixApart = !FUnique && keyLen >= 4 &&
                                 (kind == TKeyCompression::TrailByte
                                      ? true
                                      : (kind == TKeyCompression::Full && keyLen - dup >= 5));
        if (suffixApart && trail > 0) {
            // Bytes dup .. keyLen - 4 - trail, zeros, then the 4-byte suffix.
            if (dup + trail + 4 > keyLen) {
                Corrupt();
            }
            const size_t body = keyLen - 4 - trail - dup;
            need(body + 4 + 4);
            std::memcpy(e + dup, p, body);
            p += body;
            std::memcpy(e + keyLen - 4, p, 4);
            p += 4;
        } else {
            const size_t body = keyLen - trail - dup;
            need(body + 4);
            std::memcpy(e + dup, p, body);
            p += body;
        }
        std::memcpy(e + keyLen, p, 4);  // link
        p += 4;
        e[keyLen + 8] = static_cast<uint8_t>(dup);
        e[keyLen + 9] = static_cast<uint8_t>(trail);
    }
    if (Compressed()) {
        RecomputePackedSize();
    }
}

void TPage::ComputeCounts(int32_t n) {
    uint8_t* e = GetKey(n);
    if (e != nullptr) {
        ComputeCountsFor(e, n > 1 ? GetKey(n - 1) : nullptr);
    }
}

void TPage::ComputeCountsFor(uint8_t* e, const uint8_t* prev) {
    const size_t keyLen = FKeyLength;
    const auto kind = static_cast<TKeyCompression>(FCompression);
    size_t dup = 0;
    if ((kind == TKeyCompression::DupByte || kind == TKeyCompression::Full) && prev != nullptr) {
        const size_t most = std::min<size_t>(keyLen, 254);
        while (dup < most && prev[dup] == e[dup]) {
            ++dup;
        }
    }
    size_t trail = 0;
    if (kind == TKeyCompression::TrailByte || kind == TKeyCompression::Full) {
        const size_t start = kind == TKeyCompression::Full ? dup : 0;
        if (FUnique) {
            const size_t most = std::min<size_t>(keyLen - start, 254);
            while (trail < most && e[keyLen - 1 - trail] == 0) {
                ++trail;
            }
        } else if (keyLen >= start + 5) {
            const size_t most = std::min<size_t>(keyLen - 4 - start, 254);
            while (trail < most && e[keyLen - 5 - trail] == 0) {
                ++trail;
            }
        }
    }
    e[keyLen + 8] = static_cast<uint8_t>(dup);
    e[keyLen + 9] = static_cast<uint8_t>(trail);
}

int32_t TPage::PackedEntrySize(int32_t n) const {
    const int32_t keyLen = FKeyLength;
    if (!IsLeaf()) {
        return keyLen + 4 + (FNoKeyStats ? 0 : 4);
    }
    const uint8_t* e = FData.data() + static_cast<size_t>(n - 1) * EntrySize();
    const int32_t dup = e[keyLen + 8];
    const int32_t trail = e[keyLen + 9];
    switch (static_cast<TKeyCompression>(FCompression)) {
        case TKeyCompression::DupByte:
            return keyLen - dup + 5;
        case TKeyCompression::TrailByte:
            return keyLen - trail + 5;
        case TKeyCompression::Full:
            return keyLen - dup - trail + 6;
        default:
            return keyLen + 4;
    }
}

void TPage::RecomputePackedSize() {
    if (!Compressed()) {
        FPackedSize = 0;
        return;
    }
    int32_t total = 0;
    for (int32_t n = 1; n <= FKeyCount; ++n) {
        total += PackedEntrySize(n);
    }
    FPackedSize = static_cast<uint16_t>(std::min(total, 0xFFFF));
}

void TPage::UpdateKeyCompression(int32_t n, bool inserted) {
    if (!Compressed()) {
        FPackedSize = 0;
        return;
    }
    const auto kind = static_cast<TKeyCompression>(FCompression);
    const bool neighbour = kind == TKeyCompression::DupByte || kind == TKeyCompression::Full;
    int32_t packed = FPackedSize;
    if (inserted) {
        ComputeCounts(n);
        packed += PackedEntrySize(n);
        if (neighbour && n + 1 <= FKeyCount) {
            packed -= PackedEntrySize(n + 1);
            ComputeCounts(n + 1);
            packed += PackedEntrySize(n + 1);
        }
    } else {
        packed -= PackedEntrySize(n);
        if (neighbour && n + 1 <= FKeyCount) {
            packed -= PackedEntrySize(n + 1);
            // Counts of entry n + 1 against entry n - 1, as they will be once n is gone.
            ComputeCountsFor(GetKey(n + 1), n > 1 ? GetKey(n - 1) : nullptr);
            packed += PackedEntrySize(n + 1);
        }
    }
    FPackedSize = static_cast<uint16_t>(std::clamp(packed, 0, 0xFFFF));
}

void TPage::Save(uint8_t* image) {
    const int32_t unit = File().UnitSize();
    if (unit <= kPageHeaderSize) {
        Corrupt();
    }
    // Every byte is written once: the header, the entries, then zeros to the end.
    std::memset(image, 0, kPageHeaderSize);
    uint8_t* p = image + kPageHeaderSize;
    const uint8_t* end = image + unit;
    if (FPageType == 4) {
        const size_t n = std::min<size_t>(FData.size(), static_cast<size_t>(Payload()));
        std::memcpy(p, FData.data(), n);
        p += n;
    } else if (!IsLeaf() || FCompression == 0) {
        // Entries of one packed size: the key, the link and, in a node that keeps them, the
        // key statistics; each expanded entry holds the same bytes first.
        const size_t packed = FKeyLength + 4 + (!IsLeaf() && !FNoKeyStats ? 4 : 0);
        if (static_cast<size_t>(end - p) < static_cast<size_t>(FKeyCount) * packed ||
            FData.size() < static_cast<size_t>(FKeyCount) * EntrySize()) {
            Corrupt();  // an overfull page is the cursor's bug
        }
        RecomputePackedSize();
        PackFixedEntries(p, FData.data(), EntrySize(), packed, FKeyCount);
        p += static_cast<size_t>(FKeyCount) * packed;
    } else {
        if (Compressed()) {
            for (int32_t n = 1; n <= FKeyCount; ++n) {
                ComputeCounts(n);
            }
        }
        RecomputePackedSize();
        const size_t keyLen = FKeyLength;
        const auto kind = static_cast<TKeyCompression>(FCompression);
        for (int32_t n = 1; n <= FKeyCount; ++n) {
            const uint8_t* e = GetKey(n);
            if (end - p < PackedEntrySize(n)) {
                Corrupt();  // an overfull page is the cursor's bug
            }
            const size_t dup = e[keyLen + 8];
            const size_t trail = e[keyLen + 9];
            if (kind == TKeyCompression::DupByte || kind == TKeyCompression::Full) {
                *p++ = static_cast<uint8_t>(dup);
            }
            if (kind == TKeyCompression::TrailByte || kind == TKeyCompression::Full) {
                *p++ = static_cast<uint8_t>(trail);
            }
            const bool suffixApart = !FUnique && keyLen >= 4 &&
                                     (kind == TKeyCompression::TrailByte ||
                                      (kind == TKeyCompression::Full && keyLen - dup >= 5));
            if (suffixApart && trail > 0) {
                const size_t body = keyLen - 4 - trail - dup;
                std::memcpy(p, e + dup, body);
                p += body;
                std::memcpy(p, e + keyLen - 4, 4);
                p += 4;
            } else {
                const size_t body = keyLen - trail - dup;
                std::memcpy(p, e + dup, body);
                p += body;
            }
            std::memcpy(p, e + keyLen, 4);
            p += 4;
        }
    }
    std::memset(p, 0, static_cast<size_t>(end - p));
    image[0] = FPageType;
    PutU16(image + 1, FKeyCount);
    PutI32(image + 3, FPrevPage);
    PutI32(image + 7, FNextPage);
    PutU16(image + 11, Compressed() ? FPackedSize : 0);
    if (File().Enciphered()) {
        File().Table()->EncryptBuffer(image, static_cast<size_t>(unit));
    }
    SetClean();
}

void TPage::BeforeChange() {
    FCountLow = 0;
    if (FRemovedAt != 0) {
        // A further change after a removal: the disk image is built while the page can tell it.
        if (Modified()) {
            File().KeepRebuiltImage(*this);
        }
        FRemovedAt = 0;
    }
    if (!Modified() && IsLeaf() && FPageType != 4 && !Compressed()) {
        File().KeepImageBeforeChange(*this);
    }
}

void TPage::SetPageType(uint8_t type) {
    if (FPageType != type) {
        BeforeChange();
        FPageType = type;
        MarkModified();
    }
}

void TPage::SetKeyCount(uint16_t count) {
    if (count == FKeyCount && FData.size() == count * EntrySize()) {
        return;
    }
    BeforeChange();
    FData.resize(static_cast<size_t>(count) * EntrySize(), 0);
    FKeyCount = count;
    MarkModified();
}

void TPage::SetPrevPage(int32_t n) {
    if (FPrevPage != n) {
        BeforeChange();
        FPrevPage = n;
        MarkModified();
    }
}

void TPage::SetNextPage(int32_t n) {
    if (FNextPage != n) {
        BeforeChange();
        FNextPage = n;
        MarkModified();
    }
}

[[gnu::hot]]
uint8_t* TPage::GetKey(int32_t n) {
    if (n < 1 || n > FKeyCount) {
        return nullptr;
    }
    return FData.data() + static_cast<size_t>(n - 1) * EntrySize();
}

void TPage::SetKey(int32_t n, const uint8_t* key) {
    uint8_t* e = GetKey(n);
    if (e == nullptr || std::memcmp(e, key, FKeyLength) == 0) {
        return;
    }
    BeforeChange();
    std::memcpy(e, key, FKeyLength);
    MarkModified();
}

void TPage::InsertKey(const uint8_t* key, int32_t& position) {
    position = std::clamp<int32_t>(position, 0, FKeyCount);
    BeforeChange();
    const auto at = static_cast<size_t>(position) * EntrySize();
    FData.insert(FData.begin() + static_cast<std::ptrdiff_t>(at), EntrySize(), 0);
    std::memcpy(FData.data() + at, key, FKeyLength);
    ++FKeyCount;
    ++position;
    MarkModified();
}

void TPage::DeleteKey(int32_t& position) {
    if (position >= 1 && position <= FKeyCount) {
        // The one removal from a clean, uncompressed leaf is noted instead of an image made
        // now: the flush builds both images from the page and the entry (PatchDiskImage).
        const size_t packed = static_cast<size_t>(FKeyLength) + 4;
        if (!Modified() && IsLeaf() && FPageType != 4 && !Compressed() &&
            packed <= kRemovedEntryBytes && Number() >= 1 && !File().Enciphered()) {
            FCountLow = 0;
            FRemovedAt = position;
            FRemovedCount = FKeyCount;
            std::memcpy(FRemovedEntry.data(), GetKey(position), packed);
            File().NoteRebuildableImage(*this);
        } else {
            BeforeChange();
        }
        auto at = FData.begin() + static_cast<std::ptrdiff_t>((position - 1) * EntrySize());
        FData.erase(at, at + static_cast<std::ptrdiff_t>(EntrySize()));
        --FKeyCount;
        MarkModified();
    }
    position = std::min<int32_t>(position, FKeyCount);
}

[[gnu::hot]]
int32_t TPage::GetKeyLink(int32_t n) const {
    if (n < 1 || n > FKeyCount) {
        return 0;
    }
    return GetI32(FData.data() + static_cast<size_t>(n - 1) * EntrySize() + FKeyLength);
}

void TPage::SetKeyLink(int32_t n, int32_t value) {
    uint8_t* e = GetKey(n);
    if (e == nullptr || GetI32(e + FKeyLength) == value) {
        return;
    }
    BeforeChange();
    PutI32(e + FKeyLength, value);
    MarkModified();
}

int32_t TPage::GetSubtreeCount(int32_t n) const {
    if (IsLeaf()) {
        return 1;
    }
    if (n < 1 || n > FKeyCount) {
        return 0;
    }
    return GetI32(FData.data() + static_cast<size_t>(n - 1) * EntrySize() + FKeyLength + 4);
}

void TPage::SetSubtreeCount(int32_t n, int32_t value) {
    if (IsLeaf() || FNoKeyStats) {
        return;
    }
    uint8_t* e = GetKey(n);
    if (e == nullptr || GetI32(e + FKeyLength + 4) == value) {
        return;
    }
    if (!Modified()) {
        FCountLow = FCountHigh = n;
    } else if (FCountLow != 0) {
        FCountLow = std::min(FCountLow, n);
        FCountHigh = std::max(FCountHigh, n);
    }
    PutI32(e + FKeyLength + 4, value);
    MarkModified();
}

void TPage::SetData(const void* data, size_t count, size_t offset) {
    ForgetChanges();
    TBuffer::SetData(data, count, offset);
}

bool TPage::HeaderAndZerosOnDisk(const uint8_t* disk, uint16_t count, int64_t entriesEnd) const {
    if (disk[0] != FPageType || GetU16(disk + 1) != count || GetI32(disk + 3) != FPrevPage ||
        GetI32(disk + 7) != FNextPage || disk[11] != 0 || disk[12] != 0) {
        return false;
    }
    const int64_t unit = File().UnitSize();
    static constexpr uint8_t kZeros[512] = {};
    for (int64_t at = entriesEnd; at < unit; at += static_cast<int64_t>(sizeof kZeros)) {
        const auto n = static_cast<size_t>(std::min<int64_t>(sizeof kZeros, unit - at));
        if (std::memcmp(disk + at, kZeros, n) != 0) {
            return false;
        }
    }
    return true;
}

std::optional<TPage::TRemoval> TPage::Removal() const {
    if (FRemovedAt < 1 || FRemovedAt > FRemovedCount || FKeyCount + 1 != FRemovedCount ||
        !Modified() || !IsLeaf() || FPageType == 4 || Compressed() || File().Enciphered()) {
        return std::nullopt;
    }
    const int64_t unit = File().UnitSize();
    const int64_t packed = static_cast<int64_t>(FKeyLength) + 4;
    const int64_t end = kPageHeaderSize + static_cast<int64_t>(FRemovedCount) * packed;
    if (packed > static_cast<int64_t>(kRemovedEntryBytes) || unit <= kPageHeaderSize ||
        end > unit || FData.size() < static_cast<size_t>(FKeyCount) * EntrySize()) {
        return std::nullopt;
    }
    return TRemoval{packed, kPageHeaderSize + static_cast<int64_t>(FRemovedAt - 1) * packed, end};
}

bool TPage::RebuildDiskImage(uint8_t* disk) {
    const std::optional<TRemoval> removal = Removal();
    if (!removal) {
        return false;
    }
    const auto [packed, at, end] = *removal;
    // What Save made of the page while it was clean: the header, the entries, zeros.
    const int64_t unit = File().UnitSize();
    std::memset(disk, 0, kPageHeaderSize);
    disk[0] = FPageType;
    PutU16(disk + 1, static_cast<uint16_t>(FRemovedCount));
    PutI32(disk + 3, FPrevPage);
    PutI32(disk + 7, FNextPage);
    const auto before = static_cast<size_t>(FRemovedAt - 1);
    const auto size = static_cast<size_t>(packed);
    PackFixedEntries(disk + kPageHeaderSize, FData.data(), EntrySize(), size, before);
    std::memcpy(disk + at, FRemovedEntry.data(), size);
    PackFixedEntries(disk + at + packed, FData.data() + before * EntrySize(), EntrySize(), size,
                     static_cast<size_t>(FKeyCount) - before);
    std::memset(disk + end, 0, static_cast<size_t>(unit - end));
    return true;
}

bool TPage::PatchRemoval(const uint8_t* disk, uint8_t* image,
                         std::pair<int64_t, int64_t>& span) {
    const std::optional<TRemoval> removal = Removal();
    if (!removal) {
        return false;
    }
    const auto [packed, at, end] = *removal;
    // The image must be the one Save made of this page while it was clean: its header fields,
    // the removed entry where it was, and zeros wherever Save writes zeros. The other entries
    // are the page's own (it was clean, and only the removal happened since).
    // An image this page rebuilt or saved itself is that image.
    const int64_t unit = File().UnitSize();
    if (!DiskImageSaved(disk) &&
        (!HeaderAndZerosOnDisk(disk, FRemovedCount, end) ||
         std::memcmp(disk + at, FRemovedEntry.data(), static_cast<size_t>(packed)) != 0)) {
        return false;
    }
    // Save of the page now: the entries after the removed one move up by one entry.
    std::memcpy(image, disk, static_cast<size_t>(at));
    std::memcpy(image + at, disk + at + packed, static_cast<size_t>(end - at - packed));
    std::memset(image + end - packed, 0, static_cast<size_t>(unit - end + packed));
    PutU16(image + 1, FKeyCount);
    // Nothing differs past the old entries; the key count always does.
    span = DifferingSpan(image, disk, 0, end);
    return true;
}

bool TPage::CountsPatchable(const uint8_t* disk) const {
    if (FRemovedAt != 0 || FCountLow == 0 || !Modified() || IsLeaf() || FNoKeyStats != 0 ||
        File().Enciphered()) {
        return false;
    }
    const int64_t unit = File().UnitSize();
    const int64_t entriesEnd = kPageHeaderSize + static_cast<int64_t>(FKeyCount) * (FKeyLength + 8);
    if (unit <= kPageHeaderSize || entriesEnd > unit || FCountHigh > FKeyCount ||
        FData.size() < static_cast<size_t>(FKeyCount) * EntrySize()) {
        return false;
    }
    // The image must be the one Save made of this page before its counts changed: its header
    // fields as the page holds them and zeros wherever Save writes zeros (an image this page
    // saved itself is that image). The entries are the page's own (it was clean, and only
    // counts changed since).
    return DiskImageSaved(disk) || HeaderAndZerosOnDisk(disk, FKeyCount, entriesEnd);
}

std::pair<int64_t, int64_t> TPage::CountsSpan(const uint8_t* disk) const {
    // Outside the counts the new image is the disk's: the first and last differing bytes lie
    // in them, and a count's bytes are compared with the disk's where they lie.
    const auto packed = static_cast<int64_t>(FKeyLength) + 8;
    const size_t stride = EntrySize();
    const auto count = [&](int32_t n) { return FData.data() + (n - 1) * stride + FKeyLength + 4; };
    const auto onDisk = [&](int32_t n) {
        return kPageHeaderSize + (n - 1) * packed + FKeyLength + 4;
    };
    int64_t lo = 0;
    for (int32_t n = FCountLow; n <= FCountHigh && lo == 0; ++n) {
        for (int64_t b = 0; b < 4; ++b) {
            if (count(n)[b] != disk[onDisk(n) + b]) {
                lo = onDisk(n) + b;
                break;
            }
        }
    }
    if (lo == 0) {
        return {0, 0};
    }
    for (int32_t n = FCountHigh;; --n) {
        for (int64_t b = 3; b >= 0; --b) {
            if (count(n)[b] != disk[onDisk(n) + b]) {
                return {lo, onDisk(n) + b + 1};
            }
        }
    }
}

void TPage::PatchInPlace(uint8_t* disk) {
    const auto packed = static_cast<int64_t>(FKeyLength) + 8;
    const size_t stride = EntrySize();
    for (int32_t n = FCountLow; n <= FCountHigh; ++n) {
        std::memcpy(disk + kPageHeaderSize + (n - 1) * packed + FKeyLength + 4,
                    FData.data() + static_cast<size_t>(n - 1) * stride + FKeyLength + 4, 4);
    }
}

bool TPage::PatchSpan(const uint8_t* disk, std::pair<int64_t, int64_t>& span) {
    if (!CountsPatchable(disk)) {
        return false;
    }
    span = CountsSpan(disk);
    return true;
}

bool TPage::PatchDiskImage(const uint8_t* disk, uint8_t* image, std::pair<int64_t, int64_t>& span) {
    if (FRemovedAt != 0) {
        return PatchRemoval(disk, image, span);
    }
    if (!CountsPatchable(disk)) {
        return false;
    }
    std::memcpy(image, disk, static_cast<size_t>(File().UnitSize()));
    PatchInPlace(image);
    span = CountsSpan(disk);
    return true;
}

void TPage::IncSubtreeCount(int32_t n) {
    SetSubtreeCount(n, GetSubtreeCount(n) + 1);
}
void TPage::DecSubtreeCount(int32_t n) {
    SetSubtreeCount(n, GetSubtreeCount(n) - 1);
}

int64_t TPage::CountKeys() const {
    return CountKeysBefore(FKeyCount + 1);
}

int64_t TPage::CountKeysBefore(int32_t n) const {
    if (IsLeaf()) {
        return n - 1;
    }
    // The counts of entries 1 .. n - 1 where they lie, one load each (a search's position sums
    // up to a few hundred of them on each node page of its path).
    const int32_t last = std::min<int32_t>(n - 1, FKeyCount);
    const size_t stride = EntrySize();
    const uint8_t* count = FData.data() + FKeyLength + 4;
    int64_t total = 0;
    for (int32_t i = 0; i < last; ++i, count += stride) {
        total += GetI32(count);
    }
    return total;
}

int32_t TPage::MaxKeys() const {
    const int32_t payload = Payload();
    if (!IsLeaf() && !FNoKeyStats) {
        return payload / (FKeyLength + 8);
    }
    return payload / (FKeyLength + 4);
}

bool TPage::IsOverfull() const {
    if (Compressed()) {
        return FPackedSize > Payload();
    }
    return FKeyCount > MaxKeys();
}

// --- TIndexFile ---------------------------------------------------------------------------------

TIndexFile::TIndexFile(TDataTable* table) : TBufferedFile(table) {}
TIndexFile::~TIndexFile() = default;

void TIndexFile::RaiseCorrupt() {
    RaiseTableError(TARN_INDEXCORRUPT);
}

[[gnu::hot]]
int32_t TIndexFile::ChangeCounter() {
    return GetI32(FHeader.data() + kHdrCounter);
}
[[gnu::hot]]
int32_t TIndexFile::NextPageNumber() const {
    return GetI32(FHeader.data() + kHdrNextPage);
}
int32_t TIndexFile::FirstFreePage() const {
    return GetI32(FHeader.data() + kHdrFirstFree);
}
void TIndexFile::SetFirstFreePage(int32_t page) {
    if (FirstFreePage() == page) {
        return;
    }
    PutI32(FHeader.data() + kHdrFirstFree, page);
    SetChangedFlag();
}
int32_t TIndexFile::NextPageToUse() const {
    return FirstFreePage() != 0 ? FirstFreePage() : NextPageNumber();
}
[[gnu::hot]]
int32_t TIndexFile::RootPage(int32_t slot) const {
    if (slot < 0 || slot >= kIndexSlots) {
        return 0;
    }
    return GetI32(FHeader.data() + kHdrRoots + 4 * static_cast<size_t>(slot));
}
void TIndexFile::SetRootPage(int32_t slot, int32_t page) {
    if (slot < 0 || slot >= kIndexSlots || RootPage(slot) == page) {
        return;
    }
    PutI32(FHeader.data() + kHdrRoots + 4 * static_cast<size_t>(slot), page);
    SetChangedFlag();
}
int32_t TIndexFile::DataRootPage(int32_t slot) const {
    if (slot < 0 || slot >= kIndexSlots) {
        return 0;
    }
    return GetI32(FHeader.data() + kHdrDataRoots + 4 * static_cast<size_t>(slot));
}
void TIndexFile::SetDataRootPage(int32_t slot, int32_t page) {
    if (slot < 0 || slot >= kIndexSlots || DataRootPage(slot) == page) {
        return;
    }
    PutI32(FHeader.data() + kHdrDataRoots + 4 * static_cast<size_t>(slot), page);
    SetChangedFlag();
}

[[gnu::hot]]
const TIndexDescriptor& TIndexFile::GetDescriptor(int32_t slot) const {
    static const TIndexDescriptor kNone;
    if (slot < 0 || slot >= kIndexSlots) {
        return kNone;
    }
    return FDescriptors[static_cast<size_t>(slot)];
}

bool TIndexFile::HasDefaultPrimaryIndex() const {
    return FDescriptors[0].FieldNumbers[0] == 0xFFFF;
}

std::unique_ptr<TBuffer> TIndexFile::NewBuffer() {
    return std::make_unique<TPage>(*this);
}

void TIndexFile::CheckGrow() {
    if (LogicalSize() + UnitSize() > EngineLimits().MaxFileSize) {
        RaiseTableError(TARN_TABLEFULL);
    }
}

void TIndexFile::AddUnit() {
    PutI32(FHeader.data() + kHdrNextPage, NextPageNumber() + 1);
    SetChangedFlag();
}

int32_t TIndexFile::MaxBufferCount() {
    const TDataEngineSettings& s = Engine().Settings();
    const int32_t size = BufferSize();
    if (size <= 0) {
        return std::max(s.MaxTableIndexBufferCount, 1);
    }
    return std::max(1,
                    std::min(s.MaxTableIndexBufferSize / (size + 60), s.MaxTableIndexBufferCount));
}

void TIndexFile::CreateFile() {
    TBufferedFile::CreateFile();
    InitTableHeader(FHeader, kHdrChangeMark);
    FDescriptors.fill(TIndexDescriptor{});
    FDescriptorsChanged = true;
}

void TIndexFile::Open() {
    TBufferedFile::Open();
    FHeader.fill(0);
    FDescriptors.fill(TIndexDescriptor{});
    ReadHeader();
    CheckTableFileIdentity(FHeader[kHdrVersion], FHeader.data() + kHdrSignature,
                           [this](TErrorCode c) { RaiseTableError(c); });
    if (IndexCount() > kMaxSecondaryIndexes) {
        RaiseTableError(TARN_HEADERCORRUPT);
    }
    // A page must hold its header and at least three of the smallest keys.
    if (FPageSize < static_cast<uint32_t>(kPageHeaderSize) + 3 * 6 || FPageSize > 0xFFFF) {
        RaiseTableError(TARN_INDEXLIMIT);
    }
    ReadDescriptors();
    ResetCache();
}

void TIndexFile::Close() {
    FDescriptors.fill(TIndexDescriptor{});
    TBufferedFile::Close();
}

void TIndexFile::ReadHeader() {
    ReadTableHeader(FHeader, kHdrChangeMark, Enciphered());
}

bool TIndexFile::WriteHeader(bool force) {
    return WriteTableHeader(FHeader, kHdrChangeMark, force, Enciphered());
}

bool TIndexFile::HeaderMarked() const {
    return FHeader[kHdrChangeMark] != 0;
}

void TIndexFile::MarkHeaderChanged() {
    MarkTableHeaderChanged(FHeader, kHdrChangeMark);
}

void TIndexFile::Empty() {
    TBufferedFile::Empty();
    ResetTableHeader(FHeader, kHdrChangeMark);
    std::memset(FHeader.data() + kHdrRoots, 0, 256);  // roots and data roots
}

void TIndexFile::LoadRemoteInfo(TDataSession& session) {
    // Everything is read and checked before the mirror changes, so a bad reply leaves it whole.
    std::array<uint8_t, 512> header{};
    session.ReadParamBytes(header.data(), header.size());
    const int32_t count = header[kHdrIndexCount];
    if (count > kMaxSecondaryIndexes) {
        session.RaiseBadReply();
    }
    std::array<TIndexDescriptor, kIndexSlots> descriptors{};
    std::array<uint8_t, TIndexDescriptor::kEncodedSize> block{};
    for (int32_t slot = 0; slot <= count + 1; ++slot) {
        session.ReadParamBytes(block.data(), block.size());
        TIndexDescriptor d = TIndexDescriptor::ReadFrom(block.data());
        if (d.FieldCount > kMaxIndexFields) {
            session.RaiseBadReply();
        }
        d.RemovalMark = 0;
        descriptors[static_cast<size_t>(slot <= count ? slot : kTextIndexSlot)] = std::move(d);
    }
    FHeader = header;
    FDescriptors = std::move(descriptors);
    FDescriptorsChanged = false;
}

void TIndexFile::ReadDescriptors() {
    std::vector<uint8_t> block(kDescriptorBlock);
    if (FTable != nullptr) {
        FTable->BeforeDiskRead();
    }
    {
        TUseGuard<TEngineFile> g(*this);
        Seek(0, 512);
        if (Read(block.data(), static_cast<int64_t>(block.size()), true) !=
            static_cast<int64_t>(block.size())) {
            RaiseTableError(TARN_HEADERCORRUPT);
        }
    }
    if (Enciphered()) {
        FTable->DecryptBuffer(block.data(), block.size());
    }
    for (size_t i = 0; i < kIndexSlots; ++i) {
        FDescriptors[i] =
            TIndexDescriptor::ReadFrom(block.data() + i * TIndexDescriptor::kEncodedSize);
        FDescriptors[i].RemovalMark = 0;
    }
    FDescriptorsChanged = false;
}

bool TIndexFile::WriteDescriptors(bool force) {
    if (!force && !FDescriptorsChanged) {
        return false;
    }
    std::vector<uint8_t> block(kDescriptorBlock);
    for (size_t i = 0; i < kIndexSlots; ++i) {
        TIndexDescriptor d = FDescriptors[i];
        d.RemovalMark = 0;
        d.WriteTo(block.data() + i * TIndexDescriptor::kEncodedSize);
    }
    if (Enciphered()) {
        FTable->EncryptBuffer(block.data(), block.size());
    }
    {
        TUseGuard<TEngineFile> g(*this);
        Seek(0, 512);
        Write(block.data(), static_cast<int64_t>(block.size()));
    }
    if (FTable != nullptr && FTable->ForceBufferFlush()) {
        Flush();
    }
    FDescriptorsChanged = false;
    return true;
}

void TIndexFile::SetDescriptor(int32_t slot, const TIndexDescriptor& definition) {
    if (slot < 0 || slot >= kIndexSlots) {
        return;
    }
    TIndexDescriptor d = definition;
    d.Name = d.Name.substr(0, 60);
    d.RemovalMark = 0;
    FDescriptors[static_cast<size_t>(slot)] = d;
    PutI32(FHeader.data() + kHdrRoots + 4 * static_cast<size_t>(slot), 0);
    SetChangedFlag();
    FDescriptorsChanged = true;
}

void TIndexFile::SetDescriptorFields(int32_t slot, const TIndexDescriptor& definition) {
    if (slot < 0 || slot >= kIndexSlots) {
        return;
    }
    TIndexDescriptor& d = FDescriptors[static_cast<size_t>(slot)];
    d.Name = definition.Name.substr(0, 60);
    d.FieldNumbers = definition.FieldNumbers;
    d.FieldDescending = definition.FieldDescending;
    FDescriptorsChanged = true;
}

int32_t TIndexFile::ComputeKeySize(const TIndexDescriptor& definition, int32_t* badField) const {
    auto* data = FTable != nullptr ? dynamic_cast<TDataFile*>(FTable->DataFile()) : nullptr;
    int32_t total = 0;
    for (int i = 0; i < kMaxIndexFields; ++i) {
        const uint16_t number = definition.FieldNumbers[static_cast<size_t>(i)];
        if (number == 0) {
            break;
        }
        if (number == 0xFFFF) {
            total += 5;
        } else if (number == 0xFFFE) {
            total += 17;
        } else {
            TFieldDescriptor* f = data != nullptr ? data->FindFieldByNumber(number) : nullptr;
            if (f == nullptr || f->DataType == kFieldBlob) {
                if (badField != nullptr) {
                    *badField = number;
                }
                return -1;
            }
            total += FieldKeyLength(*f) + 1;
        }
    }
    return total;
}

void TIndexFile::CheckFields(const TIndexDescriptor& definition,
                             const std::string& indexName) const {
    auto* data = FTable != nullptr ? dynamic_cast<TDataFile*>(FTable->DataFile()) : nullptr;
    if (definition.FieldCount > kMaxIndexFields) {
        RaiseTableError(TARN_INDEXLIMIT, indexName);
    }
    for (int i = 0; i < definition.FieldCount; ++i) {
        const uint16_t number = definition.FieldNumbers[static_cast<size_t>(i)];
        TFieldDescriptor* f = data != nullptr ? data->FindFieldByNumber(number) : nullptr;
        if (f != nullptr && f->DataType == kFieldBlob) {
            RaiseTableError(TARN_SEARCHCOLREQD, indexName, f->Name);
        }
    }
}

void TIndexFile::SetPrimaryIndex(const TIndexDescriptor& definition) {
    if (!HasDefaultPrimaryIndex() && FDescriptors[0].KeyLength != 0) {
        RaiseTableError(TARN_PRIMARYKEYREDEFINE);
    }
    CheckFields(definition, "Primary");
    TIndexDescriptor d = definition;
    d.Unique = 1;
    SetDescriptor(0, d);
    SetDataRootPage(0, 0);
}

void TIndexFile::AddIndex(const TIndexDescriptor& definition) {
    if (IndexCount() >= kMaxSecondaryIndexes || definition.FieldCount > kMaxIndexFields) {
        RaiseTableError(TARN_INDEXLIMIT, definition.Name);
    }
    const std::string name = TrimText(definition.Name);
    if (name.empty()) {
        RaiseTableError(TARN_INDEXNAMEREQUIRED);
    }
    if (!IsIdentStartChar(name[0])) {
        RaiseTableError(TARN_INVALIDINDEXNAME, definition.Name);
    }
    if (IndexNameExists(name)) {
        RaiseTableError(TARN_INDEXEXISTS, definition.Name);
    }
    CheckFields(definition, definition.Name);
    const int32_t slot = IndexCount() + 1;
    FHeader[kHdrIndexCount] = static_cast<uint8_t>(slot);
    SetDescriptor(slot, definition);
    SetDataRootPage(slot, 0);
}

void TIndexFile::SetIndexCount(int32_t count) {
    if (count < 0 || count > kMaxSecondaryIndexes) {
        return;
    }
    FHeader[kHdrIndexCount] = static_cast<uint8_t>(count);
    SetChangedFlag();
}

bool TIndexFile::IndexNameExists(const std::string& name) const {
    const std::string wanted = TrimText(name);
    for (int32_t s = 0; s <= IndexCount() && s < kIndexSlots; ++s) {
        if (CompareShortText(TrimText(FDescriptors[static_cast<size_t>(s)].Name), wanted) == 0 &&
            !(s == 0 && wanted.empty())) {
            return true;
        }
    }
    return false;
}

void TIndexFile::DeleteIndex(int32_t slot, bool remove) {
    if (slot < 0 || slot >= kIndexSlots) {
        return;
    }
    if (remove && slot >= 1 && slot <= kMaxSecondaryIndexes) {
        for (int32_t s = slot; s < kMaxSecondaryIndexes; ++s) {
            FDescriptors[static_cast<size_t>(s)] = FDescriptors[static_cast<size_t>(s + 1)];
            PutI32(FHeader.data() + kHdrRoots + 4 * s, RootPage(s + 1));
            PutI32(FHeader.data() + kHdrDataRoots + 4 * s, DataRootPage(s + 1));
        }
        FDescriptors[kMaxSecondaryIndexes] = TIndexDescriptor{};
        PutI32(FHeader.data() + kHdrRoots + 4 * kMaxSecondaryIndexes, 0);
        PutI32(FHeader.data() + kHdrDataRoots + 4 * kMaxSecondaryIndexes, 0);
        if (IndexCount() > 0) {
            FHeader[kHdrIndexCount] = static_cast<uint8_t>(IndexCount() - 1);
        }
    } else {
        PutI32(FHeader.data() + kHdrRoots + 4 * static_cast<size_t>(slot), 0);
        if (slot == 0 && !HasDefaultPrimaryIndex()) {
            FDescriptors[0] = TIndexDescriptor::DefaultPrimary();
        }
    }
    SetChangedFlag();
    FDescriptorsChanged = true;
}

// --- Verification ------------------------------------------------------------------------------

bool TIndexFile::ValidPage(int32_t page) const {
    return page >= 0 && page <= NextPageNumber() - 1;
}

void TIndexFile::VerifyHeader() {
    VerifyByRaising();
}

bool TIndexFile::VerifyRepairHeader(TDataCursorServices* cursor, bool verifyOnly) {
    bool clean = true;
    auto log = [&](const std::string& line) {
        clean = false;
        if (cursor != nullptr) {
            cursor->DoLog(ShortString(line));
        }
    };
    auto fixed = [&](const std::string& line) { log(verifyOnly ? line : line + ", error fixed"); };
    for (auto& d : FDescriptors) {
        d.RemovalMark = 0;
    }
    const int32_t pages = std::max(0, NextPageNumber() - 1);
    if (FirstFreePage() < 0 || FirstFreePage() > pages) {
        // Left for the index rebuild that the repair runs afterwards.
        fixed("Invalid free index page pointer");
    }
    const int32_t payload = static_cast<int32_t>(FPageSize) - kPageHeaderSize;
    auto* data = FTable != nullptr ? dynamic_cast<TDataFile*>(FTable->DataFile()) : nullptr;
    const int32_t count = std::min(IndexCount(), kMaxSecondaryIndexes);
    std::vector<int32_t> slots;
    for (int32_t s = 0; s <= count; ++s) {
        slots.push_back(s);
    }
    slots.push_back(kTextIndexSlot);
    for (int32_t s : slots) {
        TIndexDescriptor& d = FDescriptors[static_cast<size_t>(s)];
        const bool text = s == kTextIndexSlot;
        // Names of the secondary indexes.
        if (s >= 1 && !text) {
            if (d.Name.empty() || !IsIdentStartChar(d.Name[0])) {
                fixed("Invalid index name for index " + d.Name);
                if (!verifyOnly) {
                    d.Name = ("_" + d.Name).substr(0, 60);
                }
            }
            if (d.Name.size() > 60) {
                fixed("Invalid index name (too long) for index " + d.Name);
                if (!verifyOnly) {
                    d.Name = d.Name.substr(0, 60);
                }
            }
            for (int32_t o = 1; o < s; ++o) {
                if (CompareShortText(TrimText(FDescriptors[static_cast<size_t>(o)].Name),
                                     TrimText(d.Name)) == 0) {
                    fixed("Duplicate index name for index " + d.Name);
                    if (!verifyOnly) {
                        d.Name = ("_" + d.Name).substr(0, 60);
                    }
                    break;
                }
            }
        }
        if (s == 0 && (!d.Name.empty() || d.Unique == 0 || d.FieldNumbers[0] == 0)) {
            fixed("Invalid primary index definition");
            if (!verifyOnly) {
                const bool noField = d.FieldNumbers[0] == 0;
                d.Name.clear();
                d.Unique = 1;
                if (noField) {
                    d = TIndexDescriptor::DefaultPrimary();
                }
            }
        }
        if (text) {
            const TIndexDescriptor want = TIndexDescriptor::TextIndex();
            if (d.Name != want.Name || d.KeyLength != want.KeyLength ||
                d.Compression != want.Compression || d.NoKeyStatistics != want.NoKeyStatistics) {
                fixed("Invalid index definition for index " + d.Name);
                if (!verifyOnly) {
                    d.Name = want.Name;
                    d.KeyLength = want.KeyLength;
                    d.Compression = want.Compression;
                    d.NoKeyStatistics = want.NoKeyStatistics;
                }
            }
        }
        // The key field list: no gaps, each field existing and allowed.
        for (int i = 0; i < kMaxIndexFields; ++i) {
            const uint16_t number = d.FieldNumbers[static_cast<size_t>(i)];
            if (number == 0) {
                bool gap = false;
                for (int j = i + 1; j < kMaxIndexFields; ++j) {
                    gap |= d.FieldNumbers[static_cast<size_t>(j)] != 0;
                }
                if (!gap) {
                    break;
                }
            }
            bool ok = number != 0;
            if (ok && !(number == 0xFFFF || number == 0xFFFE)) {
                TFieldDescriptor* f = data != nullptr ? data->FindFieldByNumber(number) : nullptr;
                ok = f != nullptr &&
                     (text ? (f->DataType == kFieldString ||
                              (f->DataType == kFieldBlob && f->SubType == kSubtypeMemo))
                           : f->DataType != kFieldBlob);
            } else if (ok && text) {
                ok = false;
            }
            if (!ok) {
                const std::string head =
                    "Invalid field number " + std::to_string(number) + " in index " + d.Name;
                log(verifyOnly ? head : head + ", error fixed and field removed from index");
                if (!verifyOnly) {
                    for (int j = i; j + 1 < kMaxIndexFields; ++j) {
                        d.FieldNumbers[static_cast<size_t>(j)] =
                            d.FieldNumbers[static_cast<size_t>(j + 1)];
                        d.FieldDescending[static_cast<size_t>(j)] =
                            d.FieldDescending[static_cast<size_t>(j + 1)];
                    }
                    d.FieldNumbers[kMaxIndexFields - 1] = 0;
                    d.FieldDescending[kMaxIndexFields - 1] = 0;
                    --i;  // look at the entry that moved here
                } else {
                    break;  // verifying: one line per list
                }
            }
        }
        int32_t listed = 0;
        while (listed < kMaxIndexFields && d.FieldNumbers[static_cast<size_t>(listed)] != 0) {
            ++listed;
        }
        if (!text) {
            const int32_t size = ComputeKeySize(d);
            if (size < 1 || size > kMaxKeySize || size > payload / 3) {
                const std::string head = "Invalid key size of " +
                                         std::to_string(std::max(size, 0)) + " for index " + d.Name;
                log(verifyOnly ? head : head + ", error fixed and index removed");
                if (!verifyOnly) {
                    d.RemovalMark = 1;
                }
            } else {
                const int32_t length = size + (d.Unique ? 0 : 4);
                if (d.KeyLength != length) {
                    fixed("Invalid key size of " + std::to_string(d.KeyLength) + " for index " +
                          d.Name);
                    if (!verifyOnly) {
                        d.KeyLength = static_cast<uint16_t>(length);
                    }
                }
            }
        }
        if (d.FieldCount != listed) {
            fixed("Invalid key field count of " + std::to_string(d.FieldCount) + " for index " +
                  d.Name);
            if (!verifyOnly) {
                d.FieldCount = static_cast<uint8_t>(listed);
            }
        }
        if (!ValidPage(RootPage(s))) {
            fixed("Invalid root page pointer for index " + d.Name);
        }
        if (!ValidPage(DataRootPage(s))) {
            fixed("Invalid data root page pointer for index " + d.Name);
        }
    }
    if (!verifyOnly) {
        for (int32_t s = kMaxSecondaryIndexes; s >= 0; --s) {
            if (FDescriptors[static_cast<size_t>(s)].RemovalMark == 0) {
                continue;
            }
            FDescriptors[static_cast<size_t>(s)].RemovalMark = 0;
            if (s == 0) {
                FDescriptors[0] = TIndexDescriptor::DefaultPrimary();
                PutI32(FHeader.data() + kHdrRoots, 0);
            } else {
                DeleteIndex(s, true);
            }
        }
        FHeader[kHdrVersion] = 6;
        SetChangedFlag();
        FDescriptorsChanged = true;
    }
    return clean;
}

}  // namespace tarn
