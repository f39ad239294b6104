#include "engines/wrendb/catalog/wdb_index.h"

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/storage/tests/wdb_storage_test_support.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"
#include "engines/wrendb/storage/wdb_index_navigator.h"

namespace wrendb {
namespace {

using testing::ErrorOf;
using testing::StorageFixture;

class IndexTest : public ::testing::Test, public StorageFixture {
protected:
    TWDBIndex& AddIndex(TWDBBaseTable& table, std::u16string_view name, int32_t type,
                        std::u16string_view column, bool descending = false) {
        std::unique_ptr<TWDBConfigObject> item = table.Indexes().NewItem();
        auto& index = static_cast<TWDBIndex&>(*item);
        index.SetName(name);
        index.SetType(type);
        index.Columns().AddColumn(*table.Columns().FindColumn(column), descending);
        auto& added = static_cast<TWDBIndex&>(table.Indexes().Add(std::move(item)));
        added.Validate();
        return added;
    }

    // Table T (__RowID, K INTEGER) with a primary key, a normal and a descending index on K,
    // in pages of pageSize bytes.
    TWDBBaseTable& MakeTable(int32_t pageSize) {
        auto owned = Catalog.NewTable(u"T");
        owned->AddRowIDColumn();
        owned->AddColumn(u"K", TWDBDataType::Integer);
        TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
        table.SetIndexPageSize(pageSize);
        AddIndex(table, u"PK", kIndexPrimaryKey, u"K");
        AddIndex(table, u"ByK", kIndexNormal, u"K");
        AddIndex(table, u"ByKDesc", kIndexNormal, u"K", true);
        return table;
    }

    void Open(TWDBBaseTable& table) {
        Manager = std::make_unique<TWDBTableManager>(*Engine, &Session, Engine->FileManager(),
                                                     Database, table);
        Manager->Open();
        Indexes = Manager->GetIndexManager();
    }

    std::unique_ptr<TWDBContainedIndexKeyValues> Key(int32_t indexNo, int32_t value,
                                                     int32_t rowID) {
        Indexes->SetCurrentIndex(indexNo);
        auto key = std::make_unique<TWDBContainedIndexKeyValues>(1, Indexes->GetIndex());
        key->Item(0)->SetAsInteger(value);
        key->SetKeyRowID(rowID);
        return key;
    }

    // (key, KeyRowID, row number) of every position, walking forward or backward.
    std::vector<std::tuple<int32_t, int32_t, int32_t>> Walk(TWDBIndexNavigator& nav, bool forward) {
        std::vector<std::tuple<int32_t, int32_t, int32_t>> result;
        bool restart = false;
        bool ok = forward ? nav.FirstRow(restart) : nav.LastRow(restart);
        while (ok) {
            result.emplace_back(nav.Key().Item(0)->GetAsInteger(), nav.Key().GetKeyRowID(),
                                nav.GetCurrentRow());
            ok = forward ? nav.NextRow(restart) : nav.PriorRow(restart);
        }
        EXPECT_FALSE(restart);
        if (!forward) {
            std::reverse(result.begin(), result.end());
        }
        return result;
    }

    testing::TestCatalog Catalog;
    std::unique_ptr<TWDBTableManager> Manager;
    TWDBIndexManager* Indexes = nullptr;
};

// Rows of a table with every kind of index, written with their keys, against a model.
class IndexModelTest : public IndexTest {
protected:
    struct TRow {
        int32_t Number = 0;
        int32_t Key = 0;
        std::vector<std::u16string> Words;
    };

    // T (__RowID, K INTEGER, S INTEGER, W VARCHAR(40)): PK on K, normal on S, descending on S,
    // text on W.
    TWDBBaseTable& MakeRowTable(int32_t pageSize) {
        auto owned = Catalog.NewTable(u"T");
        owned->AddRowIDColumn();
        owned->AddColumn(u"K", TWDBDataType::Integer);
        owned->AddColumn(u"S", TWDBDataType::Integer);
        owned->AddColumn(u"W", TWDBDataType::Char, 40);
        TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
        table.SetIndexPageSize(pageSize);
        AddIndex(table, u"PK", kIndexPrimaryKey, u"K");
        AddIndex(table, u"ByS", kIndexNormal, u"S");
        AddIndex(table, u"BySDesc", kIndexNormal, u"S", true);
        AddIndex(table, u"Words", kIndexText, u"W");
        return table;
    }

