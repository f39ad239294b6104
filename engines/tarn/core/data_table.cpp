#include "engines/tarn/core/data_table.h"

#include <cstring>

#include "engines/tarn/core/blob_file.h"
#include "engines/tarn/core/buffered_file.h"
#include "engines/tarn/core/data_file.h"
#include "engines/tarn/core/index_file.h"
#include "engines/tarn/core/support_paths.h"
#include "engines/tarn/core/tarn_engine_error.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/tarn_crypto.h"

namespace tarn {

// A password of the session: its text, its digest (the cipher key) and its cipher context.
struct TDataTable::TPassword {
    std::string Text;
    TDigest Digest{};
    std::unique_ptr<TCryptoContext> Cipher;
};

TDataTable::TDataTable(std::string tableName, std::string databaseName)
    : FTableName(std::move(tableName)), FDatabaseName(std::move(databaseName)) {}

TDataTable::~TDataTable() {
    try {
        Close();
    } catch (...) {
    }
}

void TDataTable::Open(const std::string& path, bool exclusive, bool readOnly, bool inMemory,
                      bool verify) {
    if (FOpened) return;
    const TDataEngineSettings& settings = Engine().Settings();
    auto prepare = [&](TBufferedFile& f, const std::string& ext) {
        f.SetFileName(MakeTableFileName(path + FTableName, ext, ext));
        f.SetExclusive(exclusive);
        f.SetReadOnly(readOnly);
        f.SetInMemory(inMemory);
    };
    FOpened = true;
    FIndexRecreated = false;
    try {
        FOwnedData = std::make_unique<TDataFile>(this);
        FOwnedIndex = std::make_unique<TIndexFile>(this);
        prepare(*FOwnedData, settings.TableDataExtension);
        prepare(*FOwnedIndex, settings.TableIndexExtension);
        SetFiles(FOwnedData.get(), FOwnedIndex.get(), nullptr);
        FOwnedData->Open();
        FOwnedIndex->SetPageSize(FOwnedData->IndexPageSize());
        try {
            FOwnedIndex->Open();
        } catch (const ETarnEngineError& e) {
            if (e.ErrorCode() != TARN_OSENOENT && e.ErrorCode() != TARN_READERR &&
                e.ErrorCode() != TARN_HEADERCORRUPT) {
                throw;
            }
            // A missing or unreadable index is replaced by an empty one; the cursor rebuilds it.
            FIndexRecreated = true;
            FOwnedIndex->Close();
            FOwnedIndex->CreateFile();
            FOwnedIndex->SetDescriptor(0, TIndexDescriptor::DefaultPrimary());
            FOwnedIndex->SetDescriptor(kTextIndexSlot, TIndexDescriptor::TextIndex());
            FOwnedIndex->WriteHeader(true);
            FOwnedIndex->WriteDescriptors(true);
            FOwnedIndex->Close();
            FOwnedIndex->Open();
        }
        if (FOwnedData->BlobFieldCount() > 0) {
            FOwnedBlob = std::make_unique<TBlobFile>(this);
            prepare(*FOwnedBlob, settings.TableBlobExtension);
            FOwnedBlob->SetBlockSize(FOwnedData->BlobBlockSize());
            FBlobFile = FOwnedBlob.get();
            FOwnedBlob->Open();
        }
        for (TBufferedFile* f : {static_cast<TBufferedFile*>(FOwnedData.get()),
                                 static_cast<TBufferedFile*>(FOwnedIndex.get()),
                                 static_cast<TBufferedFile*>(FOwnedBlob.get())}) {
            if (f == nullptr) continue;
            if (f->ReadOnly()) FReadOnly = true;
            if (f->ReadOnly() && !readOnly) FMediaReadOnly = true;
        }
        if (verify) {
            FOwnedData->VerifyHeader();
            if (!FIndexRecreated) FOwnedIndex->VerifyHeader();
            if (FOwnedBlob) FOwnedBlob->VerifyHeader();
        }
    } catch (...) {
        Close();
        throw;
    }
}

void TDataTable::Close() {
    if (!FOpened) return;
    if (FOwnedBlob) FOwnedBlob->Close();
    if (FOwnedIndex) FOwnedIndex->Close();
    if (FOwnedData) FOwnedData->Close();
    SetFiles(nullptr, nullptr, nullptr);
    FOwnedBlob.reset();
    FOwnedIndex.reset();
    FOwnedData.reset();
    FOpened = false;
    FIndexRecreated = false;
    FWritten = false;
}

std::unique_ptr<TDataTable::TPassword> TDataTable::MakePassword(const std::string& text) const {
    auto p = std::make_unique<TPassword>();
    p->Text = text;
    p->Digest = Md5OfString(text);
    p->Cipher = Engine().DoCryptoInit(p->Digest.data(), p->Digest.size());
    return p;
}

void TDataTable::AddPassword(const std::string& text) {
    for (const auto& p : FSessionPasswords) {
        if (p->Text == text) return;
    }
    FSessionPasswords.push_back(MakePassword(text));
}

bool TDataTable::Matches(const TPassword& p, const uint8_t* checkValue) const {
    uint8_t plain[16];
    std::memcpy(plain, checkValue, 16);
    // Each buffer is its own CBC run from the IV: the context is ready again afterwards.
    Engine().DecryptBuffer(*p.Cipher, plain, 16);
    return std::memcmp(plain, p.Digest.data(), 16) == 0;
}

void TDataTable::FindPassword(const uint8_t* checkValue) {
    for (;;) {
        for (const auto& p : FSessionPasswords) {
            if (Matches(*p, checkValue)) {
                FPassword = MakePassword(p->Text);
                return;
            }
        }
        std::string offered;
        if (!OnPassword || !OnPassword(offered)) {
            RaiseError(TARN_NOTSUFFTABLERIGHTS,
                       {.Database = FDatabaseName, .Table = GetName()});
        }
        AddPassword(offered);
    }
}

void TDataTable::GetPasswordDigest(const std::string& text, uint8_t* checkValue) {
    AddPassword(text);
    FPassword = MakePassword(text);
    std::memcpy(checkValue, FPassword->Digest.data(), 16);
    Engine().EncryptBuffer(*FPassword->Cipher, checkValue, 16);
}

void TDataTable::EncryptBuffer(uint8_t* buffer, size_t length) {
    if (FPassword != nullptr) Engine().EncryptBuffer(*FPassword->Cipher, buffer, length);
}

void TDataTable::DecryptBuffer(uint8_t* buffer, size_t length) {
    if (FPassword != nullptr) Engine().DecryptBuffer(*FPassword->Cipher, buffer, length);
}

void TDataTable::SetFiles(TBufferedFile* data, TBufferedFile* index, TBufferedFile* blob) {
    FDataFile = data;
    FIndexFile = index;
    FBlobFile = blob;
}

bool TDataTable::CheckChanged() {
    if (FDataFile == nullptr || !FDataFile->IsOpen()) return false;
    if (!FDataFile->HeaderChanged()) return false;
    FDataFile->FreeAll();
    if (FIndexFile != nullptr && FIndexFile->IsOpen()) {
        FIndexFile->ReadHeader();
        FIndexFile->FreeAll();
    }
    if (FBlobFile != nullptr && FBlobFile->IsOpen()) {
        FBlobFile->ReadHeader();
        FBlobFile->FreeAll();
    }
    return true;
}

bool TDataTable::LockRead() { return CheckChanged(); }

}  // namespace tarn
