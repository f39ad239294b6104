#include "engines/wrendb/storage/wdb_index_navigator.h"

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/storage/tests/wdb_storage_test_support.h"

namespace wrendb {
namespace {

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
        Indexes = std::make_unique<TWDBIndexManager>(*Manager);
        Indexes->Open();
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
    std::vector<std::tuple<int32_t, int32_t, int32_t>> Walk(TWDBIndexNavigator& nav,
                                                           bool forward) {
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
    std::unique_ptr<TWDBIndexManager> Indexes;
};

int32_t CodeOf(const std::function<void()>& action, std::u16string* message = nullptr) {
    try {
        action();
    } catch (const EWDBException& e) {
        if (message != nullptr) {
            *message = e.Message();
        }
        return e.ErrorCode();
    }
    return 0;
}

TEST_F(IndexTest, RandomInsertsAndDeletesMatchAModel) {
    TWDBBaseTable& table = MakeTable(256);
    Open(table);
    std::vector<std::unique_ptr<TWDBIndexNavigator>> navs;
    for (int32_t i = 0; i < 3; ++i) {
        navs.push_back(std::make_unique<TWDBIndexNavigator>(*Indexes, i));
    }
    // Model: row id -> key; the primary key holds the key itself (unique), the others K mod 5.
    std::map<int32_t, int32_t> rows;
    std::set<int32_t> usedKeys;
    std::mt19937 random(21);
    int32_t nextRowID = 0;
    auto small = [](int32_t key) { return key % 5; };
    for (int32_t op = 1; op <= 100000; ++op) {
        const bool insert = rows.empty() || random() % 100 < 55;
        if (insert) {
            int32_t key = 0;
            do {
                key = static_cast<int32_t>(random() % 1000000);
            } while (usedKeys.count(key) != 0);
            const int32_t id = ++nextRowID;
            rows[id] = key;
            usedKeys.insert(key);
            navs[0]->InsertKey(*Key(0, key, 0), id);
            navs[1]->InsertKey(*Key(1, small(key), id), id);
            navs[2]->InsertKey(*Key(2, small(key), id), id);
        } else {
            auto it = rows.begin();
            std::advance(it, static_cast<long>(random() % rows.size()));
            const int32_t id = it->first;
            const int32_t key = it->second;
            navs[0]->DeleteKey(*Key(0, key, 0));
            navs[1]->DeleteKey(*Key(1, small(key), id));
            navs[2]->DeleteKey(*Key(2, small(key), id));
            usedKeys.erase(key);
            rows.erase(it);
        }
        if (op % 20000 != 0) {
            continue;
        }
        SCOPED_TRACE(op);
        std::vector<std::tuple<int32_t, int32_t, int32_t>> pk;
        std::vector<std::tuple<int32_t, int32_t, int32_t>> normal;
        std::vector<std::tuple<int32_t, int32_t, int32_t>> descending;
        for (const auto& [id, key] : rows) {
            pk.emplace_back(key, 0, id);
            normal.emplace_back(small(key), id, id);
            descending.emplace_back(-small(key), id, id);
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
        for (int32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(navs[static_cast<size_t>(i)]->GetRowCount(),
                      static_cast<int32_t>(rows.size()));
        }
        Indexes->WriteHeader(false);
    }
}

TEST_F(IndexTest, ErrorsOfMissingAndDuplicateKeys) {
    TWDBBaseTable& table = MakeTable(256);
    Open(table);
    TWDBIndexNavigator pk(*Indexes, 0);
    TWDBIndexNavigator normal(*Indexes, 1);
    pk.InsertKey(*Key(0, 5, 0), 1);
    std::u16string message;
    EXPECT_EQ(CodeOf([&] { pk.InsertKey(*Key(0, 5, 0), 2); }, &message), 601);
    EXPECT_NE(message.find(u"The index PK contains duplicate keys"), std::u16string::npos);
    normal.InsertKey(*Key(1, 5, 1), 1);
    EXPECT_EQ(CodeOf([&] { normal.DeleteKey(*Key(1, 5, 2)); }, &message), 601);
    EXPECT_NE(message.find(u"The index ByK is missing a required key"), std::u16string::npos);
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
