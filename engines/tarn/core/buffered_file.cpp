#include "engines/tarn/core/buffered_file.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <pthread.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <mutex>

#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_table.h"
#include "engines/tarn/core/le_bytes.h"
#include "engines/tarn/core/tarn_engine_error.h"

// Design notes
//
// Invariants:
// 1. FCached holds every cached buffer exactly once, keyed by unit number; the use order
//    (FMostRecent ... FLeastRecent through FNext) links exactly the same buffers.
// 2. FCached.size() <= FCapacity, except that the capacity grows by GrowthStep when no buffer
//    can be evicted (all pinned, or modified inside a transaction).
// 3. A pinned buffer is never reloaded, evicted or written; a modified buffer is never evicted
//    without being written first, and nothing is written while the table is in a transaction.
// 4. FReadSize is 0 outside ReadBuffers; while it is not, WriteDirty leaves alone the units
//    whose images are being read, so a run never overwrites what it is about to distribute.
//
// States of a buffer and the functions behind each transition:
//   free -> cached clean       Acquire + Load (ReadBuffers) or Clear (new unit, GetBuffer)
//   clean -> modified          SetData or a descendant's setter
//   modified -> clean          WriteDirty (Save)
//   any -> pinned -> unpinned  GetBuffer / ReleaseBuffer
//   clean -> used (marked, not moved)  MarkUsed; used -> clean at the most recent end:
//                              SecondChance (FindVictim, LeastRecentStays) or any move there
//   clean unpinned -> free or reused   Acquire (victim), EvictOne (Trim), FreeAll
//   dropped -> spare (ReusesBuffers)   FreeAll; spare -> cached: MakeBuffer (Recycle);
//                              spare -> store of closed files' spares: Close (ShelveSpares)

namespace tarn {

// --- TBuffer ------------------------------------------------------------------------------------

[[gnu::hot]]
TBuffer::TBuffer(TBufferedFile& file, bool roomOnly) : FFile(&file) {
    const auto size = static_cast<size_t>(std::max(file.BufferSize(), 0));
    if (roomOnly) {
        // No bytes are in use: the room need not be cleared (a page's 4 KiB at each new page).
        FData.resize_for_overwrite(size);
        FData.clear();
        FSize = static_cast<uint16_t>(std::min<size_t>(size, 0xFFFF));
    } else {
        ResizeData(size);
    }
}

TBuffer::~TBuffer() = default;

void TBuffer::Recycle(TBufferedFile& file) {
    FFile = &file;
    FModified = false;
    FListed = false;
    FSpared = false;
    FUsed = false;
    FRebuildable = false;
    FImageSaved = false;
    FPatchInPlace = false;
    FPinCount = 0;
    FNumber = 0;
    if (!FDiskImage.empty()) {
        FDiskImage = TBufferBytes();
    }
    FNext = nullptr;
    FPrev = nullptr;
}

[[gnu::hot]]
void TBuffer::ResizeData(size_t size) {
    FData.assign(size, 0);
    FSize = static_cast<uint16_t>(std::min<size_t>(size, 0xFFFF));
}

void TBuffer::Assign(const TBuffer& source) {
    SetNumber(source.FNumber);
    SetModified(source.FModified);
    std::memcpy(FData.data(), source.FData.data(), std::min(FData.size(), source.FData.size()));
}

[[gnu::hot]]
void TBuffer::MarkModified() {
    ++FFile->FUnitChanges;
    FModified = true;
    FFile->FPrepared = false;
    if (!FListed) {
        FListed = true;
        if (!FFile->FDirty.empty() && FFile->FDirty.back() > FNumber) {
            FFile->FDirtySorted = false;
        }
        FFile->FDirty.push_back(FNumber);
        FFile->FDirtyHigh = std::max(FFile->FDirtyHigh, FNumber);
    }
}

void TBuffer::SetNumber(int32_t n) {
    if (n == FNumber) {
        return;
    }
    FFile->DropImage(this);
    FNumber = n;
    FListed = false;
    if (FModified) {
        MarkModified();
    }
}

[[gnu::hot]]
void TBuffer::SetData(const void* data, size_t count, size_t offset) {
    if (offset >= FData.size()) {
        return;
    }
    count = std::min(count, FData.size() - offset);
    std::memcpy(FData.data() + offset, data, count);
    MarkModified();
}

void TBuffer::GetData(void* out, size_t count, size_t offset) const {
    if (offset >= FData.size()) {
        return;
    }
    count = std::min(count, FData.size() - offset);
    std::memcpy(out, FData.data() + offset, count);
}

[[gnu::hot]]
void TBuffer::Clear(int32_t /*initValue*/) {
    auto size = static_cast<size_t>(std::max(FFile->BufferSize(), 0));
    if (size != FData.size()) {
        ResizeData(size);
    } else {
        std::fill(FData.begin(), FData.end(), 0);
    }
    FModified = false;
}

void TBuffer::Load(const uint8_t* image) {
    std::memcpy(FData.data(), image, FData.size());
    FModified = false;
}

void TBuffer::Save(uint8_t* image) {
    std::memcpy(image, FData.data(), FData.size());
    FModified = false;
}

bool TBuffer::SameAs(const TBuffer& other) const {
    return FFile == other.FFile && FNumber == other.FNumber;
}

bool TBuffer::SameData(const TBuffer& other) const {
    return FData == other.FData;
}

// --- Spare buffers of closed files -------------------------------------------------------------

// The buffers closed files left (TBufferedFile::ReusesBuffers), by data size, for the next file
// of that size: a statement that opens its table anew then takes the last statement's buffers
// instead of making and clearing a cache's worth. At most kSpareBytes of buffers are kept, on
// at most kShelves sizes; a file takes the whole shelf of its size at once, so the lock is
// taken once per file and not per buffer. The buffers are linked through FNext; their other
// state is stale until Recycle.
// Thread-safe: one mutex. fork() runs with it held by the forking thread (a fork handler takes
// it first and gives it back on both sides), as the buffer memory's lock.
class TSpareBuffers {
public:
    static constexpr size_t kSpareBytes = size_t{32} << 20;
    static constexpr size_t kShelves = 16;

    static TSpareBuffers& Store() {
        // Never destroyed: files may close in static objects' destructors at exit.
        static TSpareBuffers* const store = [] {
            auto* s = new TSpareBuffers();
            gForkStore = s;
            pthread_atfork([] { gForkStore->FLock.lock(); }, [] { gForkStore->FLock.unlock(); },
                           [] { gForkStore->FLock.unlock(); });
            return s;
        }();
        return *store;
    }

    // Takes over the list `head` of `count` buffers of `size` bytes; answers the list of those
    // it has no room for, for the caller to free.
    TBuffer* Put(TBuffer* head, size_t count, size_t size) noexcept {
        std::lock_guard<std::mutex> guard(FLock);
        TShelf* shelf = nullptr;
        for (TShelf& s : FShelves) {
            if (s.Count > 0 && s.Size == size) {
                shelf = &s;
                break;
            }
            if (s.Count == 0 && shelf == nullptr) {
                shelf = &s;
            }
        }
        const size_t room = (kSpareBytes - FBytes) / Cost(size);
        const size_t kept = shelf == nullptr ? 0 : std::min(count, room);
        if (kept == 0) {
            return head;
        }
        TBuffer* last = head;
        for (size_t i = 1; i < kept; ++i) {
            last = last->FNext;
        }
        TBuffer* rest = last->FNext;
        last->FNext = shelf->Count > 0 ? shelf->Head : nullptr;
        shelf->Head = head;
        shelf->Size = size;
        shelf->Count += kept;
        FBytes += kept * Cost(size);
        return rest;
    }

    // The whole shelf of `size` (nullptr when there is none); `count` receives its length.
    TBuffer* Take(size_t size, size_t& count) noexcept {
        std::lock_guard<std::mutex> guard(FLock);
        for (TShelf& s : FShelves) {
            if (s.Count > 0 && s.Size == size) {
                count = s.Count;
                FBytes -= s.Count * Cost(size);
                s.Count = 0;
                return std::exchange(s.Head, nullptr);
            }
        }
        count = 0;
        return nullptr;
    }

private:
    struct TShelf {
        size_t Size = 0;
        TBuffer* Head = nullptr;
        size_t Count = 0;
    };
    static size_t Cost(size_t size) { return size + sizeof(TBuffer); }

