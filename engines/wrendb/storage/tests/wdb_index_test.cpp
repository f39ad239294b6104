#include "engines/wrendb/catalog/wdb_index.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/foundation/wdb_environment.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_param_value.h"
#include "engines/wrendb/storage/tests/wdb_storage_test_support.h"
#include "engines/wrendb/storage/wdb_index_builder.h"
#include "engines/wrendb/storage/wdb_index_navigator.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"

namespace wrendb {
namespace {

using testing::ErrorOf;
using testing::StorageFixture;

class IndexTest : public ::testing::Test, public StorageFixture {
protected:
    // A root leaf of index indexNo holding stored in order, then a NULL key (each key once
    // and no NULL in the primary key, index 0); the index is made current.
    TWDBIndexPage* OneLeafOf(int32_t indexNo, const std::vector<int32_t>& stored) {
        Indexes->SetCurrentIndex(indexNo);
        TWDBIndexPage* page = Indexes->AllocatePage(kIndexPageRootLeaf);
        TWDBIndexLevel level(1, Indexes->GetIndex());
        level.SetPage(page);
        int32_t rowID = 0;
        for (size_t i = 0; i <= stored.size(); ++i) {
            if ((indexNo == 0 && i > 0 && i < stored.size() && stored[i] == stored[i - 1]) ||
                (indexNo == 0 && i == stored.size())) {
                continue;
            }
            auto key = Key(indexNo, i < stored.size() ? stored[i] : 0, ++rowID);
            key->Item(0)->SetNull(i == stored.size());
            page->InsertEntry(*key, rowID, level.Key());
        }
        level.SetPage(nullptr);
        return page;
    }