    void OpenRows(TWDBBaseTable& table) {
        Open(table);
        Rows = Manager->GetRowsetManager();
        RowNavigator = std::make_unique<TWDBRowsetNavigator>(*Rows);
        Buffer = Rows->CreateRowBuffer();
        Values = std::make_unique<TWDBRowsetRowValues>(*Manager, true);
        Values->SetRow(Buffer.get());
    }

    void Fill(int32_t id, const TRow& row) {
        Values->SetAllNull();
        Values->RowValue(0).SetAsInteger(id);
        Values->RowValue(1).SetAsInteger(row.Key);
        Values->RowValue(2).SetAsInteger(row.Key % 5);
        std::u16string text;
        for (const auto& word : row.Words) {
            text += (text.empty() ? u"" : u" ") + word;
        }
        Values->RowValue(3).SetAsString(text);
    }

    int32_t Insert(int32_t key, std::vector<std::u16string> words) {
        const int32_t id = Rows->NextRowID();
        TRow row{0, key, std::move(words)};
        Fill(id, row);
        int32_t counter = 0;
        RowNavigator->InsertRow(Rows->NextVersion(), *Values, row.Number, counter);
        Manager->InsertRowKeys(*Values, row.Number);
        Model[id] = row;
        return id;
    }

    void Delete(int32_t id) {
        const TRow row = Model.at(id);
        Fill(id, row);
        Manager->DeleteRowKeys(*Values);
        int32_t counter = 0;
        RowNavigator->DeleteRow(nullptr, row.Number, counter);
        Model.erase(id);
    }

    void Flush() {
        for (TWDBTableFileManager* file : Manager->FileManagers()) {
            file->WriteHeader(false);
        }
    }

    // Verification of the index file: whether it found anything (the findings are logged).
    bool VerifyFindsErrors(bool repair) {
        Flush();
        bool errors = false;
        Indexes->Verify(errors, repair);
        return errors;
    }