    static inline TSpareBuffers* gForkStore = nullptr;
    std::mutex FLock;
    std::array<TShelf, kShelves> FShelves{};
    size_t FBytes = 0;
};

// --- TUnitTable ---------------------------------------------------------------------------------

size_t TUnitTable::Locate(int32_t n) const {
    const size_t mask = FSlots.size() - 1;
    size_t i = Home(n);
    while (FSlots[i].Buffer != nullptr && FSlots[i].Number != n) {
        i = (i + 1) & mask;
    }
    return i;
}

[[gnu::hot]]
TBuffer* TUnitTable::Find(int32_t n) const {
    if (FSize == 0) {
        return nullptr;
    }
    return FSlots[Locate(n)].Buffer;
}

[[gnu::hot]]
void TUnitTable::Resize(size_t slots) {
    auto old = std::move(FSlots);
    FSlots.assign(slots, TSlot{});
    FShift = 64 - static_cast<unsigned>(std::countr_zero(slots));
    for (const TSlot& s : old) {
        if (s.Buffer != nullptr) {
            FSlots[Locate(s.Number)] = s;
        }
    }
}

[[gnu::hot]]
bool TUnitTable::Insert(std::unique_ptr<TBuffer>& b) {
    if ((FSize + 1) * 2 > FSlots.size()) {
        Resize(std::max<size_t>(16, FSlots.size() * 2));
    }
    const int32_t n = b->Number();
    TSlot& s = FSlots[Locate(n)];
    if (s.Buffer != nullptr) {
        return false;
    }
    s.Number = n;
    s.Buffer = b.release();
    ++FSize;
    return true;
}

std::unique_ptr<TBuffer> TUnitTable::Take(int32_t n) {
    if (FSize == 0) {
        return nullptr;
    }
    size_t i = Locate(n);
    std::unique_ptr<TBuffer> taken(FSlots[i].Buffer);
    if (taken == nullptr) {
        return nullptr;
    }
    --FSize;
    // Backward shift: every entry after the hole whose home does not lie cyclically in
    // (hole, entry] moves into the hole, so that no probe sequence is cut.
    const size_t mask = FSlots.size() - 1;
    size_t j = i;
    for (;;) {
        j = (j + 1) & mask;
        if (FSlots[j].Buffer == nullptr) {
            break;
        }
        const size_t k = Home(FSlots[j].Number);
        const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
        if (!stays) {
            FSlots[i] = FSlots[j];
            i = j;
        }
    }
    FSlots[i] = TSlot{};
    return taken;
}

void TUnitTable::Fit() {
    const size_t wanted = std::max<size_t>(16, std::bit_ceil((FSize + 1) * 4));
    if (FSlots.size() > wanted * 2) {
        Resize(wanted);
    }
}

void TUnitTable::Clear() {
    for (TSlot& s : FSlots) {
        delete s.Buffer;
    }
    decltype(FSlots)().swap(FSlots);
    FSize = 0;
    FShift = 64;
}

// --- TBufferedFile: open and close ------------------------------------------------------------

TBufferedFile::TBufferedFile(TDataTable* table) : FTable(table) {}

TBufferedFile::~TBufferedFile() {
    FreeAll();
    ShelveSpares();
    try {
        TEngineFile::Close();
    } catch (...) {
    }
}

void TBufferedFile::Open() {
    if (!IsOpen()) {
        ForgetDiskBytes();
        TEngineFile::Open();
    }
}

void TBufferedFile::Close() {
    if (IsOpen()) {
        FreeAll();
    }
    ShelveSpares();
    FSpareAsked = false;
    ForgetDiskBytes();
    TEngineFile::Close();
}

void TBufferedFile::CreateFile() {
    ForgetDiskBytes();
    TEngineFile::CreateFile();
}

void TBufferedFile::Write(const void* buffer, int64_t count) {
    WriteAt(Seek(1, 0), buffer, count);
}

void TBufferedFile::WriteAt(int64_t offset, const void* buffer, int64_t count) {
    // A header write leaves every unit as it was; a cut (count 0) may remove units.
    if (count == 0 || offset + count > FirstUnitOffset()) {
        ++FUnitChanges;
    }
    WriteSpan(offset, static_cast<const uint8_t*>(buffer), count, 0, count);
}

void TBufferedFile::WriteSpan(int64_t pos, const uint8_t* image, int64_t count, int64_t lo,
                              int64_t hi, TBuffer* inPlace) {
    // Emptied while the write is under way (a failed write leaves it empty) and patched after:
    // a walk that commits as it goes (an UPDATE's steps) keeps its window instead of reading
    // it again.
    const int32_t windowCount = FWindowCount;
    FWindowCount = 0;
    if (FTable != nullptr) {
        FTable->BeforeWrite(*this, pos + lo, hi - lo);
    }
    // The journal holds the old bytes now: the kept image becomes the new one. It is taken out
    // of the buffer meanwhile, so that the forgetting below passes it over and a write that
    // fails leaves the buffer without it.
    TBufferBytes patched;
    if (inPlace != nullptr) {
        patched.swap(inPlace->FDiskImage);
        inPlace->PatchInPlace(patched.data());
        image = patched.data();
    }
    // Forgotten first: a write that fails half way leaves those bytes unknown.
    ForgetWrittenRange(pos, count);
    const bool sizeKnown = FSizeKnown;
    FSizeKnown = false;
    TEngineFile::WriteAt(pos + lo, image == nullptr ? nullptr : image + lo, hi - lo);
    if (count > 0 && image != nullptr) {
        FWindowCount = windowCount;
        PatchWindow(pos + lo, image + lo, hi - lo);
    }
    if (inPlace != nullptr) {
        // What the file holds now, without a copy: the unit's kept image as before the write.
        inPlace->FDiskImage.swap(patched);
        inPlace->FImageSaved = true;
        FImagesKept = true;
    } else {
        LearnWrittenRange(pos, image, count);
    }
    if (sizeKnown) {
        FKnownSize = count == 0 ? pos : std::max(FKnownSize, pos + hi);
        FSizeKnown = true;
    }
}

int64_t TBufferedFile::KnownSize() {
    if (FSizeKnown && Exclusive()) {
        return FKnownSize;
    }
    const int64_t size = GetSize();
    FKnownSize = size;
    FSizeKnown = Exclusive();
    return size;
}

void TBufferedFile::RestoreFrom(const std::string& backupName, void* userData, uint16_t step,
                                TCopyProgressCallback callback) {
    ++FUnitChanges;
    ForgetDiskBytes();
    TEngineFile::RestoreFrom(backupName, userData, step, callback);
}

void TBufferedFile::CopyFromStream(TEngineFile& source, void* userData, uint16_t step,
                                   TCopyProgressCallback callback, int64_t size) {
    ++FUnitChanges;
    ForgetDiskBytes();
    TEngineFile::CopyFromStream(source, userData, step, callback, size);
}

// --- Bytes known to be on disk ---------------------------------------------------------------

void TBufferedFile::ForgetDiskBytes() {
    if (File() != nullptr) {
        File()->DropMapping();
    }
    // The window holds the file's bytes as well (it follows this object's writes only).
    FWindowCount = 0;
    FPrepared = false;
    FDiskHeadKnown = false;
    FKnownNumbers.fill(0);
    FKnownCount = 0;
    FSizeKnown = false;
    if (FImagesKept) {
        FCached.ForEach([this](TBuffer* b) { DropImage(b); });
        FImagesKept = false;
    }
    FBlocks.clear();
}

void TBufferedFile::KeepImage(TBuffer* b, const uint8_t* image, bool saved) {
    if (!b->KeepsDiskImage()) {
        DropImage(b);
        return;
    }
    b->FDiskImage.assign(image, image + UnitSize());
    b->FImageSaved = saved;
    FImagesKept = true;
}

void TBufferedFile::KeepImageBeforeChange(TBuffer& b) {
    const int64_t unit = UnitSize();
    if (b.Modified() || b.Number() < 1 || unit < 1 ||
        b.FDiskImage.size() == static_cast<size_t>(unit) || KnownUnitImage(b.Number()) != nullptr) {
        return;
    }
    TBufferBytes image;
    image.resize_for_overwrite(static_cast<size_t>(unit));  // Save writes every byte
    b.Save(image.data());
    b.FDiskImage = std::move(image);
    b.FImageSaved = true;
    FImagesKept = true;
}

void TBufferedFile::NoteRebuildableImage(TBuffer& b) {
    if (!b.Modified() && b.Number() >= 1) {
        b.FRebuildable = true;
        FImagesKept = true;
    }
}

void TBufferedFile::KeepRebuiltImage(TBuffer& b) {
    if (b.FRebuildable) {
        // Answered from the ring or a block when the file's bytes are known there anyway.
        KnownUnitImage(b.Number());
        b.FRebuildable = false;
    }
}

const uint8_t* TBufferedFile::RebuildImage(TBuffer& b) {
    b.FRebuildable = false;
    const int64_t unit = UnitSize();
    if (!b.Modified() || unit < 1) {
        return nullptr;
    }
    TBufferBytes image;
    image.resize_for_overwrite(static_cast<size_t>(unit));  // every byte is built
    if (!b.RebuildDiskImage(image.data())) {
        return nullptr;
    }
    b.FDiskImage = std::move(image);
    b.FImageSaved = true;
    return b.FDiskImage.data();
}

void TBufferedFile::DropImage(TBuffer* b, bool keepRoom) {
    b->FRebuildable = false;
    b->FImageSaved = false;
    if (keepRoom) {
        b->FDiskImage.clear();
    } else if (!b->FDiskImage.empty()) {
        TBufferBytes().swap(b->FDiskImage);
    }
}

void TBufferedFile::DropImages(int64_t pos, int64_t count) {
    const int64_t unit = UnitSize();
    const int64_t first = FirstUnitOffset();
    if (!FImagesKept || unit < 1) {
        return;
    }
    const int64_t end = count == 0 ? INT64_MAX : pos + count;
    if (end <= first) {
        return;
    }
    const int64_t low = pos <= first ? 1 : (pos - first) / unit + 1;
    const int64_t high = end == INT64_MAX ? INT64_MAX : (end - first - 1) / unit + 1;
    if (high - low + 1 > static_cast<int64_t>(FCached.Size())) {
        FCached.ForEach([&](TBuffer* b) {
            if (b->Number() >= low && b->Number() <= high) {
                DropImage(b, b->KeepsDiskImage());
            }
        });
        return;
    }
    for (int64_t n = low; n <= high; ++n) {
        if (TBuffer* b = FCached.Find(static_cast<int32_t>(n)); b != nullptr) {
            DropImage(b, b->KeepsDiskImage());
        }
    }
}

void TBufferedFile::RememberUnit(int32_t n, const uint8_t* image) {
    const auto unit = static_cast<size_t>(UnitSize());
    // A unit known already has its image replaced in place.
    int32_t slot = KnownSlot(n);
    if (slot < 0) {
        slot = static_cast<int32_t>(FKnownNext);
        FKnownNext = (FKnownNext + 1) % kKnownUnits;
        if (FKnownNumbers[static_cast<size_t>(slot)] == 0) {
            ++FKnownCount;
        }
        FKnownNumbers[static_cast<size_t>(slot)] = n;
    }
    std::vector<uint8_t>& kept = FKnownImages[static_cast<size_t>(slot)];
    if (kept.size() != unit) {
        kept.resize(unit);
    }
    std::memcpy(kept.data(), image, unit);
}

int32_t TBufferedFile::KnownSlot(int32_t n) const {
    if (n <= 0 || FKnownCount == 0) {
        return -1;
    }
    // Every slot is compared, four at a time, without an early exit (the compiler left the
    // plain loop a compare and a select per slot): a number is in one slot at most.
#if defined(__SSE2__)
    static_assert(kKnownUnits == 32);
    const __m128i needle = _mm_set1_epi32(n);
    // The compares of 16 slots narrowed to one byte each: bit i of the mask is slot i.
    const auto sixteen = [&](size_t first) {
        const auto* at = reinterpret_cast<const __m128i*>(FKnownNumbers.data() + first);
        const __m128i a = _mm_cmpeq_epi32(_mm_loadu_si128(at), needle);
        const __m128i b = _mm_cmpeq_epi32(_mm_loadu_si128(at + 1), needle);
        const __m128i c = _mm_cmpeq_epi32(_mm_loadu_si128(at + 2), needle);
        const __m128i d = _mm_cmpeq_epi32(_mm_loadu_si128(at + 3), needle);
        return static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d))));
    };
    const uint32_t hits = sixteen(0) | sixteen(16) << 16;
    return hits == 0 ? -1 : std::countr_zero(hits);
