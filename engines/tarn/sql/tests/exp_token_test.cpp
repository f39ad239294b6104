/*
 * Pins down how expression trees are stored and handled as data: the exact bytes of the serialized
 * form, the way back from them, the conversion to older kind numbers, and the refusal of damaged
 * input. Trees mostly come from the parser, go through SaveExpTokenTree into a byte vector and
 * return through LoadExpTokenTree as a raw pointer, which the test must free or put into a
 * TExpTokenTree. The remaining tests cover comparing, copying and searching trees and the value a
 * token hands to a function call.
 */
#include "engines/tarn/sql/exp_token.h"

#include <random>

#include <gtest/gtest.h>

#include "engines/tarn/sql/tests/expression_test_support.h"

namespace tarn {
namespace {

using testing::Dump;
using testing::Parse;

// Between the minimum and the current size a request changes nothing (1500 leaves 2000), but one
// below the minimum takes the buffer back to 1024. SetDataSize enlarges the buffer when the value
// needs more room.
TEST(ExpTokenTest, BufferNeverShrinksBelowMinimumAndGrowsOnly) {
    TExpToken t;
    EXPECT_EQ(t.BufferSize(), 1024u);
    t.SetBufferSize(2000);
    EXPECT_EQ(t.BufferSize(), 2000u);
    t.SetBufferSize(1500);
    EXPECT_EQ(t.BufferSize(), 2000u);
    t.SetBufferSize(10);
    EXPECT_EQ(t.BufferSize(), 1024u);
    t.SetDataSize(3000);
    EXPECT_EQ(t.DataSize, 3000);
    EXPECT_EQ(t.BufferSize(), 3000u);
}

TEST(ExpTokenTest, SingleConstantSerializesToFixedBytes) {
    TExpTokenTree tree = Parse("5");
    std::vector<uint8_t> buffer;
    // Each piece is a four-byte little-endian length followed by that many bytes. The lengths and
    // the fixed pieces take 111 bytes; the text "5" adds 1 and the integer value 4, which gives
    // 116.
    ASSERT_EQ(SaveExpTokenTree(tree.get(), buffer), 116u);
    const std::vector<uint8_t> expected = {
        1, 0, 0, 0, '5',           // Text
        1, 0, 0, 0, 6,             // Kind: constant
        1, 0, 0, 0, 0,             // Code
        1, 0, 0, 0, 0,             // OptimizeLevel
        0, 0, 0, 0,                // ColumnName
        2, 0, 0, 0, 0,   0,        // FieldNo
        4, 0, 0, 0, 4,   0, 0, 0,  // DataSize
        4, 0, 0, 0, 5,   0, 0, 0,  // value
        1, 0, 0, 0, 0,             // IsNull
        4, 0, 0, 0, 0,   0, 0, 0,  // PartialLength
        1, 0, 0, 0, 0,             // CaseInsensitive
        1, 0, 0, 0, 0,             // ReservedFlag
        1, 0, 0, 0, 6,             // DataType: integer
        1, 0, 0, 0, 0,             // SubType
        1, 0, 0, 0, 0,             // Scale
        4, 0, 0, 0, 0,   0, 0, 0,  // LeftOffset
        4, 0, 0, 0, 0,   0, 0, 0,  // RightOffset
        4, 0, 0, 0, 0,   0, 0, 0,  // argument count
        4, 0, 0, 0, 0,   0, 0, 0,  // ArgumentsOffset
    };
    EXPECT_EQ(buffer, expected);
}

TEST(ExpTokenTest, EmptyStringConstantIsNullWithOneZeroByte) {
    TExpTokenTree tree = Parse("''");
    EXPECT_TRUE(tree->IsNull);
    EXPECT_EQ(tree->DataSize, 1);
    std::vector<uint8_t> buffer;
    // The text piece keeps both quotes (2 bytes) and the value is the lone terminating zero (1
    // byte).
    EXPECT_EQ(SaveExpTokenTree(tree.get(), buffer), 111u + 2 + 1);
}

TEST(ExpTokenTest, TreeLayoutIsPreOrderWithOffsets) {
    TExpTokenTree tree = Parse("a = 5");
    std::vector<uint8_t> buffer;
    // Root "=" (111 + 1 + 2), column a (111 + 1 + 1), constant 5 (111 + 1 + 4).
    ASSERT_EQ(SaveExpTokenTree(tree.get(), buffer), 114u + 113u + 116u);
    auto word = [&](size_t at) {
        return buffer[at] | (buffer[at + 1] << 8) | (buffer[at + 2] << 16) | (buffer[at + 3] << 24);
    };
    // The root's LeftOffset and RightOffset pieces are its 16th and 17th.
    EXPECT_EQ(tree->LeftOffset, 114);
    // The right operand follows the whole left subtree: 114 bytes of root plus 113 of column a
    // make 227.
    EXPECT_EQ(tree->RightOffset, 227);
    // The root ends at byte 114 and its last four pieces take 8 bytes each, so the LeftOffset
    // piece starts at 82 and its value, after the length, at 86.
    EXPECT_EQ(word(114 - 8 * 4 + 4), 114u);
    EXPECT_EQ(word(114 - 8 * 3 + 4), 227u);
    TExpToken* loaded = nullptr;
    ASSERT_EQ(LoadExpTokenTree(buffer, loaded), 343u);
    // Takes over the loaded nodes, so they are freed even when a later check fails.
    TExpTokenTree hold(loaded);
    EXPECT_TRUE(SameExpTokenTree(tree.get(), loaded));
    EXPECT_EQ(Dump(loaded), "(= a 5)");
    // Position and table name are not among the stored pieces, so a loaded node has their
    // defaults.
    EXPECT_EQ(loaded->Line, 0);
    EXPECT_TRUE(loaded->TableName.empty());
}

TEST(ExpTokenTest, RoundTripKeepsEveryNodeKind) {
    const char* const texts[] = {
        "NOT (a = 1) AND b LIKE 'x%' ESCAPE '\\' OR c IN (1, 2, 3)",
        "UPPER(name) + 'x' = TRIM(BOTH 'y' FROM t)",
        "CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END = 'a'",
        "CAST(a AS VARCHAR(20)) BETWEEN 'a' AND 'z'",
        "-(a * 2.5) >= SUM(b) / COUNT(*)",
        "EXTRACT(YEAR FROM d) = 2026 AND d IS NOT NULL",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        TExpTokenTree tree = Parse(text);
        std::vector<uint8_t> buffer;
        uint32_t size = SaveExpTokenTree(tree.get(), buffer);
        TExpToken* loaded = nullptr;
        // The loader returns the bytes it consumed, so equality means that nothing was left over.
        EXPECT_EQ(LoadExpTokenTree(buffer, loaded), size);
        TExpTokenTree hold(loaded);
        EXPECT_TRUE(SameExpTokenTree(tree.get(), loaded));
        EXPECT_EQ(ExpTokenToText(loaded), ExpTokenToText(tree.get()));
    }
}

TEST(ExpTokenTest, OldPeersSeeOldKindNumbers) {
    TExpTokenTree tree = Parse("UPPER(a) LIKE 'x%'");
    // Appended by hand, so that the conversion also meets a reserved node.
    auto* reserved = new TExpToken;
    reserved->Kind = tkReserved;
    tree->Arguments.push_back(reserved);
    // The conversion works in place; the original stays as it was for the comparison at the end.
    TExpTokenTree copy(CopyExpTokenTree(tree.get()));
    ExpTokenTreeToOldKinds(copy.get());
    EXPECT_EQ(copy->Kind, 12);
    EXPECT_EQ(copy->Arguments[0]->Kind, 10);
    EXPECT_EQ(copy->Arguments[0]->Arguments[0]->Kind, 4);
    EXPECT_EQ(copy->Arguments[1]->Kind, 5);
    // The numberings overlap: 6 is a constant in the current one and a reserved node in the old
    // one. A number alone does not tell which numbering a tree uses, so the caller has to know.
    EXPECT_EQ(copy->Arguments[2]->Kind, 6);
    std::vector<uint8_t> buffer;
    SaveExpTokenTree(copy.get(), buffer);
    TExpToken* loaded = nullptr;
    LoadExpTokenTree(buffer, loaded);
    TExpTokenTree hold(loaded);
    ExpTokenTreeFromOldKinds(loaded);
    EXPECT_TRUE(SameExpTokenTree(tree.get(), loaded));
}

// Every cut and every flipped byte of a serialized tree either loads or raises 15002.
TEST(ExpTokenTest, DamagedBuffersRaiseUncompressNeverCrash) {
    TExpTokenTree tree = Parse("a + 1 > 2 AND b IN ('x', 'y') OR CASE WHEN c THEN 1 END = 1");
    std::vector<uint8_t> good;
    uint32_t size = SaveExpTokenTree(tree.get(), good);
    // A cut buffer must fail, while a changed byte may still give a loadable tree. On failure the
    // output pointer has to stay null, so that the caller has nothing to free.
    auto attempt = [](const std::vector<uint8_t>& bytes, bool mustFail) {
        TExpToken* loaded = nullptr;
        try {
            LoadExpTokenTree(bytes, loaded);
            EXPECT_FALSE(mustFail);
            FreeExpTokenTree(loaded);
        } catch (const ETarnEngineError& e) {
            EXPECT_EQ(e.ErrorCode(), TARN_UNCOMPRESS);
            EXPECT_EQ(loaded, nullptr);
        }
    };
    for (uint32_t cut = 1; cut < size; ++cut) {
        attempt(std::vector<uint8_t>(good.begin(), good.begin() + cut), true);
    }
    // A fixed seed repeats the same damage on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    for (uint32_t i = 0; i < size; ++i) {
        std::vector<uint8_t> bad = good;
        // The mask lies between 1 and 255, so the byte really changes.
        bad[i] ^= static_cast<uint8_t>(1 + random() % 255);
        attempt(bad, false);
    }
}

TEST(ExpTokenTest, HostileCountsAndDepthAreRefusedBeforeAllocating) {
    TExpTokenTree tree = Parse("5");
    std::vector<uint8_t> buffer;
    SaveExpTokenTree(tree.get(), buffer);
    // Argument count 0x7FFFFFFF with a present-mark: refused by the bytes that remain.
    buffer[116 - 16] = 0xFF;
    buffer[116 - 15] = 0xFF;
    buffer[116 - 14] = 0xFF;
    buffer[116 - 13] = 0x7F;
    buffer[116 - 4] = 1;
    TExpToken* loaded = nullptr;
    testing::ExpectEngineError([&] { LoadExpTokenTree(buffer, loaded); }, TARN_UNCOMPRESS, "");

    // A chain nested deeper than any parsed expression.
    TExpToken* chain = nullptr;
    for (int i = 0; i < 600; ++i) {
        auto* node = new TExpToken;
        node->Kind = tkUnary;
        node->Code = ec::Minus;
        // Each new node takes the chain so far as its left operand, so the last one made is the
        // root and owns all 600.
        node->Left = chain;
        chain = node;
    }
    TExpTokenTree deep(chain);
    buffer.clear();
    // Saving accepts this depth; the refusal comes from the loader.
    SaveExpTokenTree(deep.get(), buffer);
    testing::ExpectEngineError([&] { LoadExpTokenTree(buffer, loaded); }, TARN_UNCOMPRESS, "");
}

TEST(ExpTokenTest, SameTreeComparesStructureNamesWithoutCaseAndValuesUpToSize) {
    TExpTokenTree a = Parse("t.Name = 'x' AND g = 2", testing::kAllFlags);
    TExpTokenTree b(CopyExpTokenTree(a.get()));
    EXPECT_TRUE(SameExpTokenTree(a.get(), b.get()));
    TExpToken* column = FirstColumnToken(b.get());
    column->ColumnName = "NAME";
    column->TableName = "T";
    EXPECT_TRUE(SameExpTokenTree(a.get(), b.get()));
    // The root is the AND, its left side the comparison with 'x', and that comparison's right side
    // the constant.
    TExpToken* constant = b->Left->Right;
    // 'x' takes two bytes with its terminator, so byte 10 is leftover buffer and must not count.
    constant->Data()[10] = 0x55;  // beyond DataSize
    EXPECT_TRUE(SameExpTokenTree(a.get(), b.get()));
    constant->Data()[0] = 'y';
    EXPECT_FALSE(SameExpTokenTree(a.get(), b.get()));
    constant->Data()[0] = 'x';
    // The value is restored first, so the longer argument list is the one difference left; even a
    // null entry counts.
    b->Left->Right->Arguments.push_back(nullptr);
    EXPECT_FALSE(SameExpTokenTree(a.get(), b.get()));
    EXPECT_FALSE(SameExpTokenTree(a.get(), nullptr));
    EXPECT_TRUE(SameExpTokenTree(nullptr, nullptr));
}

TEST(ExpTokenTest, CopyHasNoPositionAndKeepsParentLinksOfTheSource) {
    TExpTokenTree a = Parse("x = 1");
    a->Left->Parent = a.get();
    TExpTokenTree b(CopyExpTokenTree(a.get()));
    // The copied node still points to the parent in the source tree. Whoever follows Parent in a
    // copy must relink it first or keep the source alive.
    EXPECT_EQ(b->Left->Parent, a.get());
    EXPECT_EQ(b->Left->Line, 0);
    EXPECT_EQ(b->Left->Column, 0);
    EXPECT_NE(b->Left, a->Left);
}

TEST(ExpTokenTest, SearchesAndAggregateNames) {
    EXPECT_EQ(FirstColumnToken(Parse("UPPER(a) = b").get())->ColumnName, "a");
    EXPECT_EQ(FirstColumnToken(Parse("1 = 2").get()), nullptr);
    TExpTokenTree t = Parse("a = 1 AND\n  bb > 22");
    TExpToken* last = LastPositionToken(t.get());
    EXPECT_EQ(last->Line, 2);
    // Columns count from 1: two blanks, "bb" at 3, ">" at 6 and "22" at 8.
    EXPECT_EQ(last->Column, 8);
    EXPECT_EQ(AggregateFunctionCode("sum"), ec::Sum);
    EXPECT_EQ(AggregateFunctionCode("List"), ec::List);
    EXPECT_EQ(AggregateFunctionCode("upper"), 0);
    EXPECT_TRUE(IsCaseFunctionOfColumn(Parse("LOWER(a)").get()));
    EXPECT_FALSE(IsCaseFunctionOfColumn(Parse("LOWER('a')").get()));
    EXPECT_TRUE(IsTextSearchFunction(Parse("TEXTSEARCH('x' IN memo)").get()));
}

TEST(ExpTokenTest, CallValueOfLongTextsIsAMemoReference) {
    TExpToken t;
    t.DataType = vtString;
    t.SetText(std::string(600, 'a'));
    // 600 characters and the terminating zero.
    t.DataSize = 601;
    EXPECT_EQ(t.GetCallDataType(), vtBlob);
    EXPECT_EQ(t.GetCallSubType(), stMemo);
    EXPECT_EQ(t.GetCallDataSize(), 8);
    uint8_t value[8];
    t.GetCallValue(value, 3);
    // The reference starts with the length, low byte first (600 is 0x58, 0x02), and byte 4 carries
    // the number passed to GetCallValue.
    EXPECT_EQ(value[0] | (value[1] << 8), 600);
    EXPECT_EQ(value[4], 3);
    t.SetText("abc");
    t.DataSize = 4;
    EXPECT_EQ(t.GetCallDataType(), vtString);
    EXPECT_EQ(t.GetCallDataSize(), 4);
}

TEST(ExpTokenTest, RaiseConvertErrorFormatsItsArguments) {
    try {
        // The message is widened to UTF-16, where the single byte 0xE9 becomes U+00E9, and "%%"
        // gives one percent sign.
        RaiseConvertError("'%s' is not a valid %s (100%%)", {"x\xE9", "date"});
        ADD_FAILURE();
    } catch (const platform::EConvertError& e) {
        EXPECT_EQ(e.Message(), u"'x\u00E9' is not a valid date (100%)");
    }
    void* block = std::malloc(8);
    FreeMemAndNil(block);
    EXPECT_EQ(block, nullptr);
}

}  // namespace
}  // namespace tarn