    TWDBIndex& AddIndex(TWDBBaseTable& table, std::u16string_view name, int32_t type,
                        std::u16string_view column, bool descending = false) {
        std::unique_ptr<TWDBConfigObject> item = table.Indexes().NewItem();
        auto& index = static_cast<TWDBIndex&>(*item);
        index.SetName(name);
        index.SetType(type);
        if (type == kIndexText) {
            index.SetIndexedWordLength(8);  // words of 8 characters fit small pages
        }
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

    // A table of MakeRowTable(256) holding keys 1..count, committed.
    TWDBBaseTable& CommittedRows(int32_t count) {
        TWDBBaseTable& table = MakeRowTable(256);
        OpenRows(table);
        for (int32_t k = 1; k <= count; ++k) {
            Insert(k, {});
        }
        Manager->Commit(false);
        return table;
    }

    // Another process opens the table, inserts key 0 for row rowNumber into the primary key
    // and commits.
    void CommitKeyZeroInAnotherProcess(TWDBBaseTable& table, int32_t rowNumber) {
        const pid_t child = fork();
        if (child == 0) {
            auto engine = TWDBEngineManager::New<TWDBEngineManager>();
            TWDBTableManager other(*engine, nullptr, engine->FileManager(), Database, table);
            other.Open();
            TWDBIndexNavigator writer(*other.GetIndexManager(), 0);
            other.GetIndexManager()->SetCurrentIndex(0);
            auto key = std::make_unique<TWDBContainedIndexKeyValues>(1, table.Indexes().Items(0));
            key->Item(0)->SetAsInteger(0);
            writer.InsertKey(*key, rowNumber);
            other.Commit(false);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // Verification of the index file: whether it found anything (the findings are logged).
    bool VerifyFindsErrors(bool repair) {
        Flush();
        bool errors = false;
        Indexes->Verify(errors, repair);
        return errors;
    }

    // Every walk of the four indexes of MakeRowTable, both ways, against the model, and the
    // file verified; the number of words held.
    size_t ExpectWalksMatchModel(std::vector<std::unique_ptr<TWDBIndexNavigator>>& navs);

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

size_t IndexModelTest::ExpectWalksMatchModel(
    std::vector<std::unique_ptr<TWDBIndexNavigator>>& navs) {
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
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(navs[static_cast<size_t>(i)]->GetRowCount(), static_cast<int32_t>(Model.size()));
    }
    EXPECT_EQ(navs[3]->GetRowCount(), static_cast<int32_t>(words.size()));
    EXPECT_FALSE(VerifyFindsErrors(false));
    EXPECT_TRUE(Session.Logged.empty()) << (Session.Logged.empty() ? "" : Session.Logged[0]);
    return words.size();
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
        const size_t words = ExpectWalksMatchModel(navs);
        EXPECT_NE(words, 0U);
    }
}

// The row writers keep each index's key from row to row, refilled from the row written: rows
// written and deleted through row objects made afresh for each row (the last one's gone)
// still put and take each index's own keys.
TEST_F(IndexModelTest, KeysOfRowObjectsMadeAfreshPerRowMatchAModel) {
    TWDBBaseTable& table = MakeRowTable(512);
    OpenRows(table);
    std::vector<std::unique_ptr<TWDBIndexNavigator>> navs;
    for (int32_t i = 0; i < 4; ++i) {
        navs.push_back(std::make_unique<TWDBIndexNavigator>(*Indexes, i));
    }
    const std::u16string vocabulary[] = {u"alpha", u"beta", u"gamma"};
    auto fresh = [&] {
        Values = std::make_unique<TWDBRowsetRowValues>(*Manager, true);
        Values->SetRow(Buffer.get());
    };
    for (int32_t k = 1; k <= 400; ++k) {
        fresh();
        Insert(k * 7 % 401, {vocabulary[k % 3]});
        if (k % 3 == 0) {
            fresh();
            Delete(Model.begin()->first);
        }
    }
    ExpectWalksMatchModel(navs);
}

// Deletes in the order of an index (as a bulk DELETE walking its rows) take their entries from
// the leaf of the last delete while inserts between them add to that leaf or split it and
// deletes merge leaves: every walk stays the model's and the file verifies.
TEST_F(IndexModelTest, DeletesInTheOrderOfAnIndexMatchAModel) {
    TWDBBaseTable& table = MakeRowTable(1024);
    OpenRows(table);
    std::vector<std::unique_ptr<TWDBIndexNavigator>> navs;
    for (int32_t i = 0; i < 4; ++i) {
        navs.push_back(std::make_unique<TWDBIndexNavigator>(*Indexes, i));
    }
    for (int32_t k = 1; k <= 2000; ++k) {
        Insert(k * 10 + k % 3, {});
    }
    // In the primary key's order: every row of the first half (each delete meets its leaf's
    // first entry), two of three of the rest, a key inserted beside the last deleted one after
    // every 37 deletes.
    std::vector<std::pair<int32_t, int32_t>> byKey;  // (K, id)
    for (const auto& [id, row] : Model) {
        byKey.emplace_back(row.Key, id);
    }
    std::sort(byKey.begin(), byKey.end());
    for (size_t i = 0; i < byKey.size(); ++i) {
        if (i % 3 == 2 && i >= byKey.size() / 2) {
            continue;
        }
        Delete(byKey[i].second);
        if (i % 37 == 36) {
            Insert(byKey[i].first + 5, {});
        }
    }
    {
        SCOPED_TRACE("primary key order");
        ExpectWalksMatchModel(navs);
    }
    // What is left, in the normal index's order (key, then row id): its duplicates, one leaf
    // after the other.
    std::vector<std::pair<int32_t, int32_t>> byS;  // (S, id)
    for (const auto& [id, row] : Model) {
        byS.emplace_back(row.Key % 5, id);
    }
    std::sort(byS.begin(), byS.end());
    for (size_t i = 0; i < byS.size(); ++i) {
        Delete(byS[i].second);
        if (i % 53 == 52) {
            Insert(100003 + static_cast<int32_t>(i) * 5, {});
        }
    }
    SCOPED_TRACE("normal index order");
    ExpectWalksMatchModel(navs);
}

// Keys deleted together (a bulk DELETE's primary keys): whole leaves emptied and freed with
// their branch entries, leaves thinned until they merge into their prior leaf, the first and
// last keys of the index, keys out of order, and at last every key (the root freed). The
// other indexes lose the same rows' keys one by one. Every walk stays the model's and the
// file verifies; a missing key or one given twice raises 601.
TEST_F(IndexModelTest, KeysDeletedTogetherLeaveTheEntriesOfDeletesOneByOne) {
    TWDBBaseTable& table = MakeRowTable(256);
    OpenRows(table);
    std::vector<std::unique_ptr<TWDBIndexNavigator>> navs;
    for (int32_t i = 0; i < 4; ++i) {
        navs.push_back(std::make_unique<TWDBIndexNavigator>(*Indexes, i));
    }
    for (int32_t k = 1; k <= 3000; ++k) {
        Insert(k * 10 + k % 3, {});
    }
    // The rows of the model in primary key order.
    const auto byKey = [&] {
        std::vector<std::pair<int32_t, int32_t>> keys;  // (K, id)
        for (const auto& [id, row] : Model) {
            keys.emplace_back(row.Key, id);
        }
        std::sort(keys.begin(), keys.end());
        return keys;
    };
    // Deletes the rows of ids: their primary keys through DeleteKeys in the order given, the
    // other indexes' keys one by one.
    const auto deleteTogether = [&](const std::vector<int32_t>& ids) {
        std::vector<std::unique_ptr<TWDBContainedIndexKeyValues>> keys;
        for (const int32_t id : ids) {
            const TRow row = Model.at(id);
            keys.push_back(Key(0, row.Key, 0));
            navs[1]->DeleteKey(*Key(1, row.Key % 5, id));
            navs[2]->DeleteKey(*Key(2, row.Key % 5, id));
        }
        navs[0]->DeleteKeys(static_cast<int32_t>(keys.size()),
                            [&](int32_t i) -> const TWDBKeyValues& {
                                return *keys[static_cast<size_t>(i)];
                            });
        for (const int32_t id : ids) {
            int32_t counter = 0;
            RowNavigator->DeleteRow(nullptr, Model.at(id).Number, counter);
            Model.erase(id);
        }
    };
    const auto ids = [&](size_t from, size_t to, size_t step) {
        const auto keys = byKey();
        std::vector<int32_t> result;
        for (size_t i = from; i < std::min(to, keys.size()); i += step) {
            result.push_back(keys[i].second);
        }
        return result;
    };
    {
        SCOPED_TRACE("a run over many leaves");
        deleteTogether(ids(200, 1400, 1));
        ExpectWalksMatchModel(navs);
    }
    {
        SCOPED_TRACE("leaves thinned to merging, and the index's ends");
        std::vector<int32_t> thinned = ids(0, 1, 1);
        for (const int32_t id : ids(300, 1200, 2)) {
            thinned.push_back(id);
        }
        thinned.push_back(byKey().back().second);
        deleteTogether(thinned);
        ExpectWalksMatchModel(navs);
    }
    {
        SCOPED_TRACE("out of order");
        std::vector<int32_t> shuffled = ids(0, 2000, 3);
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
        deleteTogether(shuffled);
        ExpectWalksMatchModel(navs);
    }
    const int32_t kept = byKey().front().first;
    auto error = ErrorOf([&] {
        auto absent = Key(0, kept + 1, 0);
        navs[0]->DeleteKeys(1, [&](int32_t) -> const TWDBKeyValues& { return *absent; });
    });
    EXPECT_EQ(error.Code, 601);
    EXPECT_EQ(error.Text, "The table T is corrupt (The index PK is missing a required key)");
    error = ErrorOf([&] {
        auto twice = Key(0, kept, 0);
        navs[0]->DeleteKeys(2, [&](int32_t) -> const TWDBKeyValues& { return *twice; });
    });
    EXPECT_EQ(error.Code, 601);
    // The first of the two went: its entry is put back for the model.
    navs[0]->InsertKey(*Key(0, kept, 0), Model.at(byKey().front().second).Number);
    {
        SCOPED_TRACE("every key");
        std::vector<int32_t> all;
        for (const auto& [key, id] : byKey()) {
            all.push_back(id);
        }
        deleteTogether(all);
        ExpectWalksMatchModel(navs);
        Indexes->SetCurrentIndex(0);
        EXPECT_EQ(Indexes->GetRootPage(), 0);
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
    EXPECT_EQ(Indexes->EstimateReadBytes(10), 256);  // no leaves: one page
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

namespace wrendb {
namespace {

std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    std::string digits;
    for (char c : text) {
        if (c != ' ') {
            digits += c;
        }
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t offset, size_t count) {
    if (bytes.size() < offset + count) {
        return {};
    }
    return std::vector<uint8_t>(bytes.begin() + static_cast<long>(offset),
                                bytes.begin() + static_cast<long>(offset + count));
}

constexpr size_t kPageArea = 8192;

TEST_F(IndexTest, PagesAndHeaderHaveTheirBytes) {
    TWDBBaseTable& table = MakeTable(256);
    Open(table);
    TWDBIndexNavigator pk(*Indexes, 0);
    TWDBIndexNavigator normal(*Indexes, 1);
    pk.InsertKey(*Key(0, 7, 0), 1);  // page 1
    pk.InsertKey(*Key(0, 3, 0), 2);
    normal.InsertKey(*Key(1, 5, 9), 4);  // page 2
    normal.InsertKey(*Key(1, 5, 2), 3);
    normal.InsertKey(*Key(1, 1, 4), 1);
    Indexes->WriteHeader(false);
    const std::vector<uint8_t> file = Bytes("T.WDBIdx");
    // Unique layout: Link, type 3, PriorPage, EntryCount, then (flag, K, RowNumber) entries.
    EXPECT_EQ(Slice(file, kPageArea, 29),
              Hex("00000000 03 00000000 0200 01 03000000 02000000 01 07000000 01000000"));
    // Duplicate layout: (flag, S, DupCount) entries, then (KeyRowID, RowNumber) by KeyRowID.
    EXPECT_EQ(Slice(file, kPageArea + 256, 49),
              Hex("00000000 03 00000000 0200 01 01000000 0100 01 05000000 0200"
                  " 04000000 01000000 02000000 03000000 09000000 04000000"));
    // Header: after the 54 common bytes one 20-byte entry per index (root, internal pages and
    // keys, external pages and keys).
    EXPECT_EQ(Slice(file, 54, 60), Hex("01000000 00000000 00000000 01000000 02000000"
                                       "02000000 00000000 00000000 01000000 03000000"
                                       "00000000 00000000 00000000 00000000 00000000"));
    EXPECT_EQ(Indexes->GetHeaderSize(), 120);
}

// A cached page lies in a cache slot with room for one insert's overflow; asked for more (a
// page placed before a wider index was added), it moves its bytes to memory of its own and
// keeps working.
TEST_F(IndexTest, ACachedPageGrowsPastItsSlotKeepingItsBytes) {
    TWDBBaseTable& table = MakeTable(256);
    Open(table);
    TWDBIndexNavigator pk(*Indexes, 0);
    pk.InsertKey(*Key(0, 7, 0), 1);
    pk.InsertKey(*Key(0, 3, 0), 2);
    Indexes->SetCurrentIndex(0);
    TWDBIndexPage* page = Indexes->GetPage(Indexes->GetRootPage());
    const int32_t slot = Indexes->GetBufferStreamSize();
    EXPECT_EQ(page->Data().Size(), slot);
    EXPECT_GT(slot, 256);
    EXPECT_FALSE(page->Data().OwnsMemory());
    const auto used = [&] {
        return std::vector<uint8_t>(page->Data().Memory(),
                                    page->Data().Memory() + page->UsedSize());
    };
    const std::vector<uint8_t> before = used();
    page->EnsureStreamSize(slot + 100);
    EXPECT_TRUE(page->Data().OwnsMemory());
    EXPECT_GE(page->Data().Size(), slot + 100);
    EXPECT_EQ(used(), before);
    Indexes->ReleasePage(*page);
    pk.InsertKey(*Key(0, 5, 0), 3);
    Indexes->WriteHeader(false);
    using Entry = std::tuple<int32_t, int32_t, int32_t>;
    EXPECT_EQ(Walk(pk, true), (std::vector<Entry>{{3, 0, 2}, {5, 0, 3}, {7, 0, 1}}));
}

// Entries laid out at once after a page's own get the bytes, bookkeeping and key count that
// inserting them one by one at the end gives, in both layouts and a descending index, over a
// page of zeros and one of other bytes, which no NULL flag byte may keep.
TEST_F(IndexTest, AppendedEntriesHaveTheBytesOfInsertsOneByOne) {
    TWDBBaseTable& table = MakeTable(256);
    Open(table);
    // (key, KeyRowID, row) in ascending order of the normal index; the first two go in by
    // themselves, then groups of one, three, one and two duplicates.
    const std::vector<TEntry> ascending = {{-4, 256, 11}, {1, 6, 12}, {3, 9, 13},
                                           {5, 1, 14},    {5, 7, 15}, {5, 8, 16},
                                           {8, 3, 17},    {9, 4, 18}, {9, 5, 19}};
    for (const auto& [i, fill] : std::vector<std::pair<int32_t, uint8_t>>{
             {0, 0x00}, {0, 0xa5}, {1, 0x00}, {1, 0xa5}, {2, 0x00}, {2, 0xa5}}) {
        SCOPED_TRACE(::testing::Message() << i << " " << int{fill});
        std::vector<TEntry> entries = ascending;
        if (i == 0) {
            // Unique layout: one row per key.
            entries.erase(entries.begin() + 4, entries.begin() + 6);
            entries.pop_back();
        }
        if (i == 2) {
            std::stable_sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
                return std::get<0>(a) > std::get<0>(b);
            });
        }
        Indexes->SetCurrentIndex(i);
        auto page = [&] {
            std::unique_ptr<TWDBIndexPage> made = Indexes->CreatePageObject();
            made->SetPageType(kIndexPageLeaf);
            std::memset(made->Data().Memory(), fill, static_cast<size_t>(made->Data().Size()));
            return made;
        };
        std::unique_ptr<TWDBIndexPage> one = page();
        std::unique_ptr<TWDBIndexPage> all = page();
        TWDBIndexKey onePos(1, Indexes->GetIndex());
        TWDBIndexKey allPos(1, Indexes->GetIndex());
        onePos.SetPage(one.get());
        allPos.SetPage(all.get());
        const int32_t keysBefore = Indexes->GetExternalKeys();
        for (const auto& [key, id, row] : entries) {
            one->InsertEntry(*Key(i, key, id), row, onePos);
        }
        const int32_t keysOne = Indexes->GetExternalKeys();
        std::vector<uint8_t> columns;
        std::vector<uint16_t> counts;
        std::vector<TWDBIndexDup> dups;
        for (size_t e = 0; e < entries.size(); ++e) {
            const auto& [key, id, row] = entries[e];
            if (e < 2) {
                all->InsertEntry(*Key(i, key, id), row, allPos);
                continue;
            }
            if (e > 2 && std::get<0>(entries[e - 1]) == key) {
                ++counts.back();
            } else {
                // Flag 1, then the Integer's bytes.
                columns.push_back(1);
                for (int shift = 0; shift < 32; shift += 8) {
                    columns.push_back(static_cast<uint8_t>(static_cast<uint32_t>(key) >> shift));
                }
                counts.push_back(1);
            }
            dups.push_back({id, row});
        }
        all->AppendEntries(columns, counts, dups);
        EXPECT_EQ(Indexes->GetExternalKeys() - keysOne, keysOne - keysBefore);
        EXPECT_EQ(all->EntryCount(), one->EntryCount());
        EXPECT_EQ(all->TotalDups(), one->TotalDups());
        EXPECT_EQ(all->UsedSize(), one->UsedSize());
        for (int32_t k = 0; k <= one->EntryCount(); ++k) {
            EXPECT_EQ(all->DupStart(k), one->DupStart(k)) << k;
        }
        ASSERT_EQ(all->Data().Size(), one->Data().Size());
        EXPECT_EQ(
            std::vector<uint8_t>(all->Data().Memory(), all->Data().Memory() + all->Data().Size()),
            std::vector<uint8_t>(one->Data().Memory(), one->Data().Memory() + one->Data().Size()));
        // Whatever the page held, each entry's NULL flag byte reads 1.
        for (int32_t k = 0; k < one->EntryCount(); ++k) {
            onePos.SetKeyIndex(k);
            EXPECT_EQ(one->Data().Memory()[onePos.KeyOffset()], 1) << k;
        }
    }
}

// A separator replaced in place leaves the bytes of its delete and the new key's insert, at
// the first, a middle and the last entry of a branch page and of a leaf over old bytes.
TEST_F(IndexTest, AUniqueEntryReplacedInPlaceHasTheBytesOfADeleteAndAnInsert) {
    TWDBBaseTable& table = MakeTable(256);
    Open(table);
    Indexes->SetCurrentIndex(0);
    for (const uint8_t type : {kIndexPageBranch, kIndexPageLeaf}) {
        for (const int32_t k : {0, 2, 4}) {
            SCOPED_TRACE(::testing::Message() << int{type} << " " << k);
            auto page = [&] {
                std::unique_ptr<TWDBIndexPage> made = Indexes->CreatePageObject();
                made->SetPageType(type);
                std::memset(made->Data().Memory(), 0xa5, static_cast<size_t>(made->Data().Size()));
                TWDBIndexKey pos(1, Indexes->GetIndex());
                pos.SetPage(made.get());
                for (int32_t e = 0; e < 5; ++e) {
                    made->InsertEntry(*Key(0, (e + 1) * 10, 0), 100 + e, pos);
                }
                return made;
            };
            std::unique_ptr<TWDBIndexPage> moved = page();
            std::unique_ptr<TWDBIndexPage> replaced = page();
            const int32_t keys = Indexes->GetExternalKeys() + Indexes->GetInternalKeys();
            const auto key = Key(0, (k + 1) * 10 + 5, 0);
            TWDBIndexKey movedPos(1, Indexes->GetIndex());
            movedPos.SetPage(moved.get());
            movedPos.SetKeyIndex(k);
            moved->DeleteEntry(movedPos);
            moved->InsertEntry(*key, 7, movedPos);
            TWDBIndexKey replacedPos(1, Indexes->GetIndex());
            replacedPos.SetPage(replaced.get());
            replacedPos.SetKeyIndex(k);
            replaced->ReplaceUniqueEntry(replacedPos, *key, 7);
            EXPECT_EQ(Indexes->GetExternalKeys() + Indexes->GetInternalKeys(), keys);
            EXPECT_EQ(replacedPos.KeyIndex(), movedPos.KeyIndex());
            EXPECT_EQ(replaced->EntryCount(), moved->EntryCount());
            EXPECT_EQ(replaced->UsedSize(), moved->UsedSize());
            EXPECT_TRUE(replaced->Modified());
            ASSERT_EQ(replaced->Data().Size(), moved->Data().Size());
            EXPECT_EQ(std::vector<uint8_t>(replaced->Data().Memory(),
                                           replaced->Data().Memory() + replaced->Data().Size()),
                      std::vector<uint8_t>(moved->Data().Memory(),
                                           moved->Data().Memory() + moved->Data().Size()));
        }
    }
}

TEST_F(IndexTest, FirstSplitOfASingleValueMakesABranchEntryWithTwoDuplicates) {
    TWDBBaseTable& table = MakeTable(256);
    Open(table);
    TWDBIndexNavigator normal(*Indexes, 1);
    // One 7-byte entry after the 11-byte header: the 30th duplicate overflows the root leaf.
    for (int32_t id = 1; id <= 30; ++id) {
        normal.InsertKey(*Key(1, 3, id), id);
    }
    Indexes->WriteHeader(false);
    const std::vector<uint8_t> file = Bytes("T.WDBIdx");
    // Page 3, the new type-0 root: one entry S = 3 with two duplicates, KeyRowID 1 -> page 1
    // (the first 15) and KeyRowID 16 -> page 2.
    EXPECT_EQ(Slice(file, kPageArea + 2 * 256, 30),
              Hex("00000000 00 0100 01 03000000 0200 01000000 01000000 10000000 02000000"));
    // Leaf 1 keeps 15 duplicates and links to leaf 2, which begins with the same value.
    EXPECT_EQ(Slice(file, kPageArea, 18), Hex("02000000 02 00000000 0100 01 03000000 0f00"));
    EXPECT_EQ(Slice(file, kPageArea + 256, 18), Hex("00000000 02 01000000 0100 01 03000000 0f00"));
    Indexes->SetCurrentIndex(1);
    EXPECT_EQ(Indexes->GetExternalPages(), 2);
    EXPECT_EQ(Indexes->GetExternalKeys(), 30);
    EXPECT_EQ(Indexes->GetInternalPages(), 0);  // a root branch is in no counter
}

TEST_F(IndexTest, PrimaryKeyPageOfFiveSplitsIntoThreeAndTwo) {
    TWDBBaseTable& table = MakeTable(256);
    Open(table);
    Indexes->SetCurrentIndex(0);
    TWDBIndexPage* page = Indexes->AllocatePage(kIndexPageRootLeaf);
    TWDBIndexLevel level(1, Indexes->GetIndex());
    level.SetPage(page);
    for (int32_t k = 1; k <= 5; ++k) {
        page->InsertEntry(*Key(0, k * 10, 0), k, level.Key());
    }
    TWDBIndexPage* added = Indexes->AllocatePage(kIndexPageLeaf);
    page->SplitInto(*added);
    EXPECT_EQ(page->EntryCount(), 3);
    EXPECT_EQ(added->EntryCount(), 2);
    TWDBIndexLevel right(1, Indexes->GetIndex());
    right.SetPage(added);
    EXPECT_EQ(right.Key().Item(0)->GetAsInteger(), 40);
    EXPECT_EQ(right.Key().GetRowNumber(), 4);
    Indexes->ReleasePage(*added);
    Indexes->ReleasePage(*page);
}

// A page key reads its integral columns in place and a search key skips the generic dispatch:
// both answer as the generic key order, for every integral type, NULLs, descending columns, a
// case-insensitive text column, and an other side whose values are of other types.
TEST_F(IndexTest, KeyComparisonsAnswerAsTheGenericKeyOrder) {
    auto owned = Catalog.NewTable(u"M");
    owned->AddRowIDColumn();
    owned->AddColumn(u"A", TWDBDataType::SmallInt);
    owned->AddColumn(u"B", TWDBDataType::Integer);
    owned->AddColumn(u"C", TWDBDataType::BigInt);
    owned->AddColumn(u"D", TWDBDataType::Date);
    owned->AddColumn(u"E", TWDBDataType::Timestamp);
    owned->AddColumn(u"W", TWDBDataType::Char, 10);
    TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
    table.SetIndexPageSize(1024);
    std::unique_ptr<TWDBConfigObject> item = table.Indexes().NewItem();
    auto& made = static_cast<TWDBIndex&>(*item);
    made.SetName(u"PK");
    made.SetType(kIndexPrimaryKey);
    for (const char16_t* column : {u"A", u"B", u"C", u"D", u"E", u"W"}) {
        const std::u16string_view name(column);
        made.Columns().AddColumn(*table.Columns().FindColumn(name), name == u"B" || name == u"E");
    }
    auto& added = static_cast<TWDBIndex&>(table.Indexes().Add(std::move(item)));
    added.Columns().Items(5).SetCollation(1 << kCollationCaseInsensitiveBit);
    ASSERT_EQ(added.Columns().Items(5).Collation(), 1 << kCollationCaseInsensitiveBit);
    added.Validate();
    Open(table);
    Indexes->SetCurrentIndex(0);
    TWDBIndex& index = Indexes->GetIndex();

    std::mt19937 random(11);
    // Few distinct values, so that most pairs tie on their first columns.
    auto fill = [&](TWDBValues& key) {
        for (int32_t i = 0; i < key.Count(); ++i) {
            TWDBValue& value = *key.Item(i);
            const int32_t n = static_cast<int32_t>(random() % 4) - 1;
            if (random() % 5 == 0) {
                value.SetNull(true);
                continue;
            }
            switch (value.DataType()) {
                case TWDBDataType::SmallInt:
                    value.SetAsSmallInt(static_cast<int16_t>(n));
                    break;
                case TWDBDataType::Integer:
                    value.SetAsInteger(n);
                    break;
                case TWDBDataType::BigInt:
                    value.SetAsLargeInt(n * 5000000000LL);
                    break;
                case TWDBDataType::Date:
                    value.SetAsDate(730000 + n);
                    break;
                case TWDBDataType::Timestamp:
                    value.SetAsTimestamp(63000000000000LL + n);
                    break;
                default:
                    value.SetAsString(n < 0 ? u"ab" : n == 0 ? u"Ab" : u"b");
                    break;
            }
        }
    };
    TWDBIndexPage* page = Indexes->AllocatePage(kIndexPageRootLeaf);
    TWDBIndexLevel level(1, index);
    level.SetPage(page);
    TWDBContainedIndexKeyValues a(1, index);
    TWDBContainedIndexKeyValues b(1, index);
    fill(a);
    page->InsertEntry(a, 1, level.Key());
    level.Key().First();
    TWDBIndexKey& inPage = level.Key();
    // The other side with other integral types on the first three columns.
    TWDBValues wide(1, true);
    for (TWDBDataType type : {TWDBDataType::Integer, TWDBDataType::BigInt, TWDBDataType::SmallInt,
                              TWDBDataType::Date, TWDBDataType::Timestamp, TWDBDataType::Char}) {
        auto value = std::make_unique<TWDBContainedValue>(1);
        value->SetDataType(type);
        wide.Add(std::move(value));
    }
    int32_t prepares = 0;
    for (int32_t round = 0; round < 3000; ++round) {
        fill(a);
        fill(b);
        fill(wide);
        inPage.Assign(a);
        // Partial keys too: the comparison covers the shorter list.
        b.SetCount(1 + static_cast<int32_t>(random() % 6));
        for (const TWDBValues* other : {static_cast<const TWDBValues*>(&b),
                                        static_cast<const TWDBValues*>(&wide)}) {
            SCOPED_TRACE(round);
            EXPECT_EQ(inPage.Compare(*other, 0, false),
                      inPage.TWDBKeyValues::Compare(*other, 0, false));
            EXPECT_EQ(a.Compare(*other, 0, false), a.TWDBKeyValues::Compare(*other, 0, false));
            // The page searches' comparison from the entry's bytes, where it applies (only
            // columns of the key's own types compared), also with the entry one byte further
            // on (its text at the other parity).
            const TWDBPreparedIndexKey prepared(inPage, *other);
            if (prepared.Usable()) {
                ++prepares;
                const uint8_t* entry = page->Data().Memory() + inPage.KeyOffset();
                std::vector<uint8_t> shifted(static_cast<size_t>(inPage.ColumnsSize()) + 1);
                std::memcpy(shifted.data() + 1, entry, shifted.size() - 1);
                const int expected = inPage.Compare(*other, 0, false);
                EXPECT_EQ(prepared.Compare(entry), expected);
                EXPECT_EQ(prepared.Compare(shifted.data() + 1), expected);
            }
            EXPECT_EQ(prepared.Usable(), other == &b);
            // A text column's order depends on the compare length and the case flag.
            EXPECT_EQ(prepared.UsableFor(3, false), other == &b && b.Count() < 6);
            EXPECT_EQ(prepared.UsableFor(0, true), other == &b && b.Count() < 6);
        }
        EXPECT_EQ(b.Compare(inPage, 0, false), b.TWDBKeyValues::Compare(inPage, 0, false));
        EXPECT_EQ(inPage.Compare(a, 0, false), 0);
        b.SetCount(6);
    }
    EXPECT_GT(prepares, 1000);
    Indexes->ReleasePage(*page);
}

// A text key prepared once compares with page entries from their bytes as the page key does:
// both character sets, a variable and a fixed column, a case-insensitive and a binary
// collation, trailing blanks, empty texts and NULL, with entries at either parity.
TEST_F(IndexTest, PreparedTextKeysCompareAsThePageKey) {
    auto owned = Catalog.NewTable(u"X");
    owned->AddRowIDColumn();
    owned->AddColumn(u"V", TWDBDataType::Char, 6);
    owned->AddColumn(u"F", TWDBDataType::Char, 3).SetTypeQualifier(kSubTypeFixed);
    TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
    table.SetIndexPageSize(1024);
    TWDBIndex& index = AddIndex(table, u"ByVF", kIndexNormal, u"V");
    index.Columns().AddColumn(*table.Columns().FindColumn(u"F"));
    index.Columns().Items(0).SetCollation(1 << kCollationCaseInsensitiveBit);
    index.Validate();
    Open(table);
    Indexes->SetCurrentIndex(0);
    const std::u16string texts[] = {u"", u"ab", u"AB", u"ab  ", u"abc", u"B", u"zzzzzz"};
    for (const int32_t charSet : {kCharSetAnsi, kCharSetUnicode}) {
        SCOPED_TRACE(charSet);
        TWDBIndexPage* page = Indexes->AllocatePage(kIndexPageRootLeaf);
        TWDBIndexLevel level(charSet, index);
        level.SetPage(page);
        TWDBContainedIndexKeyValues entry(charSet, index);
        TWDBContainedIndexKeyValues key(charSet, index);
        entry.SetKeyRowID(1);
        page->InsertEntry(entry, 1, level.Key());
        level.Key().First();
        TWDBIndexKey& inPage = level.Key();
        const uint8_t* bytes = page->Data().Memory() + inPage.KeyOffset();
        std::vector<uint8_t> shifted(static_cast<size_t>(inPage.ColumnsSize()) + 1);
        auto set = [&](TWDBValue& value, size_t i) {
            if (i == std::size(texts)) {
                value.SetNull(true);
            } else {
                value.SetAsString(texts[i]);
            }
        };
        for (size_t e = 0; e <= std::size(texts); ++e) {
            for (size_t k = 0; k <= std::size(texts); ++k) {
                SCOPED_TRACE(::testing::Message() << e << " " << k);
                // The variable column decides unless equal; then the fixed one.
                set(*entry.Item(0), e);
                set(*entry.Item(1), (e + 3) % std::size(texts));
                set(*key.Item(0), k);
                set(*key.Item(1), k % std::size(texts));
                inPage.Assign(entry);
                std::memcpy(shifted.data() + 1, bytes, shifted.size() - 1);
                const int expected = inPage.Compare(key, 0, false);
                const TWDBPreparedIndexKey prepared(inPage, key);
                ASSERT_TRUE(prepared.Usable());
                EXPECT_EQ(prepared.Compare(bytes), expected);
                EXPECT_EQ(prepared.Compare(shifted.data() + 1), expected);
            }
        }
        Indexes->ReleasePage(*page);
    }
}

// ProbeInsert answers whether the key columns are held, and the InsertKey that follows it
// writes where a descent of its own would: the walks match the model, also with duplicates
// running over leaf boundaries (a key whose entries open the next leaf) and after the cache
// was emptied between the probe and the insert.
TEST_F(IndexTest, ProbeInsertAnswersAsTheModelAndInsertsWhereItLooked) {
    TWDBBaseTable& table = MakeTable(256);
    Open(table);
    ASSERT_NE(Indexes->Mode(), kTableFileModeExclusive);
    TWDBIndexNavigator primary(*Indexes, 0);
    TWDBIndexNavigator descending(*Indexes, 2);
    std::set<int32_t> keys;                         // primary: even keys 2..1200
    std::set<std::pair<int32_t, int32_t>> entries;  // descending: (key, KeyRowID)
    std::vector<int32_t> order(600);
    std::iota(order.begin(), order.end(), 1);
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    for (int32_t i : order) {
        primary.InsertKey(*Key(0, 2 * i, 0), i);
        keys.insert(2 * i);
        descending.InsertKey(*Key(2, i % 40, i), i);
        entries.emplace(i % 40, i);
    }
    using TProbe = TWDBIndexNavigator::TProbe;
    auto held = [&](int32_t key) {
        auto it = entries.lower_bound({key, INT32_MIN});
        return it != entries.end() && it->first == key;
    };
    std::mt19937 random(9);
    int32_t next = 601;
    for (int32_t value = -1; value <= 1202; ++value) {
        SCOPED_TRACE(value);
        const bool present = keys.count(value) != 0;
        EXPECT_EQ(primary.ProbeInsert(*Key(0, value, 0)),
                  present ? TProbe::Present : TProbe::Absent);
        if (!present && random() % 3 == 0) {
            primary.InsertKey(*Key(0, value, 0), next++);
            keys.insert(value);
        }
        // Each KeyRowID around the held ones: below the first, between, past the last.
        const int32_t key = value % 45;
        for (int32_t rowID : {0, value, 700 + value}) {
            const bool insert = rowID == 700 + value && random() % 4 == 0;
            const bool stale = insert && random() % 2 == 0;
            if (stale) {
                // Written back first (a write-back refuses pinned pages).
                primary.ReleaseLevels();
                descending.ReleaseLevels();
                Indexes->WriteHeader(false);
            }
            EXPECT_EQ(descending.ProbeInsert(*Key(2, key, rowID)),
                      held(key) ? TProbe::Present : TProbe::Absent);
            if (stale) {
                // The kept pages go stale: the insert descends again.
                Indexes->ClearCache(false);
            }
            if (insert) {
                descending.InsertKey(*Key(2, key, rowID), next++);
                entries.emplace(key, rowID);
            }
        }
    }
    // An insert of another key than the probed one descends for its own.
    EXPECT_EQ(primary.ProbeInsert(*Key(0, 5000, 0)), TProbe::Absent);
    primary.InsertKey(*Key(0, -7, 0), next++);
    keys.insert(-7);
    primary.ReleaseLevels();

    std::vector<int32_t> walked;
    for (const auto& [key, id, row] : Walk(primary, true)) {
        walked.push_back(key);
    }
    EXPECT_EQ(walked, std::vector<int32_t>(keys.begin(), keys.end()));
    std::vector<std::pair<int32_t, int32_t>> walkedEntries;
    for (const auto& [key, id, row] : Walk(descending, false)) {
        walkedEntries.emplace_back(-key, id);
    }
    std::vector<std::pair<int32_t, int32_t>> expected;
    for (const auto& [key, id] : entries) {
        expected.emplace_back(-key, id);
    }
    std::sort(expected.begin(), expected.end());
    std::sort(walkedEntries.begin(), walkedEntries.end());
    EXPECT_EQ(walkedEntries, expected);
    Indexes->SetCurrentIndex(2);
    EXPECT_EQ(descending.GetRowCount(), static_cast<int32_t>(entries.size()));
}

// A probe kept below current copies of the branch pages holds its leaf alone: the insert that
// follows lands where a full descent puts it when another index's inserts split pages between
// the two (the copies' layout gone), when the key opens its leaf or fills it, and when another
// navigator moved separators of the same tree since the last probe. The tree walks as the model.
TEST_F(IndexTest, InsertsAfterProbesOfCopiedBranchesKeepTheTreeAsAModel) {
    TWDBBaseTable& table = MakeTable(256);
    Open(table);
    TWDBIndexNavigator primary(*Indexes, 0);
    TWDBIndexNavigator other(*Indexes, 0);
    TWDBIndexNavigator normal(*Indexes, 1);
    std::set<int32_t> keys;
    std::mt19937 random(31);
    int32_t row = 0;
    for (int32_t key = 0; key < 6000; key += 10) {
        primary.InsertKey(*Key(0, key, 0), ++row);
        keys.insert(key);
    }
    using TProbe = TWDBIndexNavigator::TProbe;
    for (int32_t n = 0; n < 3000; ++n) {
        // Now and then below every key held: the first leaf's front.
        const int32_t key = static_cast<int32_t>(random() % 6500) - 500;
        SCOPED_TRACE(::testing::Message() << n << " key " << key);
        const bool present = keys.count(key) != 0;
        ASSERT_EQ(primary.ProbeInsert(*Key(0, key, 0)),
                  present ? TProbe::Present : TProbe::Absent);
        if (present) {
            continue;
        }
        if (n % 5 == 0) {
            normal.InsertKey(*Key(1, key % 50, ++row), row);
        }
        primary.InsertKey(*Key(0, key, 0), ++row);
        keys.insert(key);
        if (key == *keys.begin()) {
            // The new first key is the first separator on every level above it.
            Indexes->SetCurrentIndex(0);
            TWDBIndexPage* page = Indexes->GetPage(Indexes->GetRootPage());
            while (!page->IsLeaf()) {
                TWDBIndexLevel level(1, Indexes->GetIndex());
                level.SetPage(page);
                EXPECT_EQ(level.Key().Item(0)->GetAsInteger(), key);
                const int32_t child = level.Key().GetRowNumber();
                level.SetPage(nullptr);
                Indexes->ReleasePage(*page);
                page = Indexes->GetPage(child);
            }
            Indexes->ReleasePage(*page);
        }
        if (n % 7 == 0) {
            // The first key of some leaf goes: its separator moves up in place.
            const int32_t gone = *keys.lower_bound(static_cast<int32_t>(random() % 6000));
            other.DeleteKey(*Key(0, gone, 0));
            keys.erase(gone);
        }
    }
    primary.ReleaseLevels();
    std::vector<int32_t> walked;
    for (const auto& [key, id, r] : Walk(primary, true)) {
        walked.push_back(key);
    }
    EXPECT_EQ(walked, std::vector<int32_t>(keys.begin(), keys.end()));
    for (int32_t key = -501; key <= 6001; ++key) {
        ASSERT_EQ(other.FindEqualKeyRow(*Key(0, key, 0), 0) != 0, keys.count(key) != 0) << key;
    }
    // No page holds more than fits, and every separator is its child's first key.
    Indexes->SetCurrentIndex(0);
    TWDBIndex& index = Indexes->GetIndex();
    for (int32_t number = 1; number <= Indexes->GetBufferCount(); ++number) {
        TWDBIndexPage* page = Indexes->GetPage(number);
        EXPECT_FALSE(page->Overflows()) << number;
        if (!page->IsLeaf() && page->Index() == &index && page->EntryCount() > 0) {
            TWDBIndexLevel level(1, index);
            level.SetPage(page);
            do {
                TWDBIndexPage* child = Indexes->GetPage(level.Key().GetRowNumber());
                TWDBIndexLevel first(1, index);
                first.SetPage(child);
                EXPECT_EQ(level.Key().Item(0)->GetAsInteger(), first.Key().Item(0)->GetAsInteger())
                    << number;
                first.SetPage(nullptr);
                Indexes->ReleasePage(*child);
            } while (level.Key().Next());
            level.SetPage(nullptr);
        }
        Indexes->ReleasePage(*page);
    }
}

// The point lookup in place answers as a positioned search walking past the excepted row's
// entries: runs of equal keys that cross leaves, the last entry of a leaf, absent keys, and
// each kind of index (primary, normal, descending). The navigator does not move.
TEST_F(IndexTest, FindEqualKeyRowAnswersAsAPositionedSearch) {
    TWDBBaseTable& table = MakeTable(256);
    Open(table);
    std::vector<int32_t> order(500);
    std::iota(order.begin(), order.end(), 1);
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    std::vector<std::unique_ptr<TWDBIndexNavigator>> navigators;
    for (int32_t indexNo = 0; indexNo < 3; ++indexNo) {
        navigators.push_back(std::make_unique<TWDBIndexNavigator>(*Indexes, indexNo));
    }
    for (int32_t i : order) {
        navigators[0]->InsertKey(*Key(0, 2 * i, 0), i);
        navigators[1]->InsertKey(*Key(1, i % 7, i), i);
        navigators[2]->InsertKey(*Key(2, i % 30, i), i);
    }
    auto positioned = [&](TWDBIndexNavigator& nav, const TWDBKeyValues& key, int32_t except) {
        bool restart = false;
        if (nav.FindRow(key, 0, false, restart) != 0) {
            return 0;
        }
        while (nav.GetCurrentRow() == except) {
            if (!nav.NextRow(restart) || nav.Key().Compare(key, 0, false) != 0) {
                return 0;
            }
        }
        return nav.GetCurrentRow();
    };
    TWDBIndexNavigator reference0(*Indexes, 0);
    TWDBIndexNavigator reference1(*Indexes, 1);
    TWDBIndexNavigator reference2(*Indexes, 2);
    TWDBIndexNavigator* references[] = {&reference0, &reference1, &reference2};
    for (int32_t indexNo = 0; indexNo < 3; ++indexNo) {
        TWDBIndexNavigator& nav = *navigators[static_cast<size_t>(indexNo)];
        bool restart = false;
        ASSERT_TRUE(nav.FirstRow(restart));
        ASSERT_TRUE(nav.NextRow(restart));
        const int32_t standing = nav.GetCurrentRow();
        for (int32_t value = -1; value <= 1002; ++value) {
            auto key = Key(indexNo, value, 0);
            const int32_t first = positioned(*references[indexNo], *key, 0);
            for (int32_t except : {0, first, first + 1}) {
                SCOPED_TRACE(::testing::Message() << indexNo << " " << value << " " << except);
                EXPECT_EQ(nav.FindEqualKeyRow(*key, except),
                          positioned(*references[indexNo], *key, except));
            }
        }
        EXPECT_EQ(nav.GetCurrentRow(), standing);
        // Nothing stays pinned: the cache is written back and emptied.
        Indexes->WriteHeader(false);
        Indexes->ClearCache(false);
    }
    // Every row of a key is excepted in turn: the run of 7s crosses leaves.
    std::set<int32_t> sevens;
    for (int32_t i = 7; i <= 500; i += 7) {
        sevens.insert(i);
    }
    for (int32_t except : sevens) {
        const int32_t found = navigators[1]->FindEqualKeyRow(*Key(1, 0, 0), except);
        EXPECT_TRUE(sevens.count(found) == 1 && found != except) << except;
    }
}

// Keys of one 8-byte column (BigInt, Timestamp) are compared from the entries' bytes by their
// whole 64 bits: the prepared comparison answers as the page key for values past 32 bits, NULLs
// and a descending column, and searches of an ascending primary key and a descending index
// land on the model's first key not before the sought one.
TEST_F(IndexTest, KeysOfOneLargeNumberCompareAndSearchByAllTheirBits) {
    auto owned = Catalog.NewTable(u"L");
    owned->AddRowIDColumn();
    owned->AddColumn(u"K", TWDBDataType::BigInt);
    owned->AddColumn(u"S", TWDBDataType::Timestamp);
    TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
    table.SetIndexPageSize(256);
    AddIndex(table, u"PK", kIndexPrimaryKey, u"K");
    AddIndex(table, u"ByKDesc", kIndexNormal, u"K", true);
    AddIndex(table, u"ByS", kIndexNormal, u"S");
    Open(table);
    std::mt19937_64 random(17);
    // Values that differ only above bit 31, or only below it, among others.
    auto value = [&]() -> int64_t {
        const int64_t high = static_cast<int64_t>(random() % 7) - 3;
        return random() % 4 == 0 ? static_cast<int64_t>(random())
                                 : high * (int64_t{1} << 32) + static_cast<int64_t>(random() % 5);
    };
    auto key = [&](int32_t indexNo, int64_t number, int32_t rowID, bool null = false) {
        Indexes->SetCurrentIndex(indexNo);
        auto made = std::make_unique<TWDBContainedIndexKeyValues>(1, Indexes->GetIndex());
        if (null) {
            made->Item(0)->SetNull(true);
        } else if (indexNo == 2) {
            made->Item(0)->SetAsTimestamp(63000000000000LL + number / 4096);
        } else {
            made->Item(0)->SetAsLargeInt(number);
        }
        made->SetKeyRowID(rowID);
        return made;
    };

    // The comparison of one entry with keys around it.
    for (int32_t indexNo : {0, 1, 2}) {
        SCOPED_TRACE(indexNo);
        Indexes->SetCurrentIndex(indexNo);
        TWDBIndexPage* page = Indexes->AllocatePage(kIndexPageRootLeaf);
        TWDBIndexLevel level(1, Indexes->GetIndex());
        level.SetPage(page);
        page->InsertEntry(*key(indexNo, 0, 1), 1, level.Key());
        level.Key().First();
        TWDBIndexKey& inPage = level.Key();
        for (int32_t round = 0; round < 400; ++round) {
            const bool entryNull = indexNo != 0 && random() % 6 == 0;
            const int64_t stored = value();
            inPage.Assign(*key(indexNo, stored, 1, entryNull));
            for (const int64_t other :
                 {stored, stored + 1, stored - 1, stored + (int64_t{1} << 32), value()}) {
                for (const bool null : {false, true}) {
                    const auto sought = key(indexNo, other, 0, null);
                    const TWDBPreparedIndexKey prepared(inPage, *sought);
                    ASSERT_TRUE(prepared.Usable());
                    EXPECT_EQ(prepared.Compare(page->Data().Memory() + inPage.KeyOffset()),
                              inPage.Compare(*sought, 0, false))
                        << stored << " " << other << " " << null;
                }
            }
        }
        level.SetPage(nullptr);
        Indexes->ReleasePage(*page);
    }

    // Searches over many leaves.
    TWDBIndexNavigator primary(*Indexes, 0);
    TWDBIndexNavigator descending(*Indexes, 1);
    std::map<int64_t, int32_t> model;
    for (int32_t row = 1; row <= 600; ++row) {
        const int64_t number = value();
        if (model.emplace(number, row).second) {
            primary.InsertKey(*key(0, number, 0), row);
            descending.InsertKey(*key(1, number, row), row);
        }
    }
    for (int32_t n = 0; n < 600; ++n) {
        const int64_t sought = n % 2 == 0 ? std::next(model.begin(), n % model.size())->first
                                          : value();
        SCOPED_TRACE(sought);
        bool restart = false;
        const auto up = model.lower_bound(sought);
        const int result = primary.FindRow(*key(0, sought, 0), 0, false, restart);
        if (up == model.end()) {
            EXPECT_NE(result, 0);
        } else {
            EXPECT_EQ(result, up->first == sought ? 0 : 1);
            EXPECT_EQ(primary.GetCurrentRow(), up->second);
        }
        // Descending: the first key not above the sought one.
        auto down = model.upper_bound(sought);
        const int downResult = descending.FindRow(*key(1, sought, 0), 0, false, restart);
        if (down == model.begin()) {
            EXPECT_NE(downResult, 0);
        } else {
            --down;
            EXPECT_EQ(downResult, down->first == sought ? 0 : 1);
            EXPECT_EQ(descending.GetCurrentRow(), down->second);
        }
    }
}

// Key searches that go on from the last one (steady strides both ways, a stride that changes,
// random keys) land on the first key not before the sought one across many small leaves, as a
// model of the keys says; an insert into the leaf between searches is found.
TEST_F(IndexTest, KeySearchesInStridesLandAsAModel) {
    TWDBBaseTable& table = MakeTable(256);
    Open(table);
    TWDBIndexNavigator nav(*Indexes, 0);
    std::map<int32_t, int32_t> model;
    for (int32_t i = 1; i <= 600; ++i) {
        nav.InsertKey(*Key(0, 2 * i, 0), i);
        model[2 * i] = i;
    }
    auto check = [&](int32_t value) {
        SCOPED_TRACE(value);
        bool restart = false;
        const int result = nav.FindRow(*Key(0, value, 0), 0, false, restart);
        const auto it = model.lower_bound(value);
        if (it == model.end()) {
            EXPECT_NE(result, 0);
            return;
        }
        EXPECT_EQ(result, it->first == value ? 0 : 1);
        EXPECT_EQ(nav.GetCurrentRow(), it->second);
    };
    std::mt19937 random(11);
    for (int32_t stride : {1, 2, 7, 14, -3, -14, 0}) {
        SCOPED_TRACE(stride);
        int32_t value = stride < 0 ? 1199 : 1;
        for (int32_t n = 0; n < 150; ++n, value += stride != 0 ? stride : 1 + n % 5) {
            check(value);
        }
        for (int32_t n = 0; n < 40; ++n) {
            check(static_cast<int32_t>(random() % 1300) - 50);
        }
    }
    check(601);
    nav.InsertKey(*Key(0, 603, 0), 1000);
    model[603] = 1000;
    for (int32_t value = 598; value <= 610; ++value) {
        check(value);
    }
}

// Searches in key order go on from one leaf to the next without a descent, and keys past the
// next leaf are still found. Another navigator's changes ahead of the search between two
// searches are all seen: keys inserted at and beside the key sought (splitting leaves), the keys
// met next deleted (merging leaves away). An ascending
// primary key and a descending index against a model; a found position steps on to the key
// after it.
TEST_F(IndexTest, KeySearchesIntoTheNextLeafSeeAnotherNavigatorsChanges) {
    TWDBBaseTable& table = MakeTable(256);
    Open(table);
    std::map<int32_t, int32_t> model;  // key -> row
    TWDBIndexNavigator primaryWriter(*Indexes, 0);
    TWDBIndexNavigator descendingWriter(*Indexes, 2);
    int32_t rows = 0;
    auto insert = [&](int32_t key) {
        if (model.count(key) == 0) {
            model[key] = ++rows;
            primaryWriter.InsertKey(*Key(0, key, 0), rows);
            descendingWriter.InsertKey(*Key(2, key, rows), rows);
        }
    };
    auto erase = [&](int32_t key) {
        primaryWriter.DeleteKey(*Key(0, key, 0));
        descendingWriter.DeleteKey(*Key(2, key, model[key]));
        model.erase(key);
    };
    for (int32_t i = 1; i <= 300; ++i) {
        insert(10 * i);
    }
    for (const int32_t indexNo : {0, 2}) {
        SCOPED_TRACE(indexNo);
        const bool descending = indexNo == 2;
        TWDBIndexNavigator reader(*Indexes, indexNo);
        // The keys from value on in the index's order.
        auto ahead = [&](int32_t value) {
            std::vector<int32_t> keys;
            if (descending) {
                for (auto it = std::make_reverse_iterator(model.upper_bound(value));
                     it != model.rend(); ++it) {
                    keys.push_back(it->first);
                }
            } else {
                for (auto it = model.lower_bound(value); it != model.end(); ++it) {
                    keys.push_back(it->first);
                }
            }
            return keys;
        };
        std::mt19937 random(static_cast<uint32_t>(indexNo) + 3);
        const int32_t step = descending ? -3 : 3;
        // Mostly a step of 3 (keys are 10 apart); now and then a jump past a leaf or more.
        for (int32_t value = descending ? 3005 : 1; value >= 1 && value <= 3005;
             value += step * (random() % 8 == 0 ? 1 + static_cast<int32_t>(random() % 80) : 1)) {
            SCOPED_TRACE(value);
            switch (random() % 6) {
                case 0:
                    insert(value);
                    break;
                case 1:
                    for (int32_t d = 1; d <= 12; ++d) {
                        insert(value + d * step);
                    }
                    break;
                case 2: {
                    const std::vector<int32_t> keys = ahead(value);
                    for (size_t n = 0; n < keys.size() && n < 1 + random() % 12; ++n) {
                        erase(keys[n]);
                    }
                    break;
                }
                default:
                    break;
            }
            bool restart = false;
            const int result = reader.FindRow(*Key(indexNo, value, 0), 0, false, restart);
            const std::vector<int32_t> keys = ahead(value);
            if (keys.empty()) {
                EXPECT_NE(result, 0);
                continue;
            }
            EXPECT_EQ(result, keys[0] == value ? 0 : 1);
            EXPECT_EQ(reader.GetCurrentRow(), model[keys[0]]);
            if (random() % 4 != 0) {
                continue;  // the next search most often starts from the leaf this one found
            }
            reader.NextRow(restart);
            if (keys.size() > 1) {
                EXPECT_EQ(reader.GetCurrentRow(), model[keys[1]]);
            } else {
                EXPECT_TRUE(reader.IsEOF());
            }
        }
    }
}

// Lookups in near key order search the leaf of the last lookup in place: another navigator's
// inserts into that leaf between two lookups, its splits and deletes from it are all seen by
// the next lookup, in that leaf, its new neighbours and far from it.
TEST_F(IndexTest, FindEqualKeyRowSeesTheLastLeafChangedByAnotherNavigator) {
    TWDBBaseTable& table = MakeTable(256);
    Open(table);
    TWDBIndexNavigator writer(*Indexes, 0);
    TWDBIndexNavigator reader(*Indexes, 0);
    std::map<int32_t, int32_t> model;  // key -> row
    auto insert = [&](int32_t key, int32_t row) {
        writer.InsertKey(*Key(0, key, 0), row);
        model[key] = row;
    };
    auto expected = [&](int32_t key) {
        const auto it = model.find(key);
        return it == model.end() ? 0 : it->second;
    };
    auto lookups = [&](int32_t from, int32_t to) {
        for (int32_t key = from; key <= to; ++key) {
            EXPECT_EQ(reader.FindEqualKeyRow(*Key(0, key, 0), 0), expected(key)) << key;
        }
    };
    for (int32_t i = 1; i <= 300; ++i) {
        insert(10 * i, i);
    }
    lookups(1000, 1100);
    int32_t row = 1000;
    for (int32_t key = 1001; key < 1100; ++key) {
        if (key % 10 == 0) {
            continue;
        }
        insert(key, ++row);
        EXPECT_EQ(reader.FindEqualKeyRow(*Key(0, key, 0), 0), row) << key;
        EXPECT_EQ(reader.FindEqualKeyRow(*Key(0, key + 1, 0), 0), expected(key + 1)) << key;
    }
    for (int32_t key = 1000; key <= 1100; key += 3) {
        EXPECT_EQ(reader.FindEqualKeyRow(*Key(0, key, 0), 0), expected(key)) << key;
        if (model.count(key) != 0) {
            writer.DeleteKey(*Key(0, key, 0));
            model.erase(key);
        }
        EXPECT_EQ(reader.FindEqualKeyRow(*Key(0, key, 0), 0), 0) << key;
        EXPECT_EQ(reader.FindEqualKeyRow(*Key(0, key + 1, 0), 0), expected(key + 1)) << key;
    }
    lookups(0, 3010);
}

// Unique-key lookups search copies of the branch pages they pass through while those pages stay
// as copied. Between rounds of random lookups through one navigator, another splits and merges
// branch pages (keys added in one narrow range, then removed, then past the last), moves
// separators in place, and the cache is dropped: every lookup answers as the model of the keys.
TEST_F(IndexTest, FindEqualKeyRowSeesBranchesChangedByAnotherNavigator) {
    TWDBBaseTable& table = MakeTable(256);
    Open(table);
    TWDBIndexNavigator writer(*Indexes, 0);
    TWDBIndexNavigator reader(*Indexes, 0);
    std::map<int32_t, int32_t> model;  // key -> row
    std::mt19937 random(23);
    auto lookups = [&](int32_t count) {
        for (int32_t n = 0; n < count; ++n) {
            const int32_t key = static_cast<int32_t>(random() % 12000);
            const auto it = model.find(key);
            ASSERT_EQ(reader.FindEqualKeyRow(*Key(0, key, 0), 0),
                      it == model.end() ? 0 : it->second)
                << key;
        }
    };
    int32_t row = 0;
    for (int32_t key = 0; key < 12000; key += 20) {
        writer.InsertKey(*Key(0, key, 0), ++row);
        model[key] = row;
    }
    lookups(800);
    // Many keys in one range: its leaves split and their parents gain separators and split.
    for (int32_t key = 5001; key < 5400; ++key) {
        if (model.count(key) == 0) {
            writer.InsertKey(*Key(0, key, 0), ++row);
            model[key] = row;
        }
        if (key % 16 == 0) {
            lookups(40);
        }
    }
    lookups(800);
    for (int32_t key = 4000; key < 6000; ++key) {
        if (model.erase(key) != 0) {
            writer.DeleteKey(*Key(0, key, 0));
        }
        if (key % 64 == 0) {
            lookups(40);
        }
    }
    lookups(800);
    // A key taken for another just after it: where it opened a leaf, the leaf's separator in
    // its parent moves up (no page taken or freed) and the new key goes to the leaf before.
    for (int32_t key = 7000; key < 9000; key += 20) {
        writer.DeleteKey(*Key(0, key, 0));
        model.erase(key);
        writer.InsertKey(*Key(0, key + 1, 0), ++row);
        model[key + 1] = row;
        EXPECT_EQ(reader.FindEqualKeyRow(*Key(0, key + 1, 0), 0), row) << key;
        lookups(10);
    }
    Indexes->WriteHeader(false);
    Indexes->ClearCache(false);
    lookups(400);
    for (int32_t key = 12001; key < 12100; ++key) {
        writer.InsertKey(*Key(0, key, 0), ++row);
        model[key] = row;
    }
    lookups(400);
    for (int32_t key = 12001; key < 12100; ++key) {
        EXPECT_EQ(reader.FindEqualKeyRow(*Key(0, key, 0), 0), model[key]) << key;
    }
}

TEST_F(IndexTest, FindDupAnswersForKeyRowIDs) {
    TWDBBaseTable& table = MakeTable(256);
    Open(table);
    TWDBIndexNavigator normal(*Indexes, 1);
    for (int32_t id : {7, 3, 9}) {
        normal.InsertKey(*Key(1, 5, id), id);
    }
    Indexes->SetCurrentIndex(1);
    TWDBIndexPage* page = Indexes->GetPage(Indexes->GetRootPage());
    TWDBIndexLevel level(1, Indexes->GetIndex());
    level.SetPage(page);
    TWDBIndexKey& key = level.Key();
    struct TCase {
        int32_t KeyRowID;
        bool After;
        int Answer;
        int32_t DupIndex;
    };
    for (const TCase& c : {TCase{7, false, 0, 1}, TCase{8, true, 1, 2}, TCase{10, true, -1, 3},
                           TCase{1, true, 1, 0}}) {
        SCOPED_TRACE(c.KeyRowID);
        EXPECT_EQ(key.FindDup(c.KeyRowID, c.After), c.Answer);
        EXPECT_EQ(key.DupIndex(), c.DupIndex);
    }
    Indexes->ReleasePage(*page);
}

TEST_F(IndexTest, NullSortsFirstAndLastInADescendingColumn) {
    TWDBBaseTable& table = MakeTable(256);
    Open(table);
    TWDBIndexNavigator ascending(*Indexes, 1);
    TWDBIndexNavigator descending(*Indexes, 2);
    for (int32_t id = 1; id <= 3; ++id) {
        for (int32_t indexNo : {1, 2}) {
            auto key = Key(indexNo, id == 2 ? 0 : id, id);
            if (id == 2) {
                key->Item(0)->SetNull(true);
            }
            (indexNo == 1 ? ascending : descending).InsertKey(*key, id);
        }
    }
    auto rows = [](TWDBIndexNavigator& nav) {
        std::vector<int32_t> result;
        bool restart = false;
        for (bool ok = nav.FirstRow(restart); ok; ok = nav.NextRow(restart)) {
            result.push_back(nav.GetCurrentRow());
        }
        return result;
    };
    EXPECT_EQ(rows(ascending), (std::vector<int32_t>{2, 1, 3}));
    EXPECT_EQ(rows(descending), (std::vector<int32_t>{3, 1, 2}));
}

// A binary search of a one-Integer key over a page's bytes lands where the linear search
// through the generic key compare lands: the primary key (unique layout), a normal index
// (duplicates) and a descending one, with a NULL entry, duplicates and the Integer extremes,
// for keys on, between and beyond the entries.
TEST_F(IndexTest, IntegerKeySearchesLandAsTheLinearSearch) {
    TWDBBaseTable& table = MakeTable(4096);
    Open(table);
    const std::vector<int32_t> stored = {INT32_MIN, -70000, -5, -1, 0, 3, 8, 8, 8, 41,
                                         1000,      65536,  INT32_MAX - 1, INT32_MAX};
    for (int32_t indexNo : {0, 1, 2}) {
        SCOPED_TRACE(indexNo);
        TWDBIndexPage* page = OneLeafOf(indexNo, stored);
        TWDBIndex& index = Indexes->GetIndex();
        std::vector<int32_t> sought = {INT32_MIN, INT32_MIN + 1, -70001, -3, 2, 8, 9, 42,
                                       65535,     INT32_MAX - 1, INT32_MAX};
        for (int32_t value : stored) {
            sought.push_back(value);
        }
        TWDBIndexKey binary(1, index);
        binary.SetPage(page);
        TWDBIndexKey linear(1, index);
        linear.SetPage(page);
        for (int32_t value : sought) {
            SCOPED_TRACE(value);
            auto key = Key(indexNo, value, 0);
            const int first = page->SearchFirst(binary, *key, 0, false, false);
            EXPECT_EQ(first, page->SearchFirst(linear, *key, 0, true, false));
            EXPECT_EQ(binary.KeyIndex(), linear.KeyIndex());
            EXPECT_EQ(binary.DupIndex(), linear.DupIndex());
            const int after = page->SearchAfter(binary, *key, 0, false, false);
            EXPECT_EQ(after, page->SearchAfter(linear, *key, 0, true, false));
            EXPECT_EQ(binary.KeyIndex(), linear.KeyIndex());
            // An exact search of a stored key stops on its entry, as the first-key search does.
            if (first == 0) {
                EXPECT_EQ(page->SearchExact(binary, *key, false), 0);
                page->SearchFirst(linear, *key, 0, true, false);
                EXPECT_EQ(binary.KeyIndex(), linear.KeyIndex());
            }
        }
        Indexes->ReleasePage(*page);
    }
}

// A search started from any entry (keys in near order start where the last one ended) lands
// where the binary search lands, for every key inside the leaf: the primary key, a normal
// index with a NULL entry and duplicates, and a descending one; hints on, before and after
// the answer, at both ends and outside the page.
TEST_F(IndexTest, ASearchFromAnyEntryLandsAsTheBinarySearch) {
    TWDBBaseTable& table = MakeTable(4096);
    Open(table);
    const std::vector<int32_t> stored = {-70000, -5, -1, 0, 3, 8, 8, 8, 41, 1000, 65536};
    for (int32_t indexNo : {0, 1, 2}) {
        SCOPED_TRACE(indexNo);
        TWDBIndexPage* page = OneLeafOf(indexNo, stored);
        TWDBIndex& index = Indexes->GetIndex();
        const int32_t count = page->EntryCount();
        const uint8_t* entries = page->Data().Memory() + page->HeaderSize();
        TWDBIndexKey binary(1, index);
        binary.SetPage(page);
        TWDBIndexKey near(1, index);
        near.SetPage(page);
        int inside = 0;
        // Every key from -10 to 1001, and keys every 1,111 beyond.
        for (int32_t value = -70001; value <= 65537;
             value += value < -10 || value > 1001 ? 1111 : 1) {
            auto key = Key(indexNo, value, 0);
            const TWDBPreparedIndexKey prepared(binary, *key);
            ASSERT_TRUE(prepared.Usable());
            if (prepared.Compare(entries) >= 0 ||
                prepared.Compare(entries + static_cast<ptrdiff_t>(count - 1) *
                                               page->EntrySize()) < 0) {
                continue;
            }
            ++inside;
            const int expected = indexNo == 0 ? page->SearchExact(binary, *key, false)
                                              : page->SearchFirst(binary, *key, 0, false, false);
            for (int32_t hint = -2; hint <= count + 2; ++hint) {
                SCOPED_TRACE(::testing::Message() << "key " << value << " hint " << hint);
                near.SetKeyIndex(count - 1);
                near.SetDupIndex(0);
                EXPECT_EQ(page->SearchNear(near, prepared, hint), expected);
                EXPECT_EQ(near.KeyIndex(), binary.KeyIndex());
                EXPECT_EQ(near.DupIndex(), binary.DupIndex());
            }
        }
        // Keys on, between and past the entries, at either end of the leaf.
        EXPECT_GT(inside, 40);
        Indexes->ReleasePage(*page);
    }
}

TEST_F(IndexTest, SetToSequenceNumberAboveTheCountLandsOnTheLastKey) {
    TWDBBaseTable& table = MakeTable(256);
    Open(table);
    TWDBIndexNavigator pk(*Indexes, 0);
    for (int32_t k = 1; k <= 100; ++k) {
        pk.InsertKey(*Key(0, k, 0), k);
    }
    bool restart = false;
    for (const auto& [number, row] : std::vector<std::pair<int32_t, int32_t>>{
             {1, 1}, {30, 30}, {70, 70}, {100, 100}, {150, 100}}) {
        SCOPED_TRACE(number);
        pk.SetToSequenceNumber(number, restart);
        EXPECT_EQ(pk.GetCurrentRow(), row);
    }
    // Estimates grow with the key and a range's estimates enclose it.
    Indexes->SetCurrentIndex(0);
    EXPECT_EQ(Indexes->EstimateReadBytes(1000),
              256 * ((1000 + Indexes->GetAvgExternalKeys() - 1) / Indexes->GetAvgExternalKeys()));
    int32_t previous = -1;
    for (int32_t k : {1, 25, 50, 75, 100}) {
        const int32_t first = pk.EstimateFirstPosition(*Key(0, k, 0), 0, false, restart);
        const int32_t last = pk.EstimateLastPosition(*Key(0, k, 0), 0, false, restart);
        EXPECT_GT(first, previous);
        EXPECT_GE(last, first);
        previous = first;
    }
}

TEST_F(IndexModelTest, DescendingInsertsAndDeletesKeepTheTreeSound) {
    TWDBBaseTable& table = MakeRowTable(256);
    OpenRows(table);
    for (int32_t k = 2000; k >= 1; --k) {
        Insert(k, {});
    }
    EXPECT_FALSE(VerifyFindsErrors(false));
    Indexes->SetCurrentIndex(0);
    EXPECT_GT(Indexes->GetInternalPages(), 0);  // three levels at least
    // Deleting all but one row hands the primary key's root down to a single root leaf (a
    // collapse moves the root one level per delete).
    std::vector<int32_t> ids;
    for (const auto& entry : Model) {
        ids.push_back(entry.first);
    }
    for (size_t i = 0; i + 1 < ids.size(); ++i) {
        Delete(ids[i]);
    }
    EXPECT_FALSE(VerifyFindsErrors(false));
    Indexes->SetCurrentIndex(0);
    TWDBIndexPage* root = Indexes->GetPage(Indexes->GetRootPage());
    EXPECT_EQ(root->PageType(), kIndexPageRootLeaf);
    Indexes->ReleasePage(*root);
    EXPECT_EQ(Indexes->GetInternalPages(), 0);
    EXPECT_EQ(Indexes->GetExternalPages(), 1);
    Delete(ids.back());
    for (int32_t i = 0; i < 3; ++i) {
        Indexes->SetCurrentIndex(i);
        EXPECT_EQ(Indexes->GetRootPage(), 0);
    }
    EXPECT_TRUE(Session.Logged.empty());
}

TEST_F(IndexModelTest, VerificationReportsAndRepairsWrongKeyCountsAndLoopingFreeLists) {
    TWDBBaseTable& table = MakeRowTable(256);
    OpenRows(table);
    for (int32_t k = 1; k <= 300; ++k) {
        Insert(k, {u"word"});
    }
    for (int32_t id = 1; id <= 250; ++id) {
        Delete(id);
    }
    Flush();
    const int32_t head = Indexes->FreeListHead();
    ASSERT_GT(head, 0);
    Indexes->SetCurrentIndex(1);
    const int32_t keys = Indexes->GetExternalKeys();
    Manager.reset();
    // ExternalKeys of index 1 (ByS) off by 5; the free list's head links to itself.
    const std::vector<uint8_t> wrong = Hex("00000000");
    std::vector<uint8_t> bad(4);
    const int32_t badKeys = keys + 5;
    std::memcpy(bad.data(), &badKeys, 4);
    Patch("T.WDBIdx", 54 + 20 + 16, bad);
    Open(table);
    bool errors = false;
    Indexes->Verify(errors, false);
    EXPECT_TRUE(errors);
    ASSERT_EQ(Session.Logged.size(), 1U);
    EXPECT_NE(Session.Logged[0].find("Invalid external index page key count (" +
                                     std::to_string(badKeys) + ")"),
              std::string::npos)
        << Session.Logged[0];
    Session.Logged.clear();
    Indexes->Verify(errors, true);
    Indexes->SetCurrentIndex(1);
    EXPECT_EQ(Indexes->GetExternalKeys(), keys);
    Session.Logged.clear();
    errors = false;
    Indexes->Verify(errors, false);
    EXPECT_FALSE(errors);

    // A loop in the free list: reported once, and cut with repair.
    Manager.reset();
    std::vector<uint8_t> link(4);
    std::memcpy(link.data(), &head, 4);
    Patch("T.WDBIdx", static_cast<int64_t>(kPageArea) + (head - 1) * 256, link);
    Open(table);
    Indexes->Verify(errors, false);
    ASSERT_EQ(Session.Logged.size(), 1U);
    EXPECT_NE(
        Session.Logged[0].find("Recursive next index page pointer (" + std::to_string(head) + ")"),
        std::string::npos)
        << Session.Logged[0];
    Session.Logged.clear();
    Indexes->Verify(errors, true);
    EXPECT_TRUE(table.Indexes().Items(0).Rebuild());
    Session.Logged.clear();
    errors = false;
    Indexes->Verify(errors, false);
    EXPECT_FALSE(errors);
    EXPECT_TRUE(Session.Logged.empty());
}

TEST_F(IndexModelTest, DroppingTheSecondOfThreeIndexesMovesTheThirdEntryUp) {
    TWDBBaseTable& table = MakeRowTable(256);
    OpenRows(table);
    for (int32_t k = 1; k <= 100; ++k) {
        Insert(k, {u"word"});
    }
    Flush();
    const std::vector<TWDBIndexHeader> before = Indexes->Headers();
    ASSERT_TRUE(Indexes->DropIndexPages(1));
    ASSERT_GE(Indexes->Headers().size(), 3U);
    EXPECT_EQ(Indexes->Headers()[1].RootPage, before[2].RootPage);
    EXPECT_EQ(Indexes->Headers()[1].ExternalKeys, before[2].ExternalKeys);
    EXPECT_EQ(Indexes->Headers()[2].RootPage, before[3].RootPage);
    const std::vector<uint8_t> file = Bytes("T.WDBIdx");
    std::vector<uint8_t> expected(20);
    std::memcpy(expected.data(), &before[2].RootPage, 4);
    EXPECT_EQ(Slice(file, 54 + 20, 4), Slice(expected, 0, 4));
}

TEST_F(IndexModelTest, FindKeyWithACompareLengthOnALocaleColumnLandsOnTheFirstPrefixMatch) {
    auto owned = Catalog.NewTable(u"L");
    owned->AddRowIDColumn();
    TWDBColumn& name = owned->AddColumn(u"N", TWDBDataType::Char, 10);
    name.SetCollation(1033);
    TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
    table.SetIndexPageSize(256);
    AddIndex(table, u"ByN", kIndexNormal, u"N");
    Open(table);
    TWDBIndexNavigator nav(*Indexes, 0);
    const std::u16string names[] = {u"banana", u"apricot",  u"Apple", u"apex",  u"cherry",
                                    u"b",      u"aardvark", u"apse",  u"zebra", u"ap"};
    for (int32_t id = 1; id <= 10; ++id) {
        auto key = std::make_unique<TWDBContainedIndexKeyValues>(1, Indexes->GetIndex());
        key->Item(0)->SetAsString(names[id - 1]);
        key->SetKeyRowID(id);
        nav.InsertKey(*key, id);
    }
    TWDBContainedIndexKeyValues search(1, Indexes->GetIndex());
    search.Item(0)->SetAsString(u"apx");
    bool restart = false;
    EXPECT_EQ(nav.FindRow(search, 2, false, restart), 0);
    EXPECT_EQ(nav.Key().Item(0)->GetAsString(), u"ap");
    search.Item(0)->SetAsString(u"apr");
    EXPECT_EQ(nav.FindRow(search, 0, false, restart), 1);  // lands after, on "apricot"
    EXPECT_EQ(nav.Key().Item(0)->GetAsString(), u"apricot");

    // Plain values (not a key) and keys in turn on one navigator land alike.
    TWDBParamValues plain(1);
    auto value = std::make_unique<TWDBParamValue>(1);
    value->SetDataType(TWDBDataType::Char);
    value->SetLength(10);
    plain.Add(std::move(value));
    for (const std::u16string text : {u"apr", u"ch", u"apse"}) {
        plain.Item(0)->SetAsString(text);
        search.Item(0)->SetAsString(text);
        const int32_t byValues = nav.FindRow(plain, 0, false, restart);
        const std::u16string landedByValues = nav.Key().Item(0)->GetAsString();
        EXPECT_EQ(nav.FindRow(search, 0, false, restart), byValues)
            << std::string(text.begin(), text.end());
        EXPECT_EQ(nav.Key().Item(0)->GetAsString(), landedByValues);
    }
    plain.Item(0)->SetAsString(u"apse");
    EXPECT_EQ(nav.FindRow(plain, 0, false, restart), 0);
    EXPECT_EQ(nav.Key().Item(0)->GetAsString(), u"apse");
}

TEST_F(IndexModelTest, ANavigatorInAnotherProcessRestartsAfterACommit) {
    TWDBBaseTable& table = CommittedRows(200);
    TWDBIndexNavigator nav(*Indexes, 0);
    bool restart = false;
    ASSERT_TRUE(nav.FirstRow(restart));
    Indexes->ClearCache(false);
    CommitKeyZeroInAnotherProcess(table, 1);
    for (int32_t i = 0; i < 400 && !restart; ++i) {
        if (!nav.NextRow(restart)) {
            break;
        }
    }
    EXPECT_TRUE(restart);
    Manager->Synchronize();
    restart = false;
    EXPECT_EQ(Walk(nav, true).size(), 201U);
    EXPECT_FALSE(restart);
}

TEST_F(IndexModelTest, FindEqualKeyRowSeesAnotherProcessesCommit) {
    TWDBBaseTable& table = CommittedRows(200);
    TWDBIndexNavigator nav(*Indexes, 0);
    auto key = std::make_unique<TWDBContainedIndexKeyValues>(1, table.Indexes().Items(0));
    key->Item(0)->SetAsInteger(0);
    EXPECT_EQ(nav.FindEqualKeyRow(*key, 0), 0);
    Indexes->ClearCache(false);
    CommitKeyZeroInAnotherProcess(table, 9999);
    EXPECT_EQ(nav.FindEqualKeyRow(*key, 0), 9999);
}

TEST_F(IndexTest, DamagedPageCountsAreCorruptNotReadPastTheEnd) {
    TWDBBaseTable& table = MakeTable(256);
    Open(table);
    TWDBIndexNavigator pk(*Indexes, 0);
    pk.InsertKey(*Key(0, 1, 0), 1);
    Indexes->WriteHeader(false);
    Manager.reset();
    Patch("T.WDBIdx", static_cast<int64_t>(kPageArea) + 9, {0xFF, 0x7F});  // EntryCount
    Open(table);
    TWDBIndexNavigator again(*Indexes, 0);
    bool restart = false;
    const auto error = ErrorOf([&] { again.FirstRow(restart); });
    EXPECT_EQ(error.Code, 601);
    EXPECT_EQ(error.Text, "The table T is corrupt (Invalid index page 1 key count (32767))");
}

}  // namespace
}  // namespace wrendb

namespace wrendb {
namespace {

TEST_F(IndexModelTest, ATextIndexIgnoresAWordItHoldsForTheRowAndAMissingWord) {
    TWDBBaseTable& table = MakeRowTable(256);
    OpenRows(table);
    TWDBIndexNavigator words(*Indexes, 3);
    Indexes->SetCurrentIndex(3);
    TWDBContainedIndexKeyValues key(1, Indexes->GetIndex());
    key.Item(0)->SetAsString(u"word");
    key.SetKeyRowID(5);
    words.InsertKey(key, 5);
    EXPECT_NO_THROW(words.InsertKey(key, 5));
    EXPECT_EQ(words.GetRowCount(), 1);
    key.SetKeyRowID(6);
    EXPECT_NO_THROW(words.DeleteKey(key));
    EXPECT_EQ(words.GetRowCount(), 1);
}

}  // namespace
}  // namespace wrendb

namespace wrendb {
namespace {

TEST_F(IndexModelTest, PagesFreedByOneIndexServeAnother) {
    TWDBBaseTable& table = MakeRowTable(256);
    OpenRows(table);
    for (int32_t k = 1; k <= 300; ++k) {
        Insert(k, {});
    }
    Flush();
    // The primary key's full pages go to the free list and leave the cache; the text index,
    // whose entries are wider, reads them back from the file when it takes them.
    Indexes->EmptyIndexPages(0);
    Indexes->ClearCache(false);
    ASSERT_GT(Indexes->FreeListHead(), 0);
    for (int32_t k = 301; k <= 600; ++k) {
        Insert(k, {u"alpha", u"beta", u"gamma"});
    }
    Indexes->SetCurrentIndex(0);
    EXPECT_EQ(Indexes->GetExternalKeys(), 300);
    TWDBIndexNavigator words(*Indexes, 3);
    EXPECT_EQ(WalkWords(words).size(), 900U);
    Flush();
    bool errors = false;
    Indexes->Verify(errors, false);
    EXPECT_FALSE(errors);
    EXPECT_TRUE(Session.Logged.empty());
}

}  // namespace
}  // namespace wrendb

namespace wrendb {
namespace {

TEST_F(IndexTest, ExactPositioningProbesAndReadAhead) {
    TWDBBaseTable& table = MakeTable(256);
    Open(table);
    TWDBIndexNavigator normal(*Indexes, 1);
    // Key k % 3 for row k: rows 3, 6, 9, ... share key 0 and have consecutive KeyRowIDs.
    for (int32_t k = 1; k <= 60; ++k) {
        normal.InsertKey(*Key(1, k % 3, k), k);
    }
    EXPECT_TRUE(normal.KeyExists(*Key(1, 2, 5), 5));
    EXPECT_FALSE(normal.KeyExists(*Key(1, 2, 5), 6));  // another row number
    EXPECT_FALSE(normal.KeyExists(*Key(1, 2, 6), 6));  // no such (key, KeyRowID)
    bool restart = false;
    EXPECT_EQ(normal.FindKeyWithRowID(*Key(1, 1, 31), restart), 0);
    EXPECT_EQ(normal.GetCurrentRow(), 31);
    EXPECT_EQ(normal.FindKeyWithRowID(*Key(1, 1, 32), restart), 1);  // lands on the next, 34
    EXPECT_EQ(normal.GetCurrentRow(), 34);
    // The first key: BOF after probing backward; not the last: no EOF after probing forward.
    TWDBContainedIndexKeyValues first(1, Indexes->GetIndex());
    first.Item(0)->SetAsInteger(0);
    EXPECT_EQ(normal.FindRow(first, 0, false, restart), 0);
    normal.SyncAfterFind(true, true, restart);
    EXPECT_TRUE(normal.IsBOF());
    EXPECT_FALSE(normal.IsEOF());
    EXPECT_EQ(normal.GetCurrentRow(), 3);
    // Rows 3, 6, 9 are not consecutive; a primary key over consecutive rows is.
    EXPECT_EQ(normal.GetReadAheadCount(0, kNavigateForward, 10), 1);
    TWDBIndexNavigator pk(*Indexes, 0);
    for (int32_t k = 1; k <= 20; ++k) {
        pk.InsertKey(*Key(0, k, 0), k);
    }
    ASSERT_TRUE(pk.FirstRow(restart));
    EXPECT_EQ(pk.GetReadAheadCount(0, kNavigateForward, 5), 5);
    EXPECT_EQ(pk.GetReadAheadCount(0, 0, 5), 1);
}

// The read-ahead count of a position (the run of consecutive row numbers on its leaf, read in
// place) against the positions Next and Prior meet on the leaf, at every position of a unique,
// a duplicate and a descending index whose runs break at irregular places, both ways, with
// limits below, at and above the runs.
TEST_F(IndexTest, ReadAheadCountsTheRunsNextAndPriorMeetOnTheLeaf) {
    TWDBBaseTable& table = MakeTable(256);
    Open(table);
    // Row k (1..300) has key k / 4 and row number k + (k / 7) * 2 + (k / 11): runs of 1 to 7.
    const auto number = [](int32_t k) { return k + (k / 7) * 2 + k / 11; };
    for (int32_t index = 0; index < 3; ++index) {
        TWDBIndexNavigator navigator(*Indexes, index);
        for (int32_t k = 1; k <= 300; ++k) {
            navigator.InsertKey(*Key(index, index == 0 ? k : k / 4, k), number(k));
        }
        for (const int32_t direction : {kNavigateForward, kNavigateBackward}) {
            bool restart = false;
            bool ok = navigator.FirstRow(restart);
            int32_t positions = 0;
            while (ok) {
                const TWDBIndexPage& page = navigator.CurrentPage();
                for (const int32_t limit : {1, 3, 8, 1000}) {
                    SCOPED_TRACE(::testing::Message() << "index " << index << ", direction "
                                                      << direction << ", position " << positions
                                                      << ", limit " << limit);
                    // The model: a key stepped over the leaf.
                    TWDBIndexKey scan(1, Indexes->GetIndex());
                    scan.SetPage(const_cast<TWDBIndexPage*>(&page));
                    scan.CopyPosition(navigator.Key());
                    int32_t expected = 1;
                    for (int32_t row = scan.GetRowNumber();
                         expected < limit &&
                         (direction == kNavigateForward ? scan.Next() : scan.Prior());
                         ++expected) {
                        row += direction == kNavigateForward ? 1 : -1;
                        if (scan.GetRowNumber() != row) {
                            break;
                        }
                    }
                    EXPECT_EQ(navigator.GetReadAheadCount(0, direction, limit), expected);
                }
                ++positions;
                ok = navigator.NextRow(restart);
            }
            EXPECT_EQ(positions, 300);
            EXPECT_FALSE(restart);
        }
    }
}

}  // namespace
}  // namespace wrendb

namespace wrendb {
namespace {

// Bottom-up builds from runs of sorted keys give the trees the inserts give: the same entries in
// both directions, counters and separators a verification accepts, and a tree the navigator
// goes on changing; a key the index cannot hold twice is refused, within a run or between runs.
class IndexBuildTest : public IndexModelTest, public ::testing::WithParamInterface<int32_t> {
protected:
    // A row of the model without keys: the indexes are built afterwards.
    int32_t InsertRowOnly(int32_t key) {
        const int32_t id = Rows->NextRowID();
        TRow row{0, key, {}};
        Fill(id, row);
        int32_t counter = 0;
        RowNavigator->InsertRow(Rows->NextVersion(), *Values, row.Number, counter);
        Model[id] = row;
        return id;
    }

    // Index i built from entries (key, KeyRowID, row) in runs of runSize, each sorted in the
    // index's order; the texts of the errors the appends raised (their keys left out).
    std::vector<std::string> Build(int32_t i, const std::vector<TEntry>& entries, size_t runSize,
                                   bool descending) {
        TWDBIndexBuilder builder(*Indexes, i);
        std::vector<std::string> refused;
        for (size_t start = 0; start < entries.size(); start += runSize) {
            std::vector<TEntry> run(entries.begin() + static_cast<std::ptrdiff_t>(start),
                                    entries.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                          entries.size(), start + runSize)));
            std::stable_sort(run.begin(), run.end(), [&](const TEntry& a, const TEntry& b) {
                const int32_t left = descending ? -std::get<0>(a) : std::get<0>(a);
                const int32_t right = descending ? -std::get<0>(b) : std::get<0>(b);
                return std::tie(left, std::get<1>(a)) < std::tie(right, std::get<1>(b));
            });
            for (const auto& [key, id, row] : run) {
                const auto error = ErrorOf([&] { builder.Add(*Key(i, key, id), row); });
                if (error.Code != -1) {
                    refused.push_back(error.Text);
                }
            }
            builder.EndRun();
        }
        builder.Write([&](int32_t, const std::function<void()>& append) {
            const auto error = ErrorOf(append);
            if (error.Code != -1) {
                refused.push_back(error.Text);
            }
        });
        return refused;
    }

    // The model's entries of the primary key, the normal and the descending index.
    std::vector<std::vector<TEntry>> Expected() {
        std::vector<std::vector<TEntry>> result(3);
        for (const auto& [id, row] : Model) {
            result[0].emplace_back(row.Key, 0, row.Number);
            result[1].emplace_back(row.Key % 5, id, row.Number);
            result[2].emplace_back(-(row.Key % 5), id, row.Number);
        }
        for (auto& entries : result) {
            std::sort(entries.begin(), entries.end());
        }
        for (auto& entry : result[2]) {
            std::get<0>(entry) = -std::get<0>(entry);
        }
        return result;
    }

    void ExpectTrees(const std::vector<std::unique_ptr<TWDBIndexNavigator>>& navs) {
        const auto expected = Expected();
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(Walk(*navs[i], true), expected[i]);
            EXPECT_EQ(Walk(*navs[i], false), expected[i]);
        }
        EXPECT_FALSE(VerifyFindsErrors(false));
        EXPECT_TRUE(Session.Logged.empty()) << (Session.Logged.empty() ? "" : Session.Logged[0]);
    }
};

TEST_P(IndexBuildTest, RunsMergeIntoTheTreeTheInsertsGive) {
    const int32_t count = GetParam();
    {
        TWDBBaseTable& table = MakeRowTable(256);
        OpenRows(table);
        std::mt19937 random(static_cast<uint32_t>(count));
        std::set<int32_t> used;
        while (static_cast<int32_t>(used.size()) < count) {
            used.insert(static_cast<int32_t>(random() % 100000));
        }
        std::vector<int32_t> keys(used.begin(), used.end());
        std::shuffle(keys.begin(), keys.end(), random);
        for (const int32_t key : keys) {
            InsertRowOnly(key);
        }
        // Row order, so that the runs overlap in key order.
        std::vector<std::vector<TEntry>> entries(3);
        for (const auto& [id, row] : Model) {
            entries[0].emplace_back(row.Key, 0, row.Number);
            entries[1].emplace_back(row.Key % 5, id, row.Number);
            entries[2].emplace_back(row.Key % 5, id, row.Number);
        }
        for (int32_t i = 0; i < 3; ++i) {
            EXPECT_TRUE(Build(i, entries[static_cast<size_t>(i)], 700, i == 2).empty());
        }
        std::vector<std::unique_ptr<TWDBIndexNavigator>> navs;
        for (int32_t i = 0; i < 3; ++i) {
            navs.push_back(std::make_unique<TWDBIndexNavigator>(*Indexes, i));
        }
        ExpectTrees(navs);
        if (count == 3000) {
            Indexes->SetCurrentIndex(0);
            EXPECT_GT(Indexes->GetInternalPages(), 0);  // three levels at least
        }
        // The navigator splits and merges the built pages as its own.
        for (int32_t k = 0; k < 300; ++k) {
            Insert(200000 + k * 7 % 300, {});
            auto it = Model.begin();
            std::advance(it, static_cast<long>(random() % Model.size()));
            Delete(it->first);
        }
        ExpectTrees(navs);
    }
}

// Keys handed over in the index's order, each said to follow the one before when its key
// columns differ (held straight after it), the rest compared (equal keys: duplicates joining
// the last one held): the tree the inserts give.
TEST_P(IndexBuildTest, KeysInOrderGiveTheTreeTheInsertsGive) {
    const int32_t count = GetParam();
    TWDBBaseTable& table = MakeRowTable(256);
    OpenRows(table);
    for (int32_t k = 0; k < count; ++k) {
        InsertRowOnly(k * 3 + k % 7);
    }
    const auto sorted = Expected();
    // Each index's leaf entries and its key and page counters: an equal key held as an entry of
    // its own instead of a duplicate of the one before shows there (the walks give the same
    // entries).
    const auto counters = [&](int32_t i) {
        int32_t leafEntries = 0;
        TWDBIndexNavigator navigator(*Indexes, i);
        bool restart = false;
        int32_t page = -1;
        for (bool ok = navigator.FirstRow(restart); ok; ok = navigator.NextRow(restart)) {
            if (navigator.CurrentPage().Number() != page) {
                page = navigator.CurrentPage().Number();
                leafEntries += navigator.CurrentPage().EntryCount();
            }
        }
        Indexes->SetCurrentIndex(i);
        return std::vector<int32_t>{leafEntries, Indexes->GetExternalKeys(),
                                    Indexes->GetExternalPages(), Indexes->GetInternalKeys(),
                                    Indexes->GetInternalPages()};
    };
    std::vector<std::vector<int32_t>> inOrder;
    for (int32_t i = 0; i < 3; ++i) {
        TWDBIndexBuilder builder(*Indexes, i);
        const auto& entries = sorted[static_cast<size_t>(i)];
        for (size_t n = 0; n < entries.size(); ++n) {
            const auto& [key, id, row] = entries[n];
            const bool after = n > 0 && std::get<0>(entries[n - 1]) != key;
            builder.AppendInOrder(*Key(i, key, id), row, after);
        }
        builder.Complete();
        inOrder.push_back(counters(i));
    }
    std::vector<std::unique_ptr<TWDBIndexNavigator>> navs;
    for (int32_t i = 0; i < 3; ++i) {
        navs.push_back(std::make_unique<TWDBIndexNavigator>(*Indexes, i));
    }
    ExpectTrees(navs);
    // The same entries merged from one run compare every key with the one before.
    for (int32_t i = 0; i < 3; ++i) {
        Indexes->InitIndexHeader(i);
        const auto& entries = sorted[static_cast<size_t>(i)];
        EXPECT_TRUE(Build(i, entries, std::max<size_t>(entries.size(), 1), i == 2).empty());
        EXPECT_EQ(counters(i), inOrder[static_cast<size_t>(i)]) << i;
    }
    // A key that follows given as its number (the general call where the builder refuses it:
    // a leaf's first key, a full leaf): the same tree. Every index here is of one Integer.
    int32_t taken = 0;
    for (int32_t i = 0; i < 3; ++i) {
        Indexes->InitIndexHeader(i);
        TWDBIndexBuilder builder(*Indexes, i);
        const auto& entries = sorted[static_cast<size_t>(i)];
        for (size_t n = 0; n < entries.size(); ++n) {
            const auto& [key, id, row] = entries[n];
            const bool after = n > 0 && std::get<0>(entries[n - 1]) != key;
            if (after && builder.AppendIntegerInOrder(key, id, row)) {
                ++taken;
            } else {
                builder.AppendInOrder(*Key(i, key, id), row, after);
            }
        }
        builder.Complete();
        EXPECT_EQ(counters(i), inOrder[static_cast<size_t>(i)]) << i;
    }
    ExpectTrees(navs);
    EXPECT_EQ(taken > 0, count > 1);
}

// A key given as an Integer's number where the index is of another type of the same or another
// width is the general call's: the builder refuses it, even after a first key.
TEST_F(IndexBuildTest, ANumberKeyIsRefusedByAnIndexOfAnotherType) {
    auto owned = Catalog.NewTable(u"T");
    owned->AddRowIDColumn();
    owned->AddColumn(u"B", TWDBDataType::BigInt);
    owned->AddColumn(u"D", TWDBDataType::Date);
    TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
    table.SetIndexPageSize(256);
    AddIndex(table, u"ByB", kIndexNormal, u"B");
    AddIndex(table, u"ByD", kIndexNormal, u"D");
    Open(table);
    for (int32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        TWDBIndexBuilder builder(*Indexes, i);
        Indexes->SetCurrentIndex(i);
        TWDBContainedIndexKeyValues key(1, Indexes->GetIndex());
        if (i == 0) {
            key.Item(0)->SetAsLargeInt(1);
        } else {
            key.Item(0)->SetAsDate(1);
        }
        key.SetKeyRowID(1);
        builder.AppendInOrder(key, 1);
        EXPECT_FALSE(builder.AppendIntegerInOrder(2, 2, 2));
        builder.Complete();
    }
}

// Sizes: nothing, one root leaf, two levels, three levels and more.
INSTANTIATE_TEST_SUITE_P(Sizes, IndexBuildTest, ::testing::Values(0, 3, 40, 3000));

TEST_F(IndexBuildTest, AKeyHeldTwiceIsRefusedWithinARunAndBetweenRuns) {
    TWDBBaseTable& table = MakeRowTable(256);
    OpenRows(table);
    for (int32_t k = 1; k <= 200; ++k) {
        InsertRowOnly(k);
    }
    // Pages of 27 keys, in a run as in the index: key 27 again lands where a page starts, key
    // 120 again in the middle of one. One run holding all, or the copies in a run of their own.
    std::vector<TEntry> entries;
    for (int32_t row = 1; row <= 200; ++row) {
        entries.emplace_back(row, 0, row);
    }
    entries.emplace_back(27, 0, 7);
    entries.emplace_back(120, 0, 9);
    const std::string duplicate = "The table T is corrupt (The index PK contains duplicate keys)";
    for (const size_t runSize : {size_t{100}, size_t{202}}) {
        SCOPED_TRACE(runSize);
        Indexes->InitIndexHeader(0);
        EXPECT_EQ(Build(0, entries, runSize, false),
                  std::vector<std::string>(2, duplicate));
        TWDBIndexNavigator pk(*Indexes, 0);
        std::vector<TEntry> expected;
        for (int32_t row = 1; row <= 200; ++row) {
            expected.emplace_back(row, 0, row);
        }
        EXPECT_EQ(Walk(pk, true), expected);
    }
}

}  // namespace
}  // namespace wrendb
