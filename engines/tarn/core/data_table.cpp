#include "engines/tarn/core/data_table.h"

#include <cstring>

#include "engines/tarn/core/buffered_file.h"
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

TDataTable::~TDataTable() = default;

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