#else
    uint32_t found = 0;
    for (uint32_t i = 0; i < static_cast<uint32_t>(kKnownUnits); ++i) {
        found |= FKnownNumbers[i] == n ? i + 1 : 0;
    }
    return static_cast<int32_t>(found) - 1;
#endif
}

void TBufferedFile::ForgetWrittenRange(int64_t pos, int64_t count) {
    FPrepared = false;
    const int64_t end = count == 0 ? INT64_MAX : pos + count;
    if (pos < static_cast<int64_t>(FDiskHead.size()) && end > 0 &&
        (pos > 0 || end < static_cast<int64_t>(FDiskHead.size()))) {
        // Only part of the header: what it becomes is learned only from a whole image.
        FDiskHeadKnown = false;
    }
    DropBlocks(pos, count);
    DropImages(pos, count);
    if (FKnownCount == 0) {
        return;
    }
    const int64_t unit = UnitSize();
    const int64_t first = FirstUnitOffset();
    if (end <= first) {
        return;
    }
    if (unit < 1) {
        // Every unit would start at the first unit's offset.
        if (pos < first) {
            FKnownNumbers.fill(0);
            FKnownCount = 0;
        }
        return;
    }
    // The units [low, high] the range touches; free slots (0) lie below any of them. Every slot
    // is compared, without a branch and with one unsigned compare (number - low <= high - low),
    // which the compiler makes a few vector compares.
    const int64_t lowUnit = pos <= first ? 1 : (pos - first) / unit + 1;
    const int64_t highUnit = end == INT64_MAX ? INT64_MAX : (end - 1 - first) / unit + 1;
    const auto low = static_cast<uint32_t>(std::min<int64_t>(lowUnit, INT32_MAX));
    const auto high = static_cast<uint32_t>(std::min<int64_t>(highUnit, INT32_MAX));
    if (high < low) {
        return;
    }
    const uint32_t span = high - low;
    uint32_t dropped = 0;
#if defined(__SSE2__)
    // Four slots at a time; the unsigned compare is a signed one with the sign bits flipped.
    const __m128i flip = _mm_set1_epi32(INT32_MIN);
    const __m128i lowest = _mm_set1_epi32(static_cast<int32_t>(low));
    const __m128i most = _mm_xor_si128(_mm_set1_epi32(static_cast<int32_t>(span)), flip);
    // Each lane counts down once per slot kept (a compare gives -1).
    __m128i keptDown = _mm_setzero_si128();
    for (size_t i = 0; i < kKnownUnits; i += 4) {
        auto* at = reinterpret_cast<__m128i*>(FKnownNumbers.data() + i);
        const __m128i numbers = _mm_loadu_si128(at);
        // Kept: number - low > span.
        const __m128i kept =
            _mm_cmpgt_epi32(_mm_xor_si128(_mm_sub_epi32(numbers, lowest), flip), most);
        keptDown = _mm_add_epi32(keptDown, kept);
        _mm_storeu_si128(at, _mm_and_si128(numbers, kept));
    }
    keptDown = _mm_add_epi32(keptDown, _mm_shuffle_epi32(keptDown, 0x4E));
    keptDown = _mm_add_epi32(keptDown, _mm_shuffle_epi32(keptDown, 0xB1));
    dropped =
        static_cast<uint32_t>(static_cast<int32_t>(kKnownUnits) + _mm_cvtsi128_si32(keptDown));
#else
    for (int32_t& number : FKnownNumbers) {
        const uint32_t touched = static_cast<uint32_t>(number) - low <= span ? 1 : 0;
        dropped += touched;
        number = touched != 0 ? 0 : number;
    }
#endif
    FKnownCount -= dropped;
}

void TBufferedFile::LearnWrittenRange(int64_t pos, const uint8_t* data, int64_t count) {
    if (data == nullptr || count <= 0) {
        return;
    }
    if (pos == 0 && count >= static_cast<int64_t>(FDiskHead.size())) {
        std::memcpy(FDiskHead.data(), data, FDiskHead.size());
        FDiskHeadKnown = true;
    }
    const int64_t unit = UnitSize();
    const int64_t first = FirstUnitOffset();
    if (unit < 1 || pos < first || (pos - first) % unit != 0 || count % unit != 0) {
        return;
    }
    // A bulk write of records or blocks: no unit to remember, no buffer that keeps an image
    // (a look-up per unit written found none).
    if (!FLearnUnits && !BuffersKeepDiskImages()) {
        return;
    }
    for (int64_t at = 0; at < count; at += unit) {
        const auto n = static_cast<int32_t>((pos + at - first) / unit + 1);
        // A cached buffer that keeps its disk image answers for its unit: the ring of known
        // units is left to the others.
        if (TBuffer* b = FCached.Find(n); b != nullptr && b->KeepsDiskImage()) {
            // A small flush writes only images its buffers' Save made (or patched as Save would).
            KeepImage(b, data + at, FLearnUnits);
        } else if (FLearnUnits) {
            RememberUnit(n, data + at);
        }
    }
}

void TBufferedFile::NoteWrite(int64_t pos, const void* data, int64_t count) {
    if (count == 0 || pos < static_cast<int64_t>(FDiskHead.size())) {
        // A patch of the header keeps the image known when it was (the change counter).
        if (FDiskHeadKnown && count > 0 && pos >= 0 &&
            pos + count <= static_cast<int64_t>(FDiskHead.size())) {
            std::memcpy(FDiskHead.data() + pos, data, static_cast<size_t>(count));
        } else {
            FDiskHeadKnown = false;
        }
    }
    if (count == 0 || pos + count > static_cast<int64_t>(FDiskHead.size())) {
        ForgetWrittenRange(pos, count);
    }
    if (count == 0 || pos + count > FirstUnitOffset()) {
        FWindowCount = 0;
    }
    if (count == 0 || pos + count > FKnownSize) {
        FSizeKnown = false;
    }
}

const uint8_t* TBufferedFile::KnownDiskSpan(int64_t pos, int64_t count) {
    if (count <= 0 || pos < 0) {
        return nullptr;
    }
    if (pos + count <= static_cast<int64_t>(FDiskHead.size())) {
        return FDiskHeadKnown ? FDiskHead.data() + pos : nullptr;
    }
    const int64_t unit = UnitSize();
    const int64_t first = FirstUnitOffset();
    if ((FKnownCount == 0 && !FImagesKept && FBlocks.empty()) || unit < 1 || pos < first) {
        return nullptr;
    }
    const auto n = static_cast<int32_t>((pos - first) / unit + 1);
    const int64_t start = first + static_cast<int64_t>(n - 1) * unit;
    if (pos + count > start + unit) {
        return nullptr;
    }
    const uint8_t* image = KnownUnitImage(n);
    return image == nullptr ? nullptr : image + (pos - start);
}

bool TBufferedFile::KnownDiskBytes(int64_t pos, int64_t count, uint8_t* out) {
    if (count <= 0 || pos < 0) {
        return false;
    }
    if (pos + count <= static_cast<int64_t>(FDiskHead.size())) {
        if (!FDiskHeadKnown) {
            return false;
        }
        std::memcpy(out, FDiskHead.data() + pos, static_cast<size_t>(count));
        return true;
    }
    const int64_t unit = UnitSize();
    const int64_t first = FirstUnitOffset();
    if ((FKnownCount == 0 && !FImagesKept && FBlocks.empty()) || unit < 1 || pos < first) {
        return false;
    }
    for (int64_t at = pos; at < pos + count;) {
        const auto n = static_cast<int32_t>((at - first) / unit + 1);
        const int64_t start = first + static_cast<int64_t>(n - 1) * unit;
        const uint8_t* image = KnownUnitImage(n);
        if (image == nullptr) {
            return false;
        }
        const int64_t take = std::min(start + unit, pos + count) - at;
        std::memcpy(out + (at - pos), image + (at - start), static_cast<size_t>(take));
        at += take;
    }
    return true;
}

const uint8_t* TBufferedFile::KnownUnitImage(int32_t n) {
    const auto unit = static_cast<size_t>(std::max(UnitSize(), 0));
    if (const int32_t slot = KnownSlot(n); slot >= 0) {
        if (const std::vector<uint8_t>& image = FKnownImages[static_cast<size_t>(slot)];
            image.size() == unit) {
            return image.data();
        }
    }
    if (FImagesKept) {
        if (TBuffer* b = FCached.Find(n); b != nullptr) {
            if (b->FDiskImage.size() == unit) {
                return b->FDiskImage.data();
            }
            if (b->FRebuildable) {
                if (const uint8_t* image = BlockUnit(n); image != nullptr) {
                    b->FRebuildable = false;
                    return image;
                }
                return RebuildImage(*b);
            }
        }
    }
    return BlockUnit(n);
}

const uint8_t* TBufferedFile::BlockUnit(int32_t n) {
    const auto unit = static_cast<size_t>(std::max(UnitSize(), 0));
    if (FBlocks.empty() || n < 1 || unit < 1 || unit > static_cast<size_t>(kNeighbourBytes / 4)) {
        return nullptr;
    }
    const auto group = static_cast<int32_t>(kNeighbourBytes / static_cast<int64_t>(unit));
    if (auto it = FBlocks.find((n - 1) / group);
        it != FBlocks.end() && (n - 1) % group < it->second.Whole) {
        return it->second.Bytes.data() + static_cast<size_t>((n - 1) % group) * unit;
    }
    return nullptr;
}