    std::map<int32_t, TRow> Model;
    TWDBRowsetManager* Rows = nullptr;
    std::unique_ptr<TWDBRowsetNavigator> RowNavigator;
    std::unique_ptr<TWDBRowsetRow> Buffer;
    std::unique_ptr<TWDBRowsetRowValues> Values;
};

using TEntry = std::tuple<int32_t, int32_t, int32_t>;

// (text, KeyRowID, row number) of every position of a text index, forward.
std::vector<std::tuple<std::u16string, int32_t, int32_t>> WalkWords(TWDBIndexNavigator& nav) {
    std::vector<std::tuple<std::u16string, int32_t, int32_t>> result;
    bool restart = false;
    for (bool ok = nav.FirstRow(restart); ok; ok = nav.NextRow(restart)) {
        result.emplace_back(nav.Key().Item(0)->GetAsString(), nav.Key().GetKeyRowID(),
                            nav.GetCurrentRow());
    }
    return result;
}

TEST_F(IndexModelTest, RandomInsertsAndDeletesMatchAModel) {
    TWDBBaseTable& table = MakeRowTable(512);
    OpenRows(table);
    std::vector<std::unique_ptr<TWDBIndexNavigator>> navs;
    for (int32_t i = 0; i < 4; ++i) {
        navs.push_back(std::make_unique<TWDBIndexNavigator>(*Indexes, i));
    }
    const std::u16string vocabulary[] = {u"alpha", u"beta", u"gamma", u"delta", u"omega"};
    std::set<int32_t> usedKeys;
    std::mt19937 random(21);
    const int32_t operations = 100000;
    for (int32_t op = 1; op <= operations; ++op) {
        if (Model.empty() || random() % 100 < 55) {
            int32_t key = 0;
            do {
                key = static_cast<int32_t>(random() % 1000000);
            } while (usedKeys.count(key) != 0);
            usedKeys.insert(key);
            std::vector<std::u16string> words;
            for (uint32_t w = random() % 3; w > 0; --w) {
                words.push_back(vocabulary[random() % 5]);  // repeats are one word of the row
            }
            Insert(key, words);
        } else {
            auto it = Model.begin();
            std::advance(it, static_cast<long>(random() % Model.size()));
            usedKeys.erase(it->second.Key);
            Delete(it->first);
        }
        if (op % 10000 != 0) {
            continue;
        }
        SCOPED_TRACE(op);
        std::vector<TEntry> pk;
        std::vector<TEntry> normal;
        std::vector<TEntry> descending;
        std::set<std::tuple<std::u16string, int32_t, int32_t>> words;
        for (const auto& [id, row] : Model) {
            pk.emplace_back(row.Key, 0, row.Number);
            normal.emplace_back(row.Key % 5, id, row.Number);
            descending.emplace_back(-(row.Key % 5), id, row.Number);
            for (const auto& word : row.Words) {
                words.emplace(word, id, row.Number);
            }
        }
        std::sort(pk.begin(), pk.end());
        std::sort(normal.begin(), normal.end());
        std::sort(descending.begin(), descending.end());
        for (auto& entry : descending) {
            std::get<0>(entry) = -std::get<0>(entry);
        }
        EXPECT_EQ(Walk(*navs[0], true), pk);
        EXPECT_EQ(Walk(*navs[0], false), pk);
        EXPECT_EQ(Walk(*navs[1], true), normal);
        EXPECT_EQ(Walk(*navs[1], false), normal);
        EXPECT_EQ(Walk(*navs[2], true), descending);
        EXPECT_EQ(Walk(*navs[2], false), descending);
        const auto walked = WalkWords(*navs[3]);
        EXPECT_EQ(std::set(walked.begin(), walked.end()), words);
        EXPECT_EQ(walked.size(), words.size());
        EXPECT_FALSE(words.empty());
        for (int32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(navs[static_cast<size_t>(i)]->GetRowCount(),
                      static_cast<int32_t>(Model.size()));
        }
        EXPECT_EQ(navs[3]->GetRowCount(), static_cast<int32_t>(words.size()));
        EXPECT_FALSE(VerifyFindsErrors(false));
        EXPECT_TRUE(Session.Logged.empty()) << (Session.Logged.empty() ? "" : Session.Logged[0]);
    }
}

TEST_F(IndexTest, ErrorsOfMissingAndDuplicateKeys) {
    TWDBBaseTable& table = MakeTable(256);
    Open(table);
    TWDBIndexNavigator pk(*Indexes, 0);
    TWDBIndexNavigator normal(*Indexes, 1);
    pk.InsertKey(*Key(0, 5, 0), 1);
    auto error = ErrorOf([&] { pk.InsertKey(*Key(0, 5, 0), 2); });
    EXPECT_EQ(error.Code, 601);
    EXPECT_EQ(error.Text, "The table T is corrupt (The index PK contains duplicate keys)");
    normal.InsertKey(*Key(1, 5, 1), 1);
    error = ErrorOf([&] { normal.DeleteKey(*Key(1, 5, 2)); });
    EXPECT_EQ(error.Code, 601);
    EXPECT_EQ(error.Text, "The table T is corrupt (The index ByK is missing a required key)");
    // Deleting the last key frees the root.
    normal.DeleteKey(*Key(1, 5, 1));
    Indexes->SetCurrentIndex(1);
    EXPECT_EQ(Indexes->GetRootPage(), 0);
    EXPECT_EQ(Indexes->GetExternalPages(), 0);
}

TEST_F(IndexTest, SingleValueLeafSplitsInsideTheValue) {
    TWDBBaseTable& table = MakeTable(256);
    Open(table);
    TWDBIndexNavigator normal(*Indexes, 1);
    // One entry of 7 bytes (5 + 2) after the 11-byte header: the 30th duplicate overflows.
    int32_t id = 0;
    for (; id < 30; ++id) {
        normal.InsertKey(*Key(1, 3, id + 1), id + 1);
    }
    Indexes->SetCurrentIndex(1);
    TWDBIndexPage* root = Indexes->GetPage(Indexes->GetRootPage());
    EXPECT_EQ(root->PageType(), kIndexPageRootBranch);
    EXPECT_EQ(root->EntryCount(), 1);
    EXPECT_EQ(root->TotalDups(), 2);
    Indexes->ReleasePage(*root);
    EXPECT_EQ(Indexes->GetExternalPages(), 2);
    EXPECT_EQ(Indexes->GetExternalKeys(), id);
}

}  // namespace
}  // namespace wrendb
