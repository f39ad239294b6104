// BLOB values of a table cursor and their write-back with the record.
//
// A BLOB field of a record buffer holds a flag byte, a 32-bit reference and a 32-bit stamp. The
// reference is the first block of the value's chain in the BLOB file (0: none), or, while the
// value is open in this cursor, the negated handle of its buffer. Handles are the buffers'
// registry handles less their top bit: unique among live buffers (a registry slot holds one
// live object), and looked up only in the cursor's own list, never dereferenced.
//
// Write-back (record writes, under the table's write lock):
//   1. Append: a positive reference copied from another record's buffer is read and becomes a
//      new value of this record, so two records never share a chain.
//   2. Every changed value open in the record gets the table's next stamp and is written over
//      its own chain (new blocks from the free chain or the end of the file); the blocks the
//      shorter value no longer needs go back to the free chain. An emptied value gives all of
//      its blocks back and leaves the field NULL with reference 0.
//   3. Modify and delete: every chain of the old record that the written record no longer
//      references goes to the free chain (a deleted record references none).
// Invariant: every block is on the free chain or in the chain of exactly one live record, so a
// freed block is reused by the next value written. A reader that holds a stale record finds a
// first block with another stamp and reads the stored record again.

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engines/tarn/core/data_table.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/cursor/data_cursor.h"