std::pair<int64_t, int64_t> TBufferedFile::ChangedSpan(const uint8_t* disk, const uint8_t* image) {
    const int64_t unit = UnitSize();
    if (disk == nullptr) {
        return {0, unit};
    }
    // 256 bytes at a time from each end (the library's compare, a few vector compares each),
    // then 32, then eight, then byte by byte.
    constexpr int64_t kBlock = 256;
    auto word = [](const uint8_t* p) {
        uint64_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    };
    auto same32 = [&](int64_t at) {
        return ((word(disk + at) ^ word(image + at)) |
                (word(disk + at + 8) ^ word(image + at + 8)) |
                (word(disk + at + 16) ^ word(image + at + 16)) |
                (word(disk + at + 24) ^ word(image + at + 24))) == 0;
    };
    int64_t lo = 0;
    while (lo + kBlock <= unit && std::memcmp(disk + lo, image + lo, kBlock) == 0) {
        lo += kBlock;
    }
    while (lo + 32 <= unit && same32(lo)) {
        lo += 32;
    }
    while (lo + 8 <= unit && word(disk + lo) == word(image + lo)) {
        lo += 8;
    }
    while (lo < unit && disk[lo] == image[lo]) {
        ++lo;
    }
    if (lo == unit) {
        return {0, 0};
    }
    int64_t hi = unit;
    while (hi - kBlock >= lo && std::memcmp(disk + hi - kBlock, image + hi - kBlock, kBlock) == 0) {
        hi -= kBlock;
    }
    while (hi - 32 >= lo && same32(hi - 32)) {
        hi -= 32;
    }
    while (hi - 8 >= lo && word(disk + hi - 8) == word(image + hi - 8)) {
        hi -= 8;
    }
    while (disk[hi - 1] == image[hi - 1]) {
        --hi;
    }
    return {lo, hi};
}

int32_t TBufferedFile::ReadAheadCount(TDataCursorServices* /*cursor*/, int /*direction*/) {
    return 1;
}

void TBufferedFile::ResetCache() {
    FStatistics = {};
    FBlocks.clear();
    FCapacity = std::max(MaxBufferCount(), 1);
    FReadAheadLimit = std::max(ReadAheadLimit(), 1);
}

void TBufferedFile::Empty() {
    {
        TUseGuard<TEngineFile> g(*this);
        Seek(0, FirstUnitOffset());
        Write(nullptr, 0);
    }
    if (FTable != nullptr) {
        if (FTable->ForceBufferFlush()) {
            Flush();
        }
        FTable->SetWritten(true);
    }
}

// --- The table-file header ------------------------------------------------------------------

std::string TBufferedFile::GetFileName() const {
    return FTable != nullptr ? FTable->GetName() : FileName();
}

void TBufferedFile::RaiseTableError(TErrorCode code, const std::string& index,
                                    const std::string& field) const {
    RaiseError(code, {.Database = FTable != nullptr ? FTable->DatabaseName() : std::string(),
                      .Table = GetFileName(),
                      .Field = field,
                      .Index = index});
}

void TBufferedFile::InitTableHeader(THeaderImage& header, size_t markOffset) {
    header.fill(0);
    header[8] = 6;
    std::memcpy(header.data() + 9, Engine().SignatureDigest().data(), 16);
    PutI32(header.data() + 29, 1);
    header[markOffset] = 1;
}

void TBufferedFile::ReadTableHeader(THeaderImage& header, size_t markOffset, bool decipher) {
    if (FTable != nullptr) {
        FTable->BeforeDiskRead();
    }
    // A file cut inside its header is damage, not a read failure of the medium.
    if (TEngineFile::ReadAt(0, header.data(), 512, true) != 512) {
        FDiskHeadKnown = false;
        RaiseTableError(TARN_HEADERCORRUPT);
    }
    std::memcpy(FDiskHead.data(), header.data(), FDiskHead.size());
    FDiskHeadKnown = true;
    if (decipher && FTable != nullptr) {
        FTable->DecryptBuffer(header.data(), header.size());
    }
    header[markOffset] = 0;
    FDiskChangeCounter = GetI32(header.data());
}

bool TBufferedFile::WriteTableHeader(THeaderImage& header, size_t markOffset, bool force,
                                     bool encipher) {
    const bool changed = header[markOffset] != 0;
    if (!force && !changed) {
        return false;
    }
    PutI32(header.data(), GetI32(header.data()) + 1);
    THeaderImage image = header;
    image[markOffset] = changed ? 1 : 0;
    if (encipher && FTable != nullptr) {
        FTable->EncryptBuffer(image.data(), image.size());
    }
    WriteAt(0, image.data(), 512);
    FDiskChangeCounter = GetI32(header.data());
    if (FTable != nullptr) {
        FTable->SetChanged(true);
    }
    header[markOffset] = 0;
    return true;
}

void TBufferedFile::ResetTableHeader(THeaderImage& header, size_t markOffset) {
    header[8] = 6;
    PutI32(header.data(), 0);
    PutI32(header.data() + 25, 0);
    PutI32(header.data() + 29, 1);
    header[markOffset] = 1;
}

bool TBufferedFile::Enciphered() const {
    return FTable != nullptr && FTable->Encrypted();
}

bool TBufferedFile::HeaderChanged() {
    const int32_t before = ChangeCounter();
    ReadHeader();
    if (ChangeCounter() == before) {
        return false;
    }
    ++FUnitChanges;
    return true;
}

void TBufferedFile::MarkTableHeaderChanged(THeaderImage& header, size_t markOffset) {
    PutI32(header.data(), GetI32(header.data()) + 1);
    header[markOffset] = 1;
    if (FTable != nullptr) {
        FTable->SetChanged(true);
    }
}

void TBufferedFile::VerifyByRaising() {
    struct TRaiser : TDataCursorServices {
        TBufferedFile& F;
        explicit TRaiser(TBufferedFile& f) : F(f) {}
        int32_t ReadAheadEstimate(int32_t, int) override { return 1; }
        int32_t BlobReadAheadCount(int32_t) override { return 1; }
        bool LockReadIfNeeded() override { return false; }
        void DoLog(const std::string&) override { F.RaiseTableError(TARN_HEADERCORRUPT); }
    } raiser(*this);
    VerifyRepairHeader(&raiser, true);
}

int64_t TBufferedFile::LogicalSize() {
    return FirstUnitOffset() + static_cast<int64_t>(UnitCount()) * UnitSize();
}

bool TBufferedFile::InTransaction() const {
    return FTable != nullptr && FTable->InTransaction();
}

// --- Use order and the sorted list ------------------------------------------------------------

void TBufferedFile::LinkMostRecent(TBuffer* b) {
    b->FPrev = nullptr;
    b->FNext = FMostRecent;
    if (FMostRecent != nullptr) {
        FMostRecent->FPrev = b;
    }
    FMostRecent = b;
    if (FLeastRecent == nullptr) {
        FLeastRecent = b;
    }
}

void TBufferedFile::Unlink(TBuffer* b) {
    if (b->FPrev != nullptr) {
        b->FPrev->FNext = b->FNext;
    } else if (FMostRecent == b) {
        FMostRecent = b->FNext;
    }
    if (b->FNext != nullptr) {
        b->FNext->FPrev = b->FPrev;
    } else if (FLeastRecent == b) {
        FLeastRecent = b->FPrev;
    }
    b->FNext = nullptr;
    b->FPrev = nullptr;
}

[[gnu::hot]]
void TBufferedFile::MoveMostRecent(TBuffer* b) {
    b->FUsed = false;
    if (FMostRecent == b) {
        return;
    }
    Unlink(b);
    LinkMostRecent(b);
}

bool TBufferedFile::SecondChance(TBuffer* b) {
    if (b->FUsed) {
        MoveMostRecent(b);
        return true;
    }
    if (!b->FSpared && b->Interior()) {
        b->FSpared = true;
        MoveMostRecent(b);
        return true;
    }
    return false;
}

bool TBufferedFile::LeastRecentStays() {
    TBuffer* const b = FLeastRecent;
    return b != nullptr && b->FUsed && b->PinCount() == 0 && !b->Modified() && SecondChance(b);
}

[[gnu::hot]]
TBuffer* TBufferedFile::FindCached(int32_t n) {
    return FCached.Find(n);
}

std::unique_ptr<TBuffer> TBufferedFile::TakeCached(TBuffer* b) {
    std::unique_ptr<TBuffer> taken = FCached.Take(b->Number());
    if (taken.get() != b) {
        if (taken != nullptr) {
            FCached.Insert(taken);
        }
        RaiseCorrupt();
    }
    return taken;
}

[[gnu::hot]]
void TBufferedFile::InsertCached(std::unique_ptr<TBuffer> b) {
    // A buffer modified before it joined the cache is listed under its number now.
    if (b->Modified()) {
        b->FListed = false;
        b->MarkModified();
    }
    if (!FCached.Insert(b)) {
        Unlink(b.get());
        RaiseCorrupt();
    }
}

void TBufferedFile::FreeAll() {
    ++FUnitChanges;
    if (ReusesBuffers()) {
        // Spares beyond a cache's worth (a long transaction's) are freed.
        const auto limit = static_cast<size_t>(std::max(MaxBufferCount(), 1));
        FCached.Drain([this, limit](TBuffer* b) {
            if (FSpareCount < limit) {
                b->FNext = FSpare;
                FSpare = b;
                ++FSpareCount;
            } else {
                delete b;
            }
        });
    } else {
        FCached.ForEach([](TBuffer* b) {
            b->FNext = nullptr;
            b->FPrev = nullptr;
        });
        FCached.Clear();
    }
    FMostRecent = nullptr;
    FLeastRecent = nullptr;
    DropWindow();
    FDirty.clear();
    FDirtySorted = true;
    FDirtyHigh = 0;
    ForgetDiskBytes();
}

// --- Acquiring, evicting, trimming ------------------------------------------------------------

