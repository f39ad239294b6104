#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/le_bytes.h"
#include "engines/tarn/cursor/tests/cursor_fixture.h"
#include "engines/tarn/sql/exp_token.h"
#include "engines/tarn/sql/expression_evaluator.h"
#include "engines/tarn/sql/expression_parser.h"
#include "engines/tarn/sql/expression_verifier.h"

namespace tarn {

namespace {

// "word:value" per word of the list, in list order.
std::string Listed(const TDataCursor::TTextWordList& words) {
    std::string out;
    for (int i = 0; i < words.Words.Count(); ++i) {
        out += (i > 0 ? " " : "") + words.Words[i] + ":" +
               std::to_string(words.Values[static_cast<size_t>(i)]);
    }
    return out;
}

}  // namespace

// Id INTEGER (primary), Title VARCHAR(100) and Notes MEMO (both text-indexed), Plain
// VARCHAR(40) (not text-indexed); opened exclusively.
class DataCursorTextTest : public DataCursorTest {
protected:
    void SetUp() override {
        DataCursorTest::SetUp();
        TCreateTableDef def;
        def.Fields = {Field("Id", kFieldInteger), Field("Title", kFieldString, 100),
                      Field("Notes", kFieldBlob, 0, kSubtypeMemo),
                      Field("Plain", kFieldString, 40)};
        def.Indexes[0] = IndexOn("", {1}, true);
        def.Indexes[kTextIndexSlot].FieldNumbers[0] = 2;
        def.Indexes[kTextIndexSlot].FieldNumbers[1] = 3;
        C = std::make_unique<TDataCursor>(FDb, "docs");
        C->CreateTable(def);
        C->OpenCursor(true);
    }
    void TearDown() override {
        Engine().SetTextIndexFilterHook(nullptr, nullptr);
        Engine().SetTextIndexTokenFilterHook(nullptr, nullptr);
        C.reset();
        DataCursorTest::TearDown();
    }
    const TFieldDescriptor& Title() const { return C->FieldDescAt(2); }
    const TFieldDescriptor& Notes() const { return C->FieldDescAt(3); }
    // Appends a record; answers it as stored (its link is its record number).
    std::vector<uint8_t> Append(int32_t id, const std::string& title, const std::string& notes) {
        std::vector<uint8_t> r(static_cast<size_t>(C->GetRecordSize()));
        C->InitRecord(r.data());
        C->SetFieldData(1, r.data(), &id);
        C->SetFieldData(2, r.data(), title.c_str());
        if (!notes.empty()) {
            C->OpenBlob(3, r.data(), 2);
            C->PutBlob(3, r.data(), 0, notes.data(), static_cast<int32_t>(notes.size()));
        }
        C->AppendRecord(r.data());
        if (!notes.empty()) {
            C->FreeBlob(3, r.data());
        }
        std::vector<uint8_t> stored(r.size());
        EXPECT_TRUE(C->ReadRecordByNumber(Number(r), stored.data()));
        return stored;
    }
    static int32_t Number(const std::vector<uint8_t>& r) { return GetI32(r.data() + 1); }
    static int32_t IdOf(const std::vector<uint8_t>& r) { return GetI32(r.data() + 5); }
    // TEXTSEARCH / TEXTOCCURS through the expression layer on a record of the cursor.
    std::string Evaluate(const std::string& text, const std::vector<uint8_t>& record) {
        TExpressionParser parser(C.get());
        parser.Query = C.get();
        parser.SetText(text, 1, 1);
        parser.NextToken();
        TExpTokenTree tree(parser.ParseExpression(pfPredicates));
        TExpressionVerifier verifier;
        verifier.SetColumnCallback(static_cast<TFieldDataSource*>(C.get()), ResolveFieldColumn);
        verifier.Verify(tree.get(), false, true);
        EvaluateExpression(tree.get(), record.data(), static_cast<TFieldDataSource*>(C.get()),
                           ReadFieldColumn, C->GetLocaleID());
        return tree->DataType == vtBoolean ? (GetU16(tree->Data()) != 0 ? "TRUE" : "FALSE")
                                           : std::to_string(GetU32(tree->Data()));
    }
    std::unique_ptr<TDataCursor> C;
};

TEST_F(DataCursorTextTest, SplitWordsFollowsTheTablesSettings) {
    const std::string q70(70, 'q');
    struct TCase {
        std::string Text;
        bool Wildcards;
        bool Counting;
        std::string Expected;
    } cases[] = {
        // Positions of first characters; the apostrophe is dropped without splitting the word,
        // and a repeated word (any case) keeps its first form.
        {"Hello, wo'rld  hello", false, false, "Hello:0 world:7"},
        {"Hello, wo'rld  hello", false, true, "Hello:2 world:1"},
        {"comp* x", true, false, "comp*:0 x:6"},
        {"comp* x", false, false, "comp:0 x:6"},
        {" ,.;  ", false, false, ""},
        {q70, false, false, std::string(61, 'q') + ":0"},
    };
    TDataCursor::TTextWordList words;
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.Text);
        C->SplitWords(Title(), t.Wildcards, t.Counting, words, t.Text);
        EXPECT_EQ(Listed(words), t.Expected);
    }
    // Other settings: only blanks separate, and "x" is neither a space nor an include character.
    TCharSet space;
    space.set(' ');
    TCharSet include;
    for (char ch : std::string("c#+")) {
        include.set(static_cast<uint8_t>(ch));
    }
    C->SetTextIndexParams(nullptr, space, include);
    C->SplitWords(Title(), false, true, words, "c# c++ cx#c x");
    EXPECT_EQ(Listed(words), "c#:1 c#c:1 c++:1");
    // The count of one word stops at 65535.
    std::string many;
    for (int i = 0; i < 65540; ++i) {
        many += "c ";
    }
    C->SplitWords(Title(), false, true, words, many);
    EXPECT_EQ(Listed(words), "c:65535");
}

