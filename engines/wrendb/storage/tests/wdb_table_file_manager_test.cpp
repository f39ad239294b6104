#include "engines/wrendb/storage/wdb_table_file_manager.h"

#include <gtest/gtest.h>

#include "engines/wrendb/foundation/wdb_file_stream.h"
#include "engines/wrendb/storage/tests/wdb_storage_test_support.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"

namespace wrendb {
namespace {

using testing::ErrorOf;
using testing::StorageFixture;

void PutInt(std::vector<uint8_t>& bytes, size_t at, int32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
    }
}

class TableFileManagerTest : public ::testing::Test, public StorageFixture {};

// The 54-byte common header and the 3-column row file's additions, plain and enciphered.
TEST_F(TableFileManagerTest, NewRowFileHoldsOnlyItsHeader) {
    for (bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted);
        TWDBStorageTable table = testing::IntegerTable(encrypted ? u"Enc" : u"Plain", 3);
        table.Encrypted = encrypted;
        auto manager = Table(table);
        manager->Open();
        TWDBRowsetManager& rows = *manager->GetRowsetManager();
        EXPECT_EQ(rows.GetHeaderSize(), 88);
        const std::string name = encrypted ? "Enc.WDBTbl" : "Plain.WDBTbl";
        std::vector<uint8_t> bytes = Bytes(name);
        ASSERT_EQ(bytes.size(), 88u);
        if (encrypted) {
            TWDBMemoryStream plain(kStreamCharSetRaw);
            plain.Write(bytes.data(), 88);
            plain.SetEncryptionKey(Engine->Settings().EncryptionPasswordDigest());
            plain.SetPosition(0);
            plain.Decrypt(88);
            EXPECT_NE(std::vector<uint8_t>(plain.Bytes().begin(), plain.Bytes().end()), bytes);
            bytes.assign(plain.Bytes().begin(), plain.Bytes().end());
        }
        std::vector<uint8_t> expected(88, 0);
        PutInt(expected, 0, 0x12345678);
        const auto& signature = Engine->Settings().SignatureDigest().Data();
        std::copy(signature.begin(), signature.end(), expected.begin() + 4);
        PutInt(expected, 20, 1);                    // Unicode
        expected[24] = encrypted ? 1 : 0;
        const auto& password = Engine->Settings().EncryptionPasswordDigest().Data();
        std::copy(password.begin(), password.end(), expected.begin() + 25);
        PutInt(expected, 41, 1);                    // one header write so far
        PutInt(expected, 45, 0);                    // no free buffer
        PutInt(expected, 49, 1);                    // next buffer
        expected[53] = 0;                           // not interrupted
        // RowCount, LastRowID, LastVersion, the byte: 0; LastUpdated: the write's time.
        for (size_t i = 67; i < 75; ++i) {
            expected[i] = bytes[i];
        }
        EXPECT_NE(std::vector<uint8_t>(bytes.begin() + 67, bytes.begin() + 75),
                  std::vector<uint8_t>(8, 0));
        // LastIdentityValues: the seeds (0).
        EXPECT_EQ(bytes, expected);
        manager->Close();
    }
}

TEST_F(TableFileManagerTest, FileGrowsWithBufferOneAndEmptyFileCutsItBack) {
    auto manager = Table(testing::IntegerTable(u"Grow", 3));
    manager->Open();
    TWDBRowsetManager& rows = *manager->GetRowsetManager();
    ASSERT_EQ(Bytes("Grow.WDBTbl").size(), 88u);
    TWDBRowsetRow* row = rows.AllocateRow();
    EXPECT_EQ(row->Number(), 1);
    rows.ReleaseRow(*row);
    manager->Commit(false);
    EXPECT_EQ(Bytes("Grow.WDBTbl").size(), 16384u + 32u);
    rows.EmptyFile();
    manager->Commit(false);
    EXPECT_EQ(Bytes("Grow.WDBTbl").size(), 16384u);
    EXPECT_EQ(rows.GetBufferCount(), 0);
}

TEST_F(TableFileManagerTest, BufferZeroIsRefused) {
    auto manager = Table(testing::IntegerTable(u"Zero", 2));
    manager->Open();
    const auto error = ErrorOf([&] { manager->GetRowsetManager()->GetRow(0, false, 1, 0); });
    EXPECT_EQ(error.Code, 601);
    EXPECT_EQ(error.Text,
              "The table Zero is corrupt (Invalid row number specified for retrieval from cache)");
}

}  // namespace
}  // namespace wrendb