TBuffer* TBufferedFile::FindVictim() {
    // Inside a transaction a modified buffer cannot go before the commit: one met on the walk
    // moves to the most recent end, so that the next walk does not pass it again (a long
    // transaction would otherwise walk all its changes at every new unit).
    // A unit used where it lies since it last came round (MarkUsed: a search's look at a
    // cached page, which does not move it) goes round once more, as does an interior unit (an
    // index node page) that reaches the end unused: the pages above the leaves stay cached in
    // preference to leaves and records, which a random search meets once each, within the
    // same budget. A unit spared is taken on its next arrival unless used again, so a walk
    // moves each unit at most once; when it gave every clean unit its second round, a second
    // walk takes the first of them.
    const bool parkModified = InTransaction();
    for (int walk = 0; walk < 2; ++walk) {
        bool spared = false;
        TBuffer* const last = FMostRecent;
        for (TBuffer* b = FLeastRecent; b != nullptr;) {
            TBuffer* const next = b->FPrev;
            if (b->PinCount() == 0 && !b->Modified()) {
                if (!SecondChance(b)) {
                    return b;
                }
                spared = true;
            }
            if (parkModified && b->Modified() && b->PinCount() == 0) {
                MoveMostRecent(b);
            }
            if (b == last) {
                break;
            }
            b = next;
        }
        if (!spared) {
            break;
        }
    }
    return nullptr;
}

[[gnu::hot]]
std::unique_ptr<TBuffer> TBufferedFile::Acquire(int32_t initValue, int32_t m, bool overwritten) {
    // A buffer whose every byte the caller sets next needs no clearing: a victim or a spare of
    // the right size keeps bytes nobody reads. Any other is cleared here, and only here (a new
    // one may come unsized, see NewBuffer).
    const auto clear = [&](TBuffer* b) {
        if (overwritten && b->DataSize() == static_cast<size_t>(std::max(BufferSize(), 0))) {
            b->SetClean();
        } else {
            b->Clear(initValue);
        }
    };
    if (static_cast<int32_t>(FCached.Size()) < FCapacity) {
        std::unique_ptr<TBuffer> b = MakeBuffer();
        clear(b.get());
        b->SetNumber(m);
        LinkMostRecent(b.get());
        return b;
    }
    TBuffer* victim = FindVictim();
    if (victim == nullptr && !InTransaction() && WriteDirty(true)) {
        victim = FindVictim();
    }
    if (victim != nullptr) {
        std::unique_ptr<TBuffer> b = TakeCached(victim);
        MoveMostRecent(b.get());
        b->FSpared = false;
        DropImage(b.get());
        clear(b.get());
        b->SetNumber(m);
        return b;
    }
    // Nothing can go: everything is pinned, or modified inside a transaction. The capacity
    // grows by half at least, so a long transaction walks the use order for a victim a
    // logarithmic number of times instead of once per GrowthStep new units (Trim gives the
    // room back after the commit).
    FCapacity += std::max(GrowthStep(), FCapacity / 2);
    std::unique_ptr<TBuffer> b = MakeBuffer();
    clear(b.get());
    b->SetNumber(m);
    LinkMostRecent(b.get());
    return b;
}

[[gnu::hot]]
std::unique_ptr<TBuffer> TBufferedFile::MakeBuffer() {
    if (FSpare == nullptr && !FSpareAsked && ReusesBuffers()) {
        FSpareAsked = true;
        FSpare = TSpareBuffers::Store().Take(static_cast<size_t>(std::max(BufferSize(), 0)),
                                            FSpareCount);
    }
    if (FSpare == nullptr) {
        return NewBuffer();
    }
    TBuffer* b = FSpare;
    FSpare = b->FNext;
    --FSpareCount;
    b->Recycle(*this);
    return std::unique_ptr<TBuffer>(b);
}

void TBufferedFile::ShelveSpares() noexcept {
    if (FSpare == nullptr) {
        return;
    }
    TBuffer* rest = TSpareBuffers::Store().Put(FSpare, FSpareCount, FSpare->DataSize());
    FSpare = nullptr;
    FSpareCount = 0;
    while (rest != nullptr) {
        TBuffer* next = rest->FNext;
        delete rest;
        rest = next;
    }
}

bool TBufferedFile::EvictOne() {
    TBuffer* victim = FindVictim();
    if (victim == nullptr && !InTransaction() && WriteDirty(true)) {
        victim = FindVictim();
    }
    if (victim == nullptr) {
        return false;
    }
    std::unique_ptr<TBuffer> gone = TakeCached(victim);
    Unlink(victim);
    return true;
}

void TBufferedFile::Trim() {
    int32_t limit = std::max(MaxBufferCount(), 1);
    while (static_cast<int32_t>(FCached.Size()) > limit) {
        if (!EvictOne()) {
            break;
        }
    }
    FCapacity = std::max(limit, static_cast<int32_t>(FCached.Size()));
    FCached.Fit();
}

// --- Reading ----------------------------------------------------------------------------------

[[gnu::hot]]
bool TBufferedFile::GetBuffer(TDataCursorServices* cursor, int32_t initValue, TBuffer*& buffer,
                              int direction, bool readAheadAllowed, int32_t n) {
    buffer = nullptr;
    // The caller may change the buffer: a flush's prepared images would be stale.
    FPrepared = false;
    const int32_t count = UnitCount();
    // A unit size of 0 (a damaged header) would make every unit the same empty image.
    if (n <= 0 || n > count + 1 || UnitSize() < 1) {
        RaiseCorrupt();
    }
    if (n == count + 1) {
        CheckGrow();
        std::unique_ptr<TBuffer> b = Acquire(initValue, n);
        TBuffer* result = b.get();
        result->Pin();
        InsertCached(std::move(b));
        ++FStatistics.CacheAnswers;
        AddUnit();
        if (FTable != nullptr) {
            // The new unit lives only in the cache until it is written: a read-ahead that
            // reaches it finds the file shorter than the unit count.
            FTable->SetWritten(true);
        }
        buffer = result;
        return true;
    }
    TBuffer* found = nullptr;
    int32_t depth = QuickScanDepth();
    for (TBuffer* b = FMostRecent; b != nullptr && depth > 0; b = b->FNext, --depth) {
        if (b->Number() == n) {
            found = b;
            break;
        }
    }
    if (found == nullptr) {
        found = FindCached(n);
    }
    if (found != nullptr) {
        MoveMostRecent(found);
        found->FSpared = false;
        ++FStatistics.CacheAnswers;
    } else {
        if (FTable != nullptr && !FTable->StrictChangeDetection() && cursor != nullptr &&
            cursor->LockReadIfNeeded()) {
            return false;
        }
        if (n >= FWindowLow && n < FWindowLow + FWindowCount) {
            // A walk met the unit (an edit after a scan): the window holds the file's bytes,
            // since it follows every write and cache drop as the cache does.
            const uint8_t* image =
                FWindow.get() + static_cast<int64_t>(n - FWindowLow) * UnitSize();
            found = LoadUnit(initValue, n, image);
            // A small unit about to be edited is remembered as the file holds it, for the
            // journal of the flush that may follow.
            if (n - FWindowLow < FWindowLoaded && UnitSize() <= kSmallKnownUnit) {
                RememberUnit(n, image);
            }
            ++FStatistics.CacheAnswers;
        } else {
            int32_t d = 1;
            if (readAheadAllowed && direction != kReadNoDirection) {
                int32_t left = direction == kReadForward ? count - n + 1 : n;
                d = std::max(1, std::min(ReadAheadCount(cursor, direction), left));
                d = std::min(d, std::max(FReadAheadLimit, 1));
                found = ReadBuffers(initValue, n, direction == kReadForward ? n : n - d + 1, d);
            } else if (direction == kReadNoDirection && FReadAheadLimit > 1 &&
                       UnitSize() <= kNeighbourBytes / 4) {
                // A unit sought alone (a record found by key) comes through its block: a later
                // search nearby answers from memory instead of one read per unit.
                found = ReadFromBlock(initValue, n);
            } else {
                found = ReadBuffers(initValue, n, n, 1);
            }
        }
    }
    if (found == nullptr || found->Number() != n) {
        RaiseCorrupt();
    }
    found->Pin();
    buffer = found;
    return true;
}

bool TBufferedFile::BeginDiskRead() {
    if (FTable == nullptr) {
        return false;
    }
    const bool allowShort = (Exclusive() || FTable->InTransaction()) && FTable->Written();
    FTable->BeforeDiskRead();
    return allowShort;
}

TBuffer* TBufferedFile::ReadBuffers(int32_t initValue, int32_t n, int32_t low, int32_t d) {
    struct TReset {
        TBufferedFile& F;
        ~TReset() {
            F.FReadSize = 0;
            F.FReadStart = 0;
            // A small block (a page or a few records) stays for the next read.
            if (F.FReadCapacity > kKeptReadBytes) {
                F.FReadBuffer.reset();
                F.FReadCapacity = 0;
            }
        }
    } reset{*this};
    const int64_t unit = UnitSize();
    const int64_t first = FirstUnitOffset();
    ++FStatistics.DiskReads;
    FReadSize = d * unit;
    FReadStart = first + static_cast<int64_t>(low - 1) * unit;
    // Not zeroed: the read fills it, and only a short read's tail is cleared below.
    if (FReadCapacity < FReadSize) {
        FReadBuffer.reset();
        FReadCapacity = 0;
        FReadBuffer.reset(new uint8_t[static_cast<size_t>(FReadSize)]);
        FReadCapacity = FReadSize;
    }
    const bool allowShort = BeginDiskRead();
    // Units [low, low + loaded) came whole from the file.
    int32_t loaded = 0;
    {
        const int64_t got = std::max<int64_t>(
            ReadAtOrMapped(FReadStart, FReadBuffer.get(), FReadSize, allowShort), 0);
        loaded = static_cast<int32_t>(got / unit);
        if (got < FReadSize) {
            std::memset(FReadBuffer.get() + got, 0, static_cast<size_t>(FReadSize - got));
        }
        ++FStatistics.ReadCalls;
        FStatistics.BytesRead += got;
    }
    const bool whole = loaded == d;
    // Unit n is handled last, so it ends at the most recent end of the use order. A read that
    // goes backward loads from the high end down, any other from the low end up.
    const bool backward = low < n;
    TBuffer* result = nullptr;
    for (int32_t i = 0; i < d; ++i) {
        const int32_t u = backward ? low + i : low + d - 1 - i;
        if (u == n) {
            continue;
        }
        LoadUnit(initValue, u, FReadBuffer.get() + static_cast<int64_t>(u - low) * unit, whole);
    }
    result = LoadUnit(initValue, n, FReadBuffer.get() + static_cast<int64_t>(n - low) * unit,
                      whole);
    // A small unit read alone (a record about to be edited, perhaps) is remembered as the file
    // holds it, for the journal of the flush that may follow, unless its buffer keeps that image.
    if (d == 1 && n - low < loaded && unit <= kSmallKnownUnit &&
        (result == nullptr || static_cast<int64_t>(result->FDiskImage.size()) != unit)) {
        RememberUnit(n, FReadBuffer.get() + static_cast<int64_t>(n - low) * unit);
    }
    return result;
}