TEST_F(DataCursorTextTest, TextSearchAndTextOccursMatchValues) {
    const std::string v = "The quick brown fox jumps over the lazy dog; the fox sleeps";
    const std::string q61(61, 'q');
    const std::string q70(70, 'q');
    struct TCase {
        std::string Search;
        std::string Value;
        bool Found;
        uint32_t Count;
    } cases[] = {
        {"quick fox", v, true, 3},
        {"QUICK Fox", v, true, 3},
        {"fox fox", v, true, 2},
        {"quick cat", v, false, 1},
        // Stop words are ignored, also when they are all there is.
        {"the", v, true, 0},
        {"the of a", "", true, 0},
        {"the quick", v, true, 1},
        {"", v, true, 0},
        // A trailing "*" asks for a word with that beginning; "*" alone for any word.
        {"qu*", v, true, 1},
        {"F*", v, true, 2},
        {"fox qx*", v, false, 2},
        {"*", v, true, 12},
        {"*", ", ;", false, 0},
        {"word", "word Word WORD", true, 3},
        // Long words count with their first 61 characters.
        {q61, q70, true, 1},
        {q70 + "x", q61, true, 1},
        {q61.substr(1), q70, false, 0},
    };
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.Search + " IN " + t.Value.substr(0, 20));
        EXPECT_EQ(C->TextSearch(Title(), t.Search, t.Value), t.Found);
        EXPECT_EQ(C->TextOccurs(Title(), t.Search, t.Value), t.Count);
    }
}

TEST_F(DataCursorTextTest, ExpressionsAskTheCursor) {
    const std::vector<uint8_t> r = Append(1, "A brown fox", "fox and fox and a hound");
    EXPECT_EQ(Evaluate("TEXTSEARCH('brown fox' IN Title)", r), "TRUE");
    EXPECT_EQ(Evaluate("TEXTSEARCH('hound' IN Title)", r), "FALSE");
    EXPECT_EQ(Evaluate("TEXTSEARCH('hou*' IN Notes)", r), "TRUE");
    EXPECT_EQ(Evaluate("TEXTOCCURS('fox', Notes)", r), "2");
    // Any column can be searched, indexed or not.
    EXPECT_EQ(Evaluate("TEXTOCCURS('*' IN Plain)", r), "0");
    EXPECT_EQ(C->TextSearch(int16_t{0}, "Title", "a brown fox", "fox"), std::optional<bool>(true));
    EXPECT_EQ(C->TextOccurs(int16_t{0}, "Nothing", "fox", "fox"), std::nullopt);
    // A closed cursor has no table to search.
    const TFieldDescriptor title = Title();
    C->CloseCursor();
    EXPECT_EQ(C->TextSearch(int16_t{2}, "Title", "fox", "fox"), std::nullopt);
    ExpectCode(TARN_NOCURRREC, [&] { C->TextOccurs(title, "fox", "fox"); });
    EXPECT_FALSE(C->IsTextIndexField(2));
}