namespace tarn {

namespace {

constexpr size_t kMaxOpenBlobs = 128;

int32_t BlobRef(const TFieldDescriptor& f, const uint8_t* record) {
    int32_t v = 0;
    std::memcpy(&v, record + f.Offset + 1, 4);
    return v;
}
void SetBlobRef(const TFieldDescriptor& f, uint8_t* record, int32_t v) {
    std::memcpy(record + f.Offset + 1, &v, 4);
}
uint32_t BlobStampOf(const TFieldDescriptor& f, const uint8_t* record) {
    uint32_t v = 0;
    std::memcpy(&v, record + f.Offset + 5, 4);
    return v;
}
int32_t RefOfHandle(const TBlobBuffer& b) {
    return -static_cast<int32_t>(b.Handle() & 0x7FFFFFFFu);
}
// The field holds the buffer's handle; NULL exactly when the value is empty.
void StoreHandle(const TFieldDescriptor& f, uint8_t* record, const TBlobBuffer& b) {
    SetBlobRef(f, record, RefOfHandle(b));
    record[f.Offset] = b.Size() > 0 ? 1 : 0;
}

}  // namespace

const TFieldDescriptor& TDataCursor::BlobField(int32_t position) const {
    const TFieldDescriptor& f = FieldDescAt(position);
    if (f.DataType != kFieldBlob) {
        Raise(TARN_INVALIDFLDTYPE, f.Name);
    }
    return f;
}

TBlobBuffer* TDataCursor::BlobOfField(const TFieldDescriptor& f, const uint8_t* record) const {
    const int32_t ref = BlobRef(f, record);
    if (ref >= 0) {
        return nullptr;
    }
    for (const TOpenBlob& o : FOpenBlobs) {
        if (RefOfHandle(*o.Buffer) == ref) {
            return o.Buffer.get();
        }
    }
    return nullptr;
}

void TDataCursor::ReadStoredBlob(TBlobBuffer& blob, int32_t link) {
    TBlobFile* file = FTable->Blob();
    if (blob.FirstBlock == 0) {
        blob.SetSize(0);
        blob.Modified = false;
        return;
    }
    if (file == nullptr || !file->IsOpen()) {
        Raise(TARN_MEMOCORRUPT);
    }
    if (file->ReadBlob(blob)) {
        return;
    }
    // The first block went to another value since the record was read: read the stored one.
    std::vector<uint8_t> stored(static_cast<size_t>(GetRecordSize()));
    if (link <= 0 || !ReadRecordByNumber(link, stored.data())) {
        Raise(TARN_KEYORRECDELETED);
    }
    blob.FirstBlock = BlobRef(blob.Field, stored.data());
    blob.BlobStamp = BlobStampOf(blob.Field, stored.data());
    if (blob.FirstBlock < 0 || (blob.FirstBlock > 0 && !file->ReadBlob(blob))) {
        Raise(TARN_MEMOCORRUPT);
    }
}

TBlobBuffer* TDataCursor::OpenBlobBuffer(const TFieldDescriptor& f, uint8_t* record, int32_t mode,
                                         bool autoFree) {
    const int32_t ref = BlobRef(f, record);
    if (ref < 0) {
        TBlobBuffer* b = BlobOfField(f, record);
        if (b == nullptr) {
            Raise(TARN_INVALIDBLOBOFFSET, f.Name);
        }
        for (TOpenBlob& o : FOpenBlobs) {
            if (o.Buffer.get() == b && o.AutoFree && mode == 2 && !autoFree) {
                // The caller takes over the value the record write opened for itself.
                o.AutoFree = false;
                return b;
            }
        }
        b->AddRef();
        return b;
    }
    if (FOpenBlobs.size() >= kMaxOpenBlobs) {
        Raise(TARN_OPENBLOBLIMIT, f.Name);
    }
    auto blob = std::make_unique<TBlobBuffer>(this);
    blob->Field = f;
    blob->FirstBlock = ref;
    blob->BlobStamp = BlobStampOf(f, record);
    std::memcpy(&blob->RecordNumber, record + 1, 4);
    blob->OpenMode = mode;
    ReadStoredBlob(*blob, blob->RecordNumber);
    if (ref != blob->FirstBlock) {
        SetBlobRef(f, record, blob->FirstBlock);
        std::memcpy(record + f.Offset + 5, &blob->BlobStamp, 4);
    }
    blob->SaveCopy();
    blob->AddRef();
    StoreHandle(f, record, *blob);
    FOpenBlobs.push_back({std::move(blob), autoFree});
    return FOpenBlobs.back().Buffer.get();
}

int32_t TDataCursor::OpenBlob(int32_t position, uint8_t* record, int32_t mode, bool autoFree) {
    TReadSection read(*this);
    return OpenBlobBuffer(BlobField(position), record, mode, autoFree)->Size();
}

void TDataCursor::ReleaseBlob(TBlobBuffer* blob) {
    auto it = std::find_if(FOpenBlobs.begin(), FOpenBlobs.end(),
                           [&](const TOpenBlob& o) { return o.Buffer.get() == blob; });
    if (it != FOpenBlobs.end()) {
        FOpenBlobs.erase(it);
    }
}

void TDataCursor::FreeBlob(int32_t position, uint8_t* record) {
    const TFieldDescriptor& f = BlobField(position);
    TBlobBuffer* b = BlobOfField(f, record);
    if (b == nullptr) {
        Raise(TARN_INVALIDBLOBHANDLE, f.Name);
    }
    b->Release();
    if (b->OpenCount() > 0) {
        return;
    }
    SetBlobRef(f, record, b->FirstBlock);
    std::memcpy(record + f.Offset + 5, &b->BlobStamp, 4);
    record[f.Offset] = b->FirstBlock != 0 ? 1 : 0;
    ReleaseBlob(b);
}

int32_t TDataCursor::GetBlob(int32_t position, const uint8_t* record, int32_t offset, void* dest,
                             int32_t count) const {
    const TFieldDescriptor& f = BlobField(position);
    const TBlobBuffer* b = BlobOfField(f, record);
    if (b == nullptr) {
        Raise(TARN_INVALIDBLOBHANDLE, f.Name);
    }
    if (offset < 0 || count <= 0 || offset >= b->Size()) {
        return 0;
    }
    const int32_t n = std::min(count, b->Size() - offset);
    std::memcpy(dest, b->Value.data() + offset, static_cast<size_t>(n));
    return n;
}

void TDataCursor::PutBlob(int32_t position, uint8_t* record, int32_t offset, const void* source,
                          int32_t count) {
    const TFieldDescriptor& f = BlobField(position);
    TBlobBuffer* b = BlobOfField(f, record);
    if (b == nullptr) {
        Raise(TARN_INVALIDBLOBHANDLE, f.Name);
    }
    // Values opened for reading, alone or with their record, are never changed.
    if (b->OpenMode != 2 || offset < 0 || count < 0) {
        return;
    }
    if (static_cast<int64_t>(offset) + count > INT32_MAX) {
        Raise(TARN_INVALIDBLOBOFFSET, f.Name);
    }
    b->Modified = true;
    if (b->Size() < offset + count) {
        b->SetSize(offset + count);
    }
    if (count > 0) {
        std::memcpy(b->Value.data() + offset, source, static_cast<size_t>(count));
    }
    StoreHandle(f, record, *b);
}

void TDataCursor::TruncateBlob(int32_t position, uint8_t* record, int32_t size) {
    const TFieldDescriptor& f = BlobField(position);
    TBlobBuffer* b = BlobOfField(f, record);
    if (b == nullptr) {
        Raise(TARN_INVALIDBLOBHANDLE, f.Name);
    }
    if (b->OpenMode != 2 || size < 0) {
        return;
    }
    b->Modified = true;
    b->SetSize(size);
    StoreHandle(f, record, *b);
}

int32_t TDataCursor::GetBlobSize(int32_t position, const uint8_t* record) const {
    const TFieldDescriptor& f = BlobField(position);
    const TBlobBuffer* b = BlobOfField(f, record);
    if (b == nullptr) {
        Raise(TARN_INVALIDBLOBHANDLE, f.Name);
    }
    return b->Size();
}

void TDataCursor::FreeAllBlobs(bool all) {
    for (size_t i = FOpenBlobs.size(); i > 0; --i) {
        if (all || FOpenBlobs[i - 1].AutoFree) {
            FOpenBlobs.erase(FOpenBlobs.begin() + static_cast<ptrdiff_t>(i - 1));
        }
    }
}

void TDataCursor::OpenAllBlobs(uint8_t* record) {
    TReadSection read(*this);
    std::vector<int32_t> opened;
    try {
        for (int32_t i = 1; i <= GetFieldCount(); ++i) {
            const TFieldDescriptor& f = FieldDescAt(i);
            // A computed BLOB field has no value of its own to open.
            if (f.DataType == kFieldBlob && !f.IsComputed()) {
                OpenBlobBuffer(f, record, 3, false);
                opened.push_back(i);
            }
        }
    } catch (...) {
        // The caller gets the record back as it was, with no open it does not know about.
        for (auto it = opened.rbegin(); it != opened.rend(); ++it) {
            FreeBlob(*it, record);
        }
        throw;
    }
}

void TDataCursor::FreeUnchangedBlobs(uint8_t* record) {
    for (int32_t i = 1; i <= GetFieldCount(); ++i) {
        const TFieldDescriptor& f = FieldDescAt(i);
        if (f.DataType != kFieldBlob || f.IsComputed() || record[f.Offset] != 1) {
            continue;
        }
        const TBlobBuffer* b = BlobOfField(f, record);
        if (b == nullptr) {
            continue;
        }
        const auto open = std::find_if(FOpenBlobs.begin(), FOpenBlobs.end(),
                                       [&](const TOpenBlob& o) { return o.Buffer.get() == b; });
        if (!b->Modified || open->AutoFree) {
            FreeBlob(i, record);
        }
    }
}

int32_t TDataCursor::FreeBlobBlockCount() {
    TReadSection read(*this);
    TBlobFile* file = FTable->Blob();
    if (file == nullptr || !file->IsOpen()) {
        return 0;
    }
    int32_t count = 0;
    for (int32_t n = file->FirstFreeBlock(); n != 0; ++count) {
        if (n < 0 || n > file->UnitCount() || count > file->UnitCount()) {
            Raise(TARN_MEMOCORRUPT);
        }
        TBuffer* b = nullptr;
        if (!file->GetBuffer(this, 0, b, kReadNoDirection, false, n)) {
            Raise(TARN_MEMOCORRUPT);
        }
        n = static_cast<TBlock*>(b)->GetNextBlock();
        file->ReleaseBuffer(b);
    }
    return count;
}

// --- Write-back --------------------------------------------------------------------------------

void TDataCursor::AdoptForeignBlobs(uint8_t* record, const uint8_t* oldRecord) {
    for (int32_t i = 1; i <= GetFieldCount(); ++i) {
        const TFieldDescriptor& f = FieldDescAt(i);
        if (f.DataType != kFieldBlob || f.IsComputed()) {
            continue;
        }
        const int32_t own = oldRecord != nullptr ? BlobRef(f, oldRecord) : 0;
        const int32_t ref = BlobRef(f, record);
        TBlobBuffer* b = nullptr;
        if (ref > 0 && ref != own) {
            b = OpenBlobBuffer(f, record, 2, true);
        } else if (ref < 0) {
            b = BlobOfField(f, record);
            if (b == nullptr) {
                Raise(TARN_INVALIDBLOBHANDLE, f.Name);
            }
        }
        // A value opened on another record's chain is written as a chain of its own.
        if (b != nullptr && b->FirstBlock != 0 && b->FirstBlock != own) {
            b->FirstBlock = 0;
            b->Modified = true;
        }
    }
}

void TDataCursor::KeepOpenHandles(uint8_t* record, const std::vector<uint8_t>& before) const {
    for (int32_t i = 1; i <= GetFieldCount(); ++i) {
        const TFieldDescriptor& f = FieldDescAt(i);
        if (f.DataType == kFieldBlob && !f.IsComputed() && BlobRef(f, before.data()) < 0) {
            if (const TBlobBuffer* b = BlobOfField(f, before.data())) {
                StoreHandle(f, record, *b);
            }
        }
    }
}

void TDataCursor::FreeBlobChain(int32_t first) {
    TBlobFile* file = FTable->Blob();
    if (first <= 0 || file == nullptr) {
        return;
    }
    // The chain is walked to its end first, so a damaged link frees nothing.
    std::vector<int32_t> chain;
    std::set<int32_t> seen;
    for (int32_t n = first; n != 0;) {
        if (n < 0 || n > file->UnitCount() || !seen.insert(n).second) {
            Raise(TARN_MEMOCORRUPT);
        }
        chain.push_back(n);
        TBuffer* b = nullptr;
        if (!file->GetBuffer(this, 0, b, kReadNoDirection, false, n)) {
            Raise(TARN_MEMOCORRUPT);
        }
        n = static_cast<TBlock*>(b)->GetNextBlock();
        file->ReleaseBuffer(b);
    }
    for (size_t i = 0; i < chain.size(); ++i) {
        TBuffer* b = nullptr;
        if (!file->GetBuffer(this, 0, b, kReadNoDirection, false, chain[i])) {
            Raise(TARN_MEMOCORRUPT);
        }
        auto* block = static_cast<TBlock*>(b);
        block->SetBlobStamp(0);
        block->SetBlobSize(0);
        block->SetPrevBlock(0);
        block->SetUsedSize(0);
        block->SetNextBlock(i + 1 < chain.size() ? chain[i + 1] : file->FirstFreeBlock());
        block->SetModified(true);
        file->ReleaseBuffer(b);
    }
    file->SetFirstFreeBlock(first);
    file->MarkHeaderChanged();
}

void TDataCursor::FreeBlobTail(int32_t first) {
    TBlobFile* file = FTable->Blob();
    TBuffer* b = nullptr;
    if (!file->GetBuffer(this, 0, b, kReadNoDirection, false, first)) {
        Raise(TARN_MEMOCORRUPT);
    }
    auto* block = static_cast<TBlock*>(b);
    const int32_t capacity = block->Capacity();
    int32_t blocks = std::max<int32_t>(1, (block->GetBlobSize() + capacity - 1) / capacity);
    std::set<int32_t> seen{first};
    while (--blocks > 0 && block->GetNextBlock() != 0) {
        const int32_t next = block->GetNextBlock();
        file->ReleaseBuffer(block);
        if (next < 0 || next > file->UnitCount() || !seen.insert(next).second ||
            !file->GetBuffer(this, 0, b, kReadNoDirection, false, next)) {
            Raise(TARN_MEMOCORRUPT);
        }
        block = static_cast<TBlock*>(b);
    }
    const int32_t tail = block->GetNextBlock();
    block->SetNextBlock(0);
    file->ReleaseBuffer(block);
    FreeBlobChain(tail);
}

bool TDataCursor::WriteRecordBlobs(uint8_t* record, const uint8_t* oldRecord) {
    bool written = false;
    TBlobFile* file = FTable->Blob();
    for (int32_t i = 1; i <= GetFieldCount(); ++i) {
        const TFieldDescriptor& f = FieldDescAt(i);
        if (f.DataType != kFieldBlob || f.IsComputed()) {
            continue;
        }
        TBlobBuffer* b = BlobOfField(f, record);
        if (BlobRef(f, record) < 0 && b == nullptr) {
            Raise(TARN_INVALIDBLOBHANDLE, f.Name);
        }
        if (b != nullptr && b->Modified) {
            if (file == nullptr || !file->IsOpen()) {
                Raise(TARN_MEMOCORRUPT);
            }
            if (b->Size() == 0) {
                // An emptied value keeps no blocks: the old record's chain goes below.
                b->FirstBlock = 0;
                b->BlobStamp = 0;
                b->Modified = false;
            } else {
                const uint32_t stamp = Data().NextBlobStamp();
                // The file compresses the value in place; the caller keeps reading it plain.
                std::vector<uint8_t> plain(b->Value.begin(), b->Value.begin() + b->Size());
                file->WriteBlob(*b, stamp);
                FreeBlobTail(b->FirstBlock);
                b->Value = std::move(plain);
                b->SetSize(static_cast<int32_t>(b->Value.size()));
                b->Modified = false;
                b->SaveCopy();
            }
            written = true;
        }
        // The stored record references the first block; a buffer still open keeps its handle
        // in the caller's record.
        if (b != nullptr) {
            SetBlobRef(f, record, b->FirstBlock);
            std::memcpy(record + f.Offset + 5, &b->BlobStamp, 4);
            record[f.Offset] = b->FirstBlock != 0 ? 1 : 0;
        }
        if (oldRecord != nullptr) {
            const int32_t old = BlobRef(f, oldRecord);
            if (old > 0 && old != BlobRef(f, record)) {
                FreeBlobChain(old);
                written = true;
            }
        }
    }
    return written;
}

std::string TDataCursor::BlobText(const TFieldDescriptor& f, const uint8_t* record) {
    if (const TBlobBuffer* b = BlobOfField(f, record)) {
        return {b->Value.begin(), b->Value.begin() + b->Size()};
    }
    TBlobBuffer stored(this);
    stored.Field = f;
    stored.FirstBlock = BlobRef(f, record);
    stored.BlobStamp = BlobStampOf(f, record);
    int32_t link = 0;
    std::memcpy(&link, record + 1, 4);
    ReadStoredBlob(stored, link);
    return {stored.Value.begin(), stored.Value.begin() + stored.Size()};
}

}  // namespace tarn