TBuffer* TBufferedFile::ReadFromBlock(int32_t initValue, int32_t n) {
    const int64_t unit = UnitSize();
    const auto group = static_cast<int32_t>(kNeighbourBytes / unit);
    const int32_t block = (n - 1) / group;
    const int32_t low = block * group + 1;
    auto it = FBlocks.find(block);
    if (it == FBlocks.end()) {
        // About the bytes the cache itself may hold (its buffers' units and their upkeep).
        const int64_t limit = std::max<int64_t>(
            4, static_cast<int64_t>(MaxBufferCount()) * (unit + 40) / kNeighbourBytes);
        if (static_cast<int64_t>(FBlocks.size()) >= limit) {
            return ReadBuffers(initValue, n, n, 1);
        }
        const int32_t d = std::min(group, UnitCount() - low + 1);
        TNeighbourBlock fresh;
        // The read fills it; only a short read's tail is cleared below.
        fresh.Bytes.resize_for_overwrite(static_cast<size_t>(d * unit));
        const bool allowShort = BeginDiskRead();
        // Units past the file's end (still only in the cache) may cut the read short; unit n
        // itself must come whole unless a short read is allowed anyway.
        const int64_t got = std::max<int64_t>(
            0, TEngineFile::ReadAt(FirstUnitOffset() + static_cast<int64_t>(low - 1) * unit,
                                   fresh.Bytes.data(), d * unit, true));
        if (got < d * unit) {
            std::memset(fresh.Bytes.data() + got, 0, static_cast<size_t>(d * unit - got));
        }
        ++FStatistics.DiskReads;
        ++FStatistics.ReadCalls;
        FStatistics.BytesRead += got;
        if (got < static_cast<int64_t>(n - low + 1) * unit && !allowShort) {
            RaiseError(TARN_READERR, {.Table = GetFileName()});
        }
        fresh.Whole = static_cast<int32_t>(got / unit);
        it = FBlocks.emplace(block, std::move(fresh)).first;
    } else {
        ++FStatistics.CacheAnswers;
    }
    if (n - low >= it->second.Whole) {
        return ReadBuffers(initValue, n, n, 1);
    }
    // A copy: making room for the buffer may write dirty units, which drops their blocks.
    std::array<uint8_t, kNeighbourBytes / 4> image;
    std::memcpy(image.data(), it->second.Bytes.data() + static_cast<int64_t>(n - low) * unit,
                static_cast<size_t>(unit));
    TBuffer* result = LoadUnit(initValue, n, image.data(), true);
    // Remembered as the file holds it, for the journal of a flush that may follow (a record
    // about to be edited, perhaps), unless its buffer keeps that image.
    if (unit <= kSmallKnownUnit && static_cast<int64_t>(result->FDiskImage.size()) != unit) {
        RememberUnit(n, image.data());
    }
    return result;
}

void TBufferedFile::DropBlocks(int64_t pos, int64_t count) {
    if (FBlocks.empty()) {
        return;
    }
    const int64_t unit = UnitSize();
    if (unit < 1 || unit > kNeighbourBytes / 4) {
        FBlocks.clear();
        return;
    }
    const int64_t first = FirstUnitOffset();
    const int64_t span = kNeighbourBytes / unit * unit;
    const int64_t end = count == 0 ? INT64_MAX : pos + count;
    if (end <= first) {
        return;
    }
    const int64_t low = pos <= first ? 0 : (pos - first) / span;
    const int64_t high = end == INT64_MAX ? INT64_MAX : (end - 1 - first) / span;
    if (high - low + 1 > static_cast<int64_t>(FBlocks.size())) {
        std::erase_if(FBlocks, [&](const auto& e) { return e.first >= low && e.first <= high; });
        return;
    }
    for (int64_t b = low; b <= high; ++b) {
        FBlocks.erase(static_cast<int32_t>(b));
    }
}

TBuffer* TBufferedFile::LoadUnit(int32_t initValue, int32_t u, const uint8_t* image,
                                 bool fromFile) {
    TBuffer* b = FindCached(u);
    bool load = true;
    if (b != nullptr) {
        load = b->PinCount() == 0 && !b->Modified();
        MoveMostRecent(b);
    } else {
        std::unique_ptr<TBuffer> nb = Acquire(initValue, u);
        b = nb.get();
        InsertCached(std::move(nb));
    }
    if (load) {
        try {
            b->Load(image);
        } catch (...) {
            // A unit that cannot be loaded (a damaged page) must not stay cached as if valid.
            Unlink(b);
            FCached.Take(u);
            throw;
        }
        if (fromFile) {
            KeepImage(b, image);
        } else {
            DropImage(b);
        }
    }
    return b;
}

const uint8_t* TBufferedFile::PeekUnit(int32_t n, bool load) {
    // A walk's next unit in the window, above every unit modified in memory: the window's bytes
    // are the file's (the checks below held when it was read, every write of this object
    // patches it, and a cut or cache drop empties it).
    if (n >= FWindowLow && n < FWindowLow + FWindowCount && n > FDirtyHigh && FWindowUnit > 0) {
        ++FStatistics.CacheAnswers;
        return FWindow.get() + static_cast<int64_t>(n - FWindowLow) * FWindowUnit;
    }
    const int32_t count = UnitCount();
    const int64_t unit = UnitSize();
    if (Enciphered() || unit < 1 || unit != BufferSize() || n <= 0 || n > count) {
        return nullptr;
    }
    // Without a load only the window can answer; the caller reads through the cache, which
    // holds any modified unit (a keyed read inside a transaction looks it up there once).
    const bool inWindow = n >= FWindowLow && n < FWindowLow + FWindowCount;
    if (!load && !inWindow) {
        return nullptr;
    }
    // Modified units differ from the file; with none listed, the file is the truth.
    if (!FDirty.empty()) {
        if (TBuffer* b = FindCached(n); b != nullptr && b->Modified()) {
            return b->Data();
        }
    }
    if (!inWindow) {
        // A walk that goes on past the window doubles it, up to 256 KiB; any other start (a
        // walk of a few records, such as the step after a delete) reads one page's worth.
        constexpr int64_t kFirstWindowBytes = 4 * 1024;
        FWindowBytes = n == FWindowEnd ? std::min(kWindowBytes, FWindowBytes * 2) : kFirstWindowBytes;
        const auto d = static_cast<int32_t>(
            std::min<int64_t>(std::max<int64_t>(1, FWindowBytes / unit), count - n + 1));
        ReadWindow(n, d);
    } else {
        ++FStatistics.CacheAnswers;
    }
    return FWindow.get() + static_cast<int64_t>(n - FWindowLow) * unit;
}

int64_t TBufferedFile::ReadWindow(int32_t n, int32_t d) {
    const int64_t unit = UnitSize();
    FWindowCount = 0;
    FWindowEnd = n + d;
    ReserveWindow(d * unit, kWindowBytes);
    const bool allowShort = BeginDiskRead();
    const int64_t got = std::max<int64_t>(
        0, ReadAtOrMapped(FirstUnitOffset() + static_cast<int64_t>(n - 1) * unit, FWindow.get(),
                          d * unit, allowShort));
    ++FStatistics.DiskReads;
    ++FStatistics.ReadCalls;
    FStatistics.BytesRead += got;
    if (got < d * unit) {
        std::memset(FWindow.get() + got, 0, static_cast<size_t>(d * unit - got));
    }
    FWindowLow = n;
    FWindowCount = d;
    // PeekUnit answers from the window without its checks only for the units it reads itself.
    FWindowUnit = unit == BufferSize() && !Enciphered() ? unit : 0;
    FWindowLoaded = static_cast<int32_t>(got / unit);
    return got;
}

int64_t TBufferedFile::ReadAtOrMapped(int64_t pos, uint8_t* out, int64_t count,
                                      bool allowShort) {
    // Nobody else may cut an exclusive opener's file, and this object drops the view whenever
    // the file may have been cut past it (ForgetDiskBytes), so the view never reaches past the
    // file's end. Only small reads (a record, a page): a long one is one call anyway, and
    // through the view each of its pages the system no longer holds would be a read of its own.
    const bool mapped = count <= kSmallKnownUnit && Exclusive() && !InMemory();
    return TEngineFile::ReadAt(pos, out, count, allowShort, mapped ? KnownSize() : -1);
}

[[gnu::hot]]
const uint8_t* TBufferedFile::ReadUnitAlone(int32_t n) {
    const int64_t unit = UnitSize();
    if (Enciphered() || unit < 1 || unit != BufferSize() || n <= 0 || n > UnitCount()) {
        return nullptr;
    }
    if (TBuffer* b = FindCached(n); b != nullptr) {
        MoveMostRecent(b);
        ++FStatistics.CacheAnswers;
        return b->Data();
    }
    return ReadUncachedAlone(n, FReadAlone.size());
}

const uint8_t* TBufferedFile::ReadImageAlone(int32_t n) {
    if (Enciphered() || UnitSize() < 1 || n <= 0 || n > UnitCount() || FindCached(n) != nullptr) {
        return nullptr;
    }
    // "A short while" is measured against the cache: in an index a few times larger than its
    // cache every unit comes back within 1,024 reads, and each would then take a place at the
    // expense of another as often as it is read alone.
    return ReadUncachedAlone(
        n, std::clamp<size_t>(static_cast<size_t>(FCapacity) / 4, 1, FReadAlone.size()));
}