TEST_F(DataCursorTextTest, TextFiltersChangeValuesAndLeaveWordsOut) {
    // The text filter spells values its way (search texts are not filtered); the token filter
    // leaves "secret" out; a filter that fails leaves the text or word as it was.
    Engine().SetTextIndexFilterHook(nullptr, [](void*, std::string_view, std::string_view,
                                                std::string& text) {
        if (text == "fail") {
            throw std::runtime_error("filter failed");
        }
        for (size_t at = text.find("colour"); at != std::string::npos; at = text.find("colour")) {
            text.replace(at, 6, "color");
        }
    });
    Engine().SetTextIndexTokenFilterHook(
        nullptr, [](void*, std::string_view, std::string_view, std::string_view word, bool& take) {
            if (word == "boom") {
                throw std::runtime_error("token filter failed");
            }
            take = word != "secret";
        });
    EXPECT_TRUE(C->TextSearch(Title(), "color", "colour"));
    EXPECT_FALSE(C->TextSearch(Title(), "colour", "colour"));
    EXPECT_EQ(C->TextOccurs(Title(), "*", "top secret"), 1u);
    EXPECT_TRUE(C->TextSearch(Title(), "fail", "fail"));
    EXPECT_EQ(C->TextOccurs(Title(), "boom", "boom boom"), 2u);
}

TEST_F(DataCursorTextTest, RebuiltEntriesVerifyAndAMissingWordIsFound) {
    EXPECT_TRUE(C->IsTextIndexField(2));
    EXPECT_TRUE(C->IsTextIndexField(3));
    EXPECT_FALSE(C->IsTextIndexField(1));
    EXPECT_FALSE(C->IsTextIndexField(4));
    EXPECT_FALSE(C->IsTextIndexField(0));
    std::vector<std::vector<uint8_t>> records = {
        Append(1, "red apples", "apples grow on trees"),
        Append(2, std::string(70, 'q'), ""),
        Append(3, "", "pears, plums and more plums"),
    };
    for (const auto& r : records) {
        EXPECT_TRUE(C->VerifyTextEntries(r.data(), Number(r)));
    }
    EXPECT_TRUE(
        C->CheckWords(2, Title(), Number(records[1]), IdOf(records[1]), std::string(61, 'q')));
    // A key that links to another record does not count.
    EXPECT_FALSE(C->CheckWords(2, Title(), Number(records[1]), IdOf(records[0]), "red"));

    // Removing every record's entries empties the text index; a rebuild puts them back, the
    // MEMO values read from the BLOB file.
    for (const auto& r : records) {
        C->RemoveTextEntries(r.data());
    }
    EXPECT_EQ(C->Table()->Index()->RootPage(kTextIndexSlot), 0);
    EXPECT_FALSE(C->VerifyTextEntries(records[0].data(), Number(records[0])));
    for (const auto& r : records) {
        C->AddAllTextEntries(r.data(), Number(r));
    }
    for (const auto& r : records) {
        EXPECT_TRUE(C->VerifyTextEntries(r.data(), Number(r)));
    }

    // One word's key gone (a MEMO word, a title word): verification of that record fails.
    C->RemoveWords(3, Notes(), IdOf(records[2]), "plums");
    EXPECT_FALSE(C->VerifyTextEntries(records[2].data(), Number(records[2])));
    EXPECT_TRUE(C->VerifyTextEntries(records[0].data(), Number(records[0])));
    C->RemoveWords(2, Title(), IdOf(records[0]), "apples");
    EXPECT_FALSE(C->VerifyTextEntries(records[0].data(), Number(records[0])));
    // Removing words that have no keys is no error.
    C->RemoveWords(2, Title(), IdOf(records[0]), "apples the nothing");

    // The cursor's own index and position are kept.
    EXPECT_EQ(C->IndexNumber(), 0);
    C->SetToBegin();
    std::vector<uint8_t> r(records[0].size());
    ASSERT_EQ(C->GetNextRecord(r.data()), TARN_NONE);
    EXPECT_EQ(IdOf(r), IdOf(records[0]));
}