[[gnu::hot]]
const uint8_t* TBufferedFile::ReadUncachedAlone(int32_t n, size_t recent) {
    const int64_t unit = UnitSize();
    if (n >= FWindowLow && n < FWindowLow + FWindowCount) {
        ++FStatistics.CacheAnswers;
        return FWindow.get() + static_cast<int64_t>(n - FWindowLow) * unit;
    }
    // A cache with room takes the unit (and GetBuffer its neighbours); a unit read alone a
    // short while ago is sought again and worth a place. Either would load the unit from its
    // neighbour block when that is held: the block holds the file's bytes of its units as the
    // window does, so the unit is answered from there without a buffer of its own (a record
    // found by key and read once).
    const auto fromBlock = [&]() -> const uint8_t* {
        const uint8_t* image = BlockUnit(n);
        if (image != nullptr) {
            ++FStatistics.CacheAnswers;
        }
        return image;
    };
    if (static_cast<int32_t>(FCached.Size()) < FCapacity) {
        return fromBlock();
    }
    // A unit sought again takes the place of the least recently used one unless that one was
    // used since it last came round: it is then given its round, and the unit is read alone
    // once more. Where every cached unit is used about as often as the ones read alone (random
    // searches over an index a few times its cache), a place taken would only make another
    // unit read alone.
    int32_t& seen = FReadAlone[static_cast<size_t>(n) % recent];
    if (seen == n && !LeastRecentStays()) {
        return fromBlock();
    }
    seen = n;
    const int64_t got = ReadWindow(n, 1);
    FWindowEnd = 0;  // no walk goes on from here
    if (got < unit) {
        // The unit lies past the file's end (a new unit of a transaction, known only to a
        // cache that has since written or dropped it): the cache's path decides.
        FWindowCount = 0;
        return nullptr;
    }
    return FWindow.get();
}

namespace {

// One spare window block per thread: a statement's scan closes its tables and the next one's
// opens new files, and handing the block on spares each of them a fresh mapping of 256 KiB
// whose pages fault in again. The block's bytes mean nothing (every window is read over it
// before it is counted), so passing it between files of one thread is safe; the bound keeps
// an odd large unit size from holding memory.
// The block is a plain pointer so that a file dropped after the thread's exit handlers ran
// (an object with static storage) finds the spare closed rather than a destroyed owner.
constexpr int64_t kSpareWindowLimit = 1024 * 1024;
thread_local uint8_t* tSpareWindow = nullptr;
thread_local int64_t tSpareWindowCapacity = 0;
thread_local bool tSpareWindowClosed = false;
struct TSpareWindowOwner {
    ~TSpareWindowOwner() {
        delete[] tSpareWindow;
        tSpareWindow = nullptr;
        tSpareWindowCapacity = 0;
        tSpareWindowClosed = true;
    }
};
thread_local TSpareWindowOwner tSpareWindowOwner;

}  // namespace

void TBufferedFile::ReserveWindow(int64_t bytes, int64_t usual) {
    if (bytes <= FWindowCapacity) {
        return;
    }
    if (tSpareWindowCapacity >= bytes) {
        FWindow.reset(tSpareWindow);
        FWindowCapacity = tSpareWindowCapacity;
        tSpareWindow = nullptr;
        tSpareWindowCapacity = 0;
        return;
    }
    // A walk doubles its window up to `usual` bytes: take that at once, so growing copies
    // nothing; pages are only touched as the windows use them.
    const int64_t capacity = std::max(bytes, usual);
    FWindow.reset();
    FWindowCapacity = 0;
    FWindow.reset(new uint8_t[static_cast<size_t>(capacity)]);
    FWindowCapacity = capacity;
}

void TBufferedFile::PatchWindow(int64_t pos, const uint8_t* data, int64_t count) {
    const int64_t unit = UnitSize();
    if (FWindowCount == 0 || unit < 1) {
        return;
    }
    const int64_t low = FirstUnitOffset() + static_cast<int64_t>(FWindowLow - 1) * unit;
    const int64_t high = low + static_cast<int64_t>(FWindowCount) * unit;
    const int64_t from = std::max(pos, low);
    const int64_t to = std::min(pos + count, high);
    if (from < to) {
        std::memcpy(FWindow.get() + (from - low), data + (from - pos),
                    static_cast<size_t>(to - from));
    }
}

void TBufferedFile::DropWindow() {
    FWindowCount = 0;
    if (!tSpareWindowClosed && FWindowCapacity > tSpareWindowCapacity &&
        FWindowCapacity <= kSpareWindowLimit) {
        (void)&tSpareWindowOwner;  // registers the owner's exit handler in this thread
        delete[] tSpareWindow;
        tSpareWindow = FWindow.release();
        tSpareWindowCapacity = FWindowCapacity;
    }
    FWindow.reset();
    FWindowCapacity = 0;
}

[[gnu::hot]]
bool TBufferedFile::ReplaceUnit(TDataCursorServices* cursor, int32_t n, const uint8_t* data) {
    const int64_t unit = UnitSize();
    if (n <= 0 || n > UnitCount() || unit < 1 || unit != BufferSize() || FindCached(n) != nullptr) {
        // A cached unit, a new one, or an error: the usual path reads nothing either.
        TBuffer* b = nullptr;
        if (!GetBuffer(cursor, 0, b, kReadNoDirection, false, n)) {
            return false;
        }
        b->SetData(data, b->DataSize());
        b->SetModified(true);
        ReleaseBuffer(b);
        return true;
    }
    FPrepared = false;
    if (FTable != nullptr && !FTable->StrictChangeDetection() && cursor != nullptr &&
        cursor->LockReadIfNeeded()) {
        return false;
    }
    // A unit a walk met is remembered as the file holds it, for the journal of the flush that
    // may follow, before making room may write other units (which empties the window). Not
    // once the units waiting for the flush fill the ring: the flush is then a bulk one, which
    // journals whole runs read from the file unless every unit is known, and the ring keeps
    // only the last units anyway (an UPDATE of many rows copied each record for nothing).
    if (FDirty.size() < kKnownUnits && n >= FWindowLow && n < FWindowLow + FWindowLoaded &&
        n < FWindowLow + FWindowCount && unit <= kSmallKnownUnit) {
        RememberUnit(n, FWindow.get() + static_cast<int64_t>(n - FWindowLow) * unit);
    }
    std::unique_ptr<TBuffer> fresh = Acquire(0, n, true);
    TBuffer* b = fresh.get();
    InsertCached(std::move(fresh));
    ++FStatistics.CacheAnswers;
    b->SetData(data, b->DataSize());
    b->SetModified(true);
    return true;
}

void TBufferedFile::ReleaseBuffer(TBuffer* buffer) {
    if (buffer != nullptr) {
        buffer->Unpin();
    }
}

// --- Writing ----------------------------------------------------------------------------------

void TBufferedFile::CollectDirty(bool evicting, TBufferList& dirty,
                                 TUnitList& keep) {
    if (!FDirtySorted) {
        std::sort(FDirty.begin(), FDirty.end());
        FDirty.erase(std::unique(FDirty.begin(), FDirty.end()), FDirty.end());
        FDirtySorted = true;
    }
    const int64_t unit = UnitSize();
    const int64_t first = FirstUnitOffset();
    dirty.reserve(FDirty.size());
    int32_t last = 0;
    for (const int32_t n : FDirty) {
        // A unit listed twice (its buffer went and another was modified under its number).
        if (n == last) {
            continue;
        }
        last = n;
        TBuffer* b = FindCached(n);
        if (b == nullptr) {
            continue;
        }
        if (!b->Modified()) {
            b->FListed = false;
            continue;
        }
        int64_t start = first + static_cast<int64_t>(n - 1) * unit;
        if (FReadSize > 0 && start >= FReadStart && start < FReadStart + FReadSize) {
            keep.push_back(n);
            continue;
        }
        if (b->PinCount() > 0) {
            if (evicting) {
                keep.push_back(n);
                continue;
            }
            RaiseCorrupt();
        }
        dirty.push_back(b);
    }
}

namespace {

// The largest single write of a run of units: long runs (a bulk commit) go out in pieces
// through one small buffer instead of one image of the whole run.
constexpr int64_t kMaxWriteBytes = 256 * 1024;

// The part of the run of consecutive units [i, j) that differs from the file, from each unit's
// ChangedSpan: [lo, hi) from the run's first byte; empty when no unit differs.
std::pair<int64_t, int64_t> RunSpan(const std::vector<std::pair<int64_t, int64_t>>& spans,
                                    size_t i, size_t j, int64_t unit) {
    int64_t lo = 0;
    int64_t hi = 0;
    for (size_t k = i; k < j; ++k) {
        const auto [a, b] = spans[k];
        if (a == b) {
            continue;
        }
        const auto at = static_cast<int64_t>(k - i) * unit;
        if (hi == 0) {
            lo = at + a;
        }
        hi = at + b;
    }
    return {lo, hi};
}

}  // namespace

size_t TBufferedFile::SmallRunEnd(const TBufferList& dirty, size_t i) {
    size_t j = i + 1;
    if (dirty[i]->FPatchInPlace) {
        return j;
    }
    while (j < dirty.size() && dirty[j]->Number() == dirty[j - 1]->Number() + 1 &&
           !dirty[j]->FPatchInPlace) {
        ++j;
    }
    return j;
}

size_t TBufferedFile::BulkRunEnd(const TBufferList& dirty, size_t i, size_t limit) {
    const int64_t unit = UnitSize();
    const int32_t low = dirty[i]->Number();
    size_t j = i + 1;
    for (; j < dirty.size(); ++j) {
        const int32_t previous = dirty[j - 1]->Number();
        const int32_t next = dirty[j]->Number();
        if (static_cast<size_t>(next - low + 1) > limit) {
            break;
        }
        if (next == previous + 1) {
            continue;
        }
        if (static_cast<int64_t>(next - previous - 1) * unit >= kBulkGapBytes) {
            break;
        }
        bool known = true;
        for (int32_t g = previous + 1; g < next && known; ++g) {
            known = KnownUnitImage(g) != nullptr;
        }
        if (!known) {
            break;
        }
    }
    return j;
}

void TBufferedFile::SpanDirty(const TBufferList& dirty,
                              std::vector<std::pair<int64_t, int64_t>>& spans) {
    const auto unit = static_cast<size_t>(UnitSize());
    // Grown only: every image is written over whole by Save.
    if (FWriteBuffer.size() < dirty.size() * unit) {
        FWriteBuffer.resize(dirty.size() * unit);
    }
    spans.resize(dirty.size());
    for (size_t k = 0; k < dirty.size(); ++k) {
        uint8_t* image = FWriteBuffer.data() + k * unit;
        TBuffer* b = dirty[k];
        // A node page whose only change is a subtree count or two patches its bytes into the
        // file's image instead of packing every entry and comparing the whole unit; into its
        // own kept image when it has one, at the write (no image here, no copy of it there).
        const uint8_t* disk = KnownUnitImage(b->Number());
        b->FPatchInPlace = disk != nullptr && b->FDiskImage.size() == static_cast<size_t>(unit) &&
                           disk == b->FDiskImage.data() && b->PatchSpan(disk, spans[k]);
        if (b->FPatchInPlace || (disk != nullptr && b->PatchDiskImage(disk, image, spans[k]))) {
            continue;
        }
        // The image only: the buffer stays modified until its bytes are written.
        b->Save(image);
        b->FModified = true;
        spans[k] = ChangedSpan(disk, image);
    }
}

void TBufferedFile::LearnUnknownUnits(const TBufferList& dirty) {
    const int64_t unit = UnitSize();
    const int64_t first = FirstUnitOffset();
    const int64_t size = KnownSize();
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < dirty.size();) {
        const int32_t n = dirty[i]->Number();
        const int64_t at = first + static_cast<int64_t>(n - 1) * unit;
        if (at + unit > size || KnownUnitImage(n) != nullptr) {
            ++i;
            continue;
        }
        // A run of neighbouring unknown units inside the file, read at once.
        size_t j = i + 1;
        while (j < dirty.size() && dirty[j]->Number() == dirty[j - 1]->Number() + 1 &&
               at + static_cast<int64_t>(j - i + 1) * unit <= size &&
               KnownUnitImage(dirty[j]->Number()) == nullptr) {
            ++j;
        }
        const int64_t count = static_cast<int64_t>(j - i) * unit;
        bytes.resize(static_cast<size_t>(count));
        if (FTable != nullptr) {
            FTable->BeforeDiskRead();
        }
        const int64_t got = TEngineFile::ReadAt(at, bytes.data(), count, true);
        ++FStatistics.DiskReads;
        ++FStatistics.ReadCalls;
        FStatistics.BytesRead += std::max<int64_t>(got, 0);
        for (size_t k = i; k < j && static_cast<int64_t>(k - i + 1) * unit <= got; ++k) {
            RememberUnit(dirty[k]->Number(), bytes.data() + (k - i) * static_cast<size_t>(unit));
        }
        i = j;
    }
}

namespace {

// The lists of a flush keep their room for the next one while short: a one-record commit
// collects a few units every time, and each list taken anew from the cache memory and given
// back cost two calls under the pool's lock. A list is taken out of its member while in use
// (a flush inside that flush starts afresh) and goes back empty; a long one goes with its room.
template <class TList>
void KeepListRoom(TList& list, TList& home) {
    constexpr size_t kKeptListRoom = 1024;
    if (list.capacity() <= kKeptListRoom && home.capacity() == 0) {
        list.clear();
        home.swap(list);
    }
}

template <class TList>
TList LendListRoom(TList& home) {
    TList list;
    list.swap(home);
    list.clear();
    return list;
}

}  // namespace

bool TBufferedFile::JournalDirty() {
    FPrepared = false;
    if (FDirty.empty() || FTable == nullptr) {
        return false;
    }
    TBufferList dirty = LendListRoom(FPreparedDirty);
    FPreparedKeep.clear();
    CollectDirty(false, dirty, FPreparedKeep);
    const int64_t unit = UnitSize();
    const int64_t first = FirstUnitOffset();
    // Built where the WriteDirty that follows finds them, keeping their room between flushes.
    std::vector<std::pair<int64_t, int64_t>>& spans = FPreparedSpans;
    const bool small = dirty.size() <= kKnownUnits;
    if (small) {
        // The journal would read the old bytes of units not known anyway: read first, and
        // both the journal record and the write shrink to the part that changed. Only where
        // the file's size is known without asking the system (an exclusive open): a shared
        // table would pay a call for it on every flush, appends included.
        if (Exclusive()) {
            LearnUnknownUnits(dirty);
        }
        SpanDirty(dirty, spans);
    }
    for (size_t i = 0; i < dirty.size();) {
        // A bulk flush journals the runs its writes will take, known gaps included.
        const size_t j =
            small ? SmallRunEnd(dirty, i) : BulkRunEnd(dirty, i, static_cast<size_t>(UnitCount()));
        const auto [lo, hi] =
            small ? RunSpan(spans, i, j, unit)
                  : std::pair<int64_t, int64_t>{
                        0, static_cast<int64_t>(dirty[j - 1]->Number() - dirty[i]->Number() + 1) *
                               unit};
        if (hi > lo) {
            FTable->JournalAhead(
                *this, first + static_cast<int64_t>(dirty[i]->Number() - 1) * unit + lo, hi - lo);
        }
        i = j;
    }
    // Journaling reads or learns nothing that changes these units or spans: the WriteDirty
    // that follows takes them as they are (a bulk flush's collection, a look-up per unit, was
    // made twice).
    FPreparedDirty = std::move(dirty);
    FPrepared = true;
    return !FPreparedDirty.empty();
}

bool TBufferedFile::WriteDirty(bool evicting) {
    if (FDirty.empty()) {
        return false;
    }
    TBufferList dirty = LendListRoom(FWriteList);
    TUnitList keep = LendListRoom(FKeptUnits);
    struct TGiveBack {
        TBufferedFile& File;
        TBufferList& Dirty;
        TUnitList& Keep;
        ~TGiveBack() {
            KeepListRoom(Dirty, File.FWriteList);
            KeepListRoom(Keep, File.FKeptUnits);
        }
    } giveBack{*this, dirty, keep};
    // The units JournalDirty collected (and a small flush's images and spans), unless anything
    // changed since.
    const bool prepared = FPrepared && !evicting;
    FPrepared = false;
    if (prepared) {
        dirty.swap(FPreparedDirty);
        keep.swap(FPreparedKeep);
    } else {
        CollectDirty(evicting, dirty, keep);
    }
    if (dirty.empty()) {
        ReplaceDirtyList(keep);
        return false;
    }
    const int64_t unit = UnitSize();
    const int64_t first = FirstUnitOffset();
    struct TFree {
        std::vector<uint8_t>& B;
        bool& Learn;
        ~TFree() {
            // A small flush's block stays for the next one; a bulk one's goes.
            if (B.capacity() > static_cast<size_t>(kMaxWriteBytes)) {
                std::vector<uint8_t>().swap(B);
            }
            Learn = false;
        }
    } freeAfter{FWriteBuffer, FLearnUnits};
    // A few units (one record's commit) are remembered as written, for the next flush's journal.
    FLearnUnits = dirty.size() <= kKnownUnits;
    if (FLearnUnits) {
        // Every image and what differs in it before the first write, which renews the known
        // images; a run whose units all match the file needs no write.
        std::vector<std::pair<int64_t, int64_t>>& spans = FPreparedSpans;
        if (!prepared) {
            SpanDirty(dirty, spans);
        }
        for (size_t i = 0; i < dirty.size();) {
            const size_t j = SmallRunEnd(dirty, i);
            const auto [lo, hi] = RunSpan(spans, i, j, unit);
            if (hi > lo) {
                WriteSpan(first + static_cast<int64_t>(dirty[i]->Number() - 1) * unit,
                          FWriteBuffer.data() + i * static_cast<size_t>(unit),
                          static_cast<int64_t>(j - i) * unit, lo, hi,
                          dirty[i]->FPatchInPlace ? dirty[i] : nullptr);
                ++FStatistics.DiskWrites;
            }
            for (size_t k = i; k < j; ++k) {
                dirty[k]->FModified = false;
            }
            if (FTable != nullptr) {
                FTable->SetWritten(true);
            }
            i = j;
        }
    } else {
        const size_t limit = static_cast<size_t>(std::max<int64_t>(1, kMaxWriteBytes / unit));
        size_t i = 0;
        while (i < dirty.size()) {
            const size_t j = BulkRunEnd(dirty, i, limit);
            const int32_t low = dirty[i]->Number();
            const auto at = [&](int32_t n) {
                return FWriteBuffer.data() + static_cast<size_t>(n - low) * static_cast<size_t>(unit);
            };
            // Grown only: every byte of the run is written below (its units' images, and the
            // file's own bytes in its gaps).
            const size_t runBytes =
                static_cast<size_t>(dirty[j - 1]->Number() - low + 1) * static_cast<size_t>(unit);
            if (FWriteBuffer.size() < runBytes) {
                FWriteBuffer.resize(runBytes);
            }
            for (size_t k = i; k < j; ++k) {
                dirty[k]->Save(at(dirty[k]->Number()));
                // The gap to the next unit of the run holds the file's own bytes.
                for (int32_t g = dirty[k]->Number() + 1; k + 1 < j && g < dirty[k + 1]->Number();
                     ++g) {
                    const uint8_t* image = KnownUnitImage(g);
                    if (image == nullptr) {
                        RaiseCorrupt();
                    }
                    std::memcpy(at(g), image, static_cast<size_t>(unit));
                }
            }
            // Past Write, which counts a unit change: these are this object's own units.
            const auto count = static_cast<int64_t>(runBytes);
            WriteSpan(first + static_cast<int64_t>(dirty[i]->Number() - 1) * unit,
                      FWriteBuffer.data(), count, 0, count);
            if (FTable != nullptr) {
                FTable->SetWritten(true);
            }
            ++FStatistics.DiskWrites;
            i = j;
        }
    }
    // Only now: a write that fails leaves every unit listed (the written ones are clean and
    // are passed over next time).
    for (TBuffer* b : dirty) {
        b->FListed = false;
    }
    ReplaceDirtyList(keep);
    return true;
}

void TBufferedFile::ReplaceDirtyList(TUnitList& keep) {
    // A short list keeps its room for the next changes (each one-record commit lists a few
    // units again); a long transaction's list goes with it.
    constexpr size_t kKeptDirtyRoom = 1024;
    if (FDirty.capacity() <= kKeptDirtyRoom) {
        FDirty.assign(keep.begin(), keep.end());
    } else {
        FDirty = std::move(keep);
    }
    FDirtyHigh = 0;
    for (const int32_t n : FDirty) {
        FDirtyHigh = std::max(FDirtyHigh, n);
    }
}

}  // namespace tarn