TEST_F(DataCursorTextTest, ChangedMemoReplacesOnlyTheWordsThatDiffer) {
    std::vector<uint8_t> r = Append(1, "title", "alpha beta gamma");
    const int32_t n = Number(r);
    const int32_t id = IdOf(r);
    C->SetToBegin();
    ASSERT_EQ(C->GetNextRecord(r.data()), TARN_NONE);
    ASSERT_EQ(C->GetCurRecord(r.data(), true), TARN_NONE);
    C->OpenBlob(3, r.data(), 2);
    C->TruncateBlob(3, r.data(), 0);
    C->PutBlob(3, r.data(), 0, "beta gamma delta", 16);
    C->ModifyRecord(r.data());
    C->FreeBlob(3, r.data());
    EXPECT_TRUE(C->CheckWords(3, Notes(), n, id, "beta gamma delta"));
    EXPECT_FALSE(C->CheckWords(3, Notes(), n, id, "alpha"));
    EXPECT_TRUE(C->VerifyTextEntries(r.data(), n));

    // Words both values have keep their keys: a change of case writes nothing.
    EXPECT_FALSE(C->UpdateWords(3, Notes(), n, id, id, "beta gamma", "BETA Gamma"));
    EXPECT_TRUE(C->UpdateWords(3, Notes(), n, id, id, "beta gamma", "gamma beta epsilon"));
    EXPECT_TRUE(C->CheckWords(3, Notes(), n, id, "beta gamma delta epsilon"));
    // Another RecordID moves every word.
    EXPECT_TRUE(C->UpdateWords(3, Notes(), n, id, id + 100, "delta", "delta"));
    EXPECT_TRUE(C->CheckWords(3, Notes(), n, id + 100, "delta"));
    EXPECT_FALSE(C->CheckWords(3, Notes(), n, id, "delta"));
    // An old word without its key is index corruption; stop words never had keys.
    ExpectCode(TARN_INDEXCORRUPT,
               [&] { C->UpdateWords(3, Notes(), n, id, id, "alpha the", "the"); });
    EXPECT_FALSE(C->UpdateWords(3, Notes(), n, id, id, "the", ""));

    // Deleting the record leaves no key of it.
    C->UpdateWords(3, Notes(), n, id + 100, id, "delta", "delta");
    C->RemoveWords(3, Notes(), id, "epsilon");
    C->DeleteRecord();
    EXPECT_EQ(C->Table()->Index()->RootPage(kTextIndexSlot), 0);
}

TEST_F(DataCursorTextTest, FieldMappedCursorKeysWordsByOriginNumber) {
    const std::vector<uint8_t> r = Append(1, "mapped words", "");
    std::vector<TFieldDescriptor> fields = C->Fields();
    TDataCursor::SetFieldOrigin(fields[1], "docs.Title", 7, FDir);
    C->SetFieldDescs(fields);
    // Unmapped, the keys carry the field's own number.
    EXPECT_TRUE(C->VerifyTextEntries(r.data(), Number(r)));
    C->SetFieldMapped(true);
    EXPECT_FALSE(C->VerifyTextEntries(r.data(), Number(r)));
    C->AddAllTextEntries(r.data(), Number(r));
    EXPECT_TRUE(C->VerifyTextEntries(r.data(), Number(r)));
    EXPECT_TRUE(C->CheckWords(7, Title(), Number(r), IdOf(r), "mapped words"));
}

TEST_F(DataCursorTextTest, ChangeBetweenWordsTheLocaleTakesAsEqualReplacesTheKey) {
    // With a locale the word list ignores marks, so "cafe" and "café" are one list word; their
    // keys differ, and a change from one to the other must replace the key.
    TCreateTableDef def;
    def.Fields = {Field("Id", kFieldInteger), Field("Title", kFieldString, 40)};
    def.Indexes[0] = IndexOn("", {1}, true);
    def.Indexes[kTextIndexSlot].FieldNumbers[0] = 2;
    def.LocaleID = 1033;
    TDataCursor c(FDb, "cafes");
    c.CreateTable(def);
    c.OpenCursor(true);
    const std::string accented = "caf\xE9";
    ASSERT_TRUE(c.TextSearch(c.FieldDescAt(2), "cafe", accented));
    std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
    c.InitRecord(r.data());
    int32_t id = 1;
    c.SetFieldData(1, r.data(), &id);
    c.SetFieldData(2, r.data(), "cafe");
    c.AppendRecord(r.data());
    c.SetToBegin();
    ASSERT_EQ(c.GetNextRecord(r.data()), TARN_NONE);
    c.SetFieldData(2, r.data(), accented.c_str());
    c.ModifyRecord(r.data());
    const int32_t n = GetI32(r.data() + 1);
    EXPECT_TRUE(c.VerifyTextEntries(r.data(), n));
    EXPECT_FALSE(c.CheckWords(2, c.FieldDescAt(2), n, GetI32(r.data() + 5), "CAFE"));
    c.DeleteRecord();
    EXPECT_EQ(c.Table()->Index()->RootPage(kTextIndexSlot), 0);
}

}  // namespace tarn
