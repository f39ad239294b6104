/*
 * These tests follow query parameters from SQL text to the engine and back. ParseSQL cuts out one
 * statement at a time, turns its markers into "?" and creates the parameters; values then give
 * them types, BuildDescs packs them into descriptors plus one value buffer, and SetFromDescs reads
 * such a block again. In the buffer a slot starts with a byte that is zero for NULL, followed by
 * the data. Memos and BLOBs travel as a length and a handle, so the block must stay alive while
 * its handles are used.
 */
#include "engines/tarn/components/tarn_params.h"

#include <array>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "engines/tarn/components/tests/components_fixture.h"
#include "engines/tarn/core/safe_object.h"
#include "engines/tarn/sql/query_statement.h"
#include "platform/data/field.h"
#include "platform/rtl/date_time.h"

namespace tarn {
namespace {

using platform::TFieldType;
using platform::Variant;
using testing::MessageOf;

// Lists the entries by position, so a marker that occurs twice gives its name twice, as in {p, p}.
std::vector<std::u16string> NamesOf(const TTarnParams& params) {
    std::vector<std::u16string> names;
    for (int i = 0; i < params.Count(); ++i) {
        names.push_back(static_cast<TTarnParam*>(params.Item(i))->Name());
    }
    return names;
}

TEST(TarnParamsTest, SplitterReplacesMarkersAndLeavesQuotesAlone) {
    struct Case {
        std::u16string sql;
        std::u16string statement;
        std::vector<std::u16string> names;
    };
    // Markers count only outside quotes, brackets and comments. A marker's own name may be quoted
    // or bracketed, and doubled quotes inside it become one, giving a "b". A lone colon becomes
    // "?" without creating a parameter, and an unclosed quote runs to the end of the text without
    // an error.
    const Case cases[] = {
        {u"UPDATE t SET a = :p WHERE b = :p", u"UPDATE t SET a = ? WHERE b = ?", {u"p", u"p"}},
        {u"SELECT :\"a \"\"b\"\"\", :[x y] FROM t", u"SELECT ?, ? FROM t", {u"a \"b\"", u"x y"}},
        {u"SELECT ';:x', \":y;\" FROM t", u"SELECT ';:x', \":y;\" FROM t", {}},
        {u"SELECT [a;:b] FROM t WHERE c = :c", u"SELECT [a;:b] FROM t WHERE c = ?", {u"c"}},
        {u"SELECT 'it''s;:x' FROM t", u"SELECT 'it''s;:x' FROM t", {}},
        {u"SELECT -- :x; y\r\n:z", u"SELECT -- :x; y\r\n?", {u"z"}},
        {u"SELECT a$b, :n_1$@! + 1", u"SELECT a$b, ? + 1", {u"n_1$@!"}},
        {u"SELECT : FROM t", u"SELECT ? FROM t", {}},
        {u"SELECT 'open", u"SELECT 'open", {}},
    };
    for (const Case& c : cases) {
        TTarnParams params;
        TSqlCursor at;
        std::u16string text;
        params.ParseSQL(c.sql, at, true, text);
        EXPECT_EQ(text, c.statement) << platform::text::Utf16ToUtf8(c.sql);
        EXPECT_EQ(NamesOf(params), c.names) << platform::text::Utf16ToUtf8(c.sql);
        // Position counts from 1 and stops just past the text: "SELECT 'open" has 12 characters
        // and leaves it at 13.
        EXPECT_EQ(at.Position, int(c.sql.size()) + 1);
    }
}

TEST(TarnParamsTest, SameMarkerTwiceSharesOneTypeAndValue) {
    TTarnParams params;
    TSqlCursor at;
    std::u16string text;
    params.ParseSQL(u"UPDATE t SET a = :P WHERE b = :p", at, true, text);
    ASSERT_EQ(params.Count(), 2);
    // "P" and "p" are two entries but one parameter, so setting the value by name must show
    // through the second entry too.
    params.ParamByName(u"p").SetAsInteger(7);
    auto& second = *static_cast<TTarnParam*>(params.Item(1));
    EXPECT_EQ(second.DataType(), TFieldType::ftInteger);
    EXPECT_EQ(second.AsInteger(), 7);
    // Sharing works in both directions: a value set through the second entry is read from the
    // first.
    second.SetAsString(u"x");
    EXPECT_EQ(params.Items(0).AsString(), u"x");
    // Renaming the first makes the second stand for itself.
    static_cast<TTarnParam*>(params.Item(0))->SetName(u"q");
    // The shared value stayed with the first entry, so once the names differ the second has none
    // of its own and reads as empty text.
    EXPECT_EQ(second.AsString(), u"");
    EXPECT_EQ(MessageOf([&] { params.ParamByName(u"zz"); }), u"Parameter 'zz' not found");
}

TEST(TarnParamsTest, StatementsOnOneLineGetTheirTrueColumns) {
    const std::u16string sql = u"A; B; C /* x\r\n y */;\nD;  E";
    TTarnParams params;
    TSqlCursor at;
    std::u16string text;
    struct Step {
        std::u16string text;
        int startLine, startColumn;
    };
    const Step steps[] = {
        {u"A", 1, 1}, {u"B", 1, 4}, {u"C /**/", 1, 7}, {u"D", 3, 1}, {u"E", 3, 5},
    };
    // The same cursor is passed to all the calls; it remembers where the last statement ended,
    // which is how the next call finds the following one.
    for (const Step& s : steps) {
        params.ParseSQL(sql, at, true, text);
        // Blanks after the ";" belong to the statement before.
        while (!text.empty() && (text.back() == u' ' || text.back() == u'\n')) {
            text.pop_back();
        }
        EXPECT_EQ(text, s.text);
        EXPECT_EQ(at.StartLine, s.startLine) << platform::text::Utf16ToUtf8(s.text);
        EXPECT_EQ(at.StartColumn, s.startColumn) << platform::text::Utf16ToUtf8(s.text);
    }
    EXPECT_EQ(at.Position, int(sql.size()) + 1);
    EXPECT_EQ(at.Line, 3);
    EXPECT_EQ(at.Column, 6);
}

TEST(TarnParamsTest, ValueTypesFromVariants) {
    struct Case {
        Variant value;
        TFieldType type;
    };
    // The mapping is not always to the closest name: a byte becomes a smallint, an unsigned 32-bit
    // value an integer, and a currency value a BCD.
    const Case cases[] = {
        {Variant::FromByte(3), TFieldType::ftSmallint},
        {Variant::FromSmallint(3), TFieldType::ftSmallint},
        {Variant(int32_t(3)), TFieldType::ftInteger},
        {Variant::FromLongWord(3), TFieldType::ftInteger},
        {Variant::FromCurrency(30000), TFieldType::ftBCD},
        {Variant(2.5), TFieldType::ftFloat},
        {Variant::FromDateTime(1.5), TFieldType::ftDateTime},
        {Variant(u"x"), TFieldType::ftString},
        {Variant(true), TFieldType::ftBoolean},
        {Variant::FromWord(3), TFieldType::ftWord},
        {Variant(int64_t(3)), TFieldType::ftLargeint},
    };
    for (const Case& c : cases) {
        TTarnParams params;
        // The parameter starts without a type, so the result can come only from the value.
        TTarnParam& p = params.CreateParam(u"p", TFieldType::ftUnknown);
        p.SetValue(c.value);
        EXPECT_EQ(p.DataType(), c.type) << c.value.VarType();
        EXPECT_TRUE(p.Bound());
        EXPECT_FALSE(p.IsNull());
    }
    TTarnParams params;
    TTarnParam& p = params.CreateParam(u"p", TFieldType::ftUnknown);
    // Two kinds of NULL are told apart. An empty variant leaves the parameter unbound, while
    // Clear, further down, makes it NULL but bound.
    p.SetValue(Variant());
    EXPECT_FALSE(p.Bound());
    EXPECT_TRUE(p.IsNull());
    p.SetAsBoolean(true);
    EXPECT_EQ(p.AsString(), u"True");
    p.Clear();
    EXPECT_TRUE(p.Bound());
    // Reading a NULL parameter as a number gives 0 instead of raising.
    EXPECT_EQ(p.AsInteger(), 0);
}

TEST(TarnParamsTest, ValuesFromFields) {
    struct Case {
        TFieldType fieldType;
        int size;
        TFieldType paramType;
    };
    // For a memo field the size decides the parameter's type: 600 gives ftString, 100 gives
    // ftMemo.
    const Case cases[] = {
        {TFieldType::ftMemo, 600, TFieldType::ftString},
        {TFieldType::ftMemo, 100, TFieldType::ftMemo},
        {TFieldType::ftInteger, 0, TFieldType::ftInteger},
    };
    for (const Case& c : cases) {
        auto field = platform::CreateFieldForType(c.fieldType, u"f");
        if (c.size > 0) {
            field->SetSize(c.size);
        }
        TTarnParams params;
        TTarnParam& p = params.CreateParam(u"p", TFieldType::ftUnknown);
        // The type comes from the field, not from the value: an integer variant is passed for the
        // memo fields as well.
        p.AssignFieldValue(*field, Variant(int32_t(5)));
        EXPECT_EQ(p.DataType(), c.paramType) << c.size;
        EXPECT_TRUE(p.Bound());
        // A NULL from a field still binds the parameter, unlike the empty variant in the test
        // above.
        p.AssignFieldValue(*field, Variant::Null());
        EXPECT_TRUE(p.IsNull());
        EXPECT_TRUE(p.Bound());
    }
}

TEST(TarnParamsTest, DescriptorsAndValueBufferAgainstFixedBytes) {
    TTarnParams params;
    // Four different bytes, so the buffer check below also shows their order: 4, 3, 2, 1, lowest
    // first.
    params.CreateParam(u"n", TFieldType::ftUnknown).SetAsInteger(0x01020304);
    params.CreateParam(u"s", TFieldType::ftUnknown).SetAsString(u"ab \u20ac ");
    params.CreateParam(u"b", TFieldType::ftUnknown).SetAsBCD(12345);
    params.CreateParam(u"m", TFieldType::ftUnknown).SetAsMemo(u"hello");
    // Has a type but no value, so it takes a slot of full size that is marked NULL.
    params.CreateParam(u"z", TFieldType::ftSmallint);
    const TTarnParamBlock block = params.BuildDescs();
    ASSERT_EQ(block.Descs.size(), 5u);

    // The whole encoded descriptor is compared, so bytes not listed below must be zero.
    std::array<uint8_t, 768> raw{};
    block.Descs[1].WriteTo(raw.data());
    std::array<uint8_t, 768> expected{};
    expected[0] = 2;
    expected[2] = 1;
    expected[3] = 's';
    expected[164] = 1;
    expected[169] = 6;  // "ab € " and its terminator, 1252 bytes
    expected[172] = 5;  // after the 4-byte integer's slot
    EXPECT_EQ(raw, expected);

    EXPECT_EQ(block.Descs[2].DataType, 8);
    EXPECT_EQ(block.Descs[2].DataSize, 34);
    EXPECT_EQ(block.Descs[2].DataScale, 4);
    EXPECT_EQ(block.Descs[3].DataType, 3);
    EXPECT_EQ(block.Descs[3].SubType, 22);
    // Four bytes of length and four of handle, whatever the memo's own size.
    EXPECT_EQ(block.Descs[3].DataSize, 8);
    // Slots lie end to end, with one marker byte before the data: 5 for the integer, 7 for the
    // text, 35 for the BCD and 9 for the memo, so the last slot starts at 56.
    EXPECT_EQ(block.Descs[4].Offset, 5 + 7 + 35 + 9);

    // Thirteen bytes cover the integer's slot, the text's slot and the marker byte of the BCD.
    const std::vector<uint8_t> head(block.Buffer.begin(), block.Buffer.begin() + 13);
    // The blanks after the text are cut; the euro sign is one byte of code page 1252.
    const std::vector<uint8_t> want = {1, 4, 3, 2, 1, 1, 'a', 'b', ' ', 0x80, 0, 0, 1};
    EXPECT_EQ(head, want);
    EXPECT_EQ(block.Buffer.size(), 5u + 7 + 35 + 9 + 3);
    // The memo travels as its length and a registry handle, never an address.
    const uint8_t* memo = block.Buffer.data() + block.Descs[3].Offset;
    uint32_t length = 0, handle = 0;
    // Slots are packed without padding, so the numbers are copied out instead of being read
    // through a cast pointer.
    std::memcpy(&length, memo + 1, 4);
    std::memcpy(&handle, memo + 5, 4);
    EXPECT_EQ(memo[0], 1);
    EXPECT_EQ(length, 5u);
    auto* blob = TSafeObject::LookupAs<TStatementBlob>(handle);
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(std::string(blob->Bytes.begin(), blob->Bytes.end()), "hello");
    // A null parameter's slot is all zero.
    EXPECT_EQ(block.Buffer[block.Descs[4].Offset], 0);
}

// A query builds its block again in place at every run, writing over the last build's bytes:
// each build must equal a fresh one, also when a value goes NULL in a slot of the same size,
// the slots change size or type (also to one of the same size, or through a refused build), or
// move within a buffer of the same size.
TEST(TarnParamsTest, BlockBuiltAgainInPlaceEqualsAFreshOne) {
    struct Step {
        const char* what;
        std::function<void(TTarnParams&)> change;
        // Marks a step whose build must raise; the loop then makes no comparison for it.
        bool refused = false;
    };
    // The steps build on each other, since they change the same two parameters and the same kept
    // block. Reordering them would lose the transitions they are meant to cover.
    const Step steps[] = {
        {"first values", [](TTarnParams& p) {
             p.ParamByName(u"n").SetAsInteger(0x01020304);
             p.ParamByName(u"s").SetAsString(u"abcdef");
         }},
        {"new values, same sizes", [](TTarnParams& p) {
             // With both slot sizes unchanged, the old bytes must be overwritten where they lie.
             p.ParamByName(u"n").SetAsInteger(-5);
             p.ParamByName(u"s").SetAsString(u"uvwxyz");
         }},
        {"NULL in a slot of the same size", [](TTarnParams& p) { p.ParamByName(u"n").Clear(); }},
        {"shorter text", [](TTarnParams& p) { p.ParamByName(u"s").SetAsString(u"ab"); }},
        {"blank text", [](TTarnParams& p) { p.ParamByName(u"s").SetAsString(u"  "); }},
        {"another type", [](TTarnParams& p) {
             p.ParamByName(u"n").SetAsFloat(2.5);
             p.ParamByName(u"s").SetAsInteger(7);
         }},
        {"same size, other types", [](TTarnParams& p) {
             // A float and a date-time fill slots of one size, as do an integer and a date, so a
             // changed type has to be noticed although no size changes.
             p.ParamByName(u"n").SetAsDateTime(45000.5);
             p.ParamByName(u"s").SetAsDate(45000);
         }},
        {"slots moved within a buffer of the same size", [](TTarnParams& p) {
             p.ParamByName(u"n").SetAsInteger(-1);
             p.ParamByName(u"s").SetAsString(u"abcdefgh");
         }},
        {"", [](TTarnParams& p) {
             // The float's slot takes 1 + 8 bytes and the text's 1 + 4 + 1, 15 in all, the same as
             // the 5 + 10 of the step before. Only the start of the second slot moves, from 5 to
             // 9, so comparing buffer sizes would miss it.
             p.ParamByName(u"n").SetAsFloat(-1);
             p.ParamByName(u"s").SetAsString(u"abcd");
         }},
        {"a NULL BCD and a BCD", [](TTarnParams& p) {
             // No value follows the type here, which leaves n NULL with the slot size of a BCD.
             p.ParamByName(u"n").SetDataType(TFieldType::ftBCD);
             p.ParamByName(u"s").SetAsBCD(-98765);
         }},
        {"a BLOB and a NULL BLOB", [](TTarnParams& p) {
             p.ParamByName(u"n").SetAsBlob("xyz");
             p.ParamByName(u"s").SetDataType(TFieldType::ftBlob);
         }},
        {"bytes and a Boolean", [](TTarnParams& p) {
             p.ParamByName(u"n").SetDataType(TFieldType::ftBytes);
             p.ParamByName(u"n").SetValue(Variant::FromBytes({0xFF, 0xFE}));
             p.ParamByName(u"s").SetAsBoolean(true);
         }},
        {"a slot without a type", [](TTarnParams& p) {
             p.ParamByName(u"s").SetDataType(TFieldType::ftUnknown);
         }, true},
        {"its type from before the refusal", [](TTarnParams& p) {
             // The slot has the Boolean type it had before the refused build, so a rebuild that
             // trusts its memory of the last layout would be caught out here.
             p.ParamByName(u"s").SetAsBoolean(false);
         }},
        {"back to the first", [](TTarnParams& p) {
             p.ParamByName(u"n").SetAsInteger(9);
             p.ParamByName(u"s").SetAsString(u"abcdef");
         }},
    };
    TTarnParams params;
    params.CreateParam(u"n", TFieldType::ftUnknown);
    params.CreateParam(u"s", TFieldType::ftUnknown);
    // Lives outside the loop, so it carries its bytes and descriptors from one step to the next.
    TTarnParamBlock kept;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change(params);
        if (step.refused) {
            EXPECT_EQ(MessageOf([&] { params.BuildDescs(kept); }),
                      u"No parameter type for parameter 's'");
            // The kept block stays as the refused build left it, and the next step has to recover
            // from that.
            continue;
        }
        params.BuildDescs(kept);
        TTarnParamBlock fresh = params.BuildDescs();
        ASSERT_EQ(kept.Descs.size(), fresh.Descs.size());
        // A BLOB's slot names a block of its own in each build: the blocks' bytes must agree,
        // and the handles are taken out of the comparison of the buffers.
        std::vector<uint8_t> keptBytes = kept.Buffer;
        for (const TFieldDescriptor& d : fresh.Descs) {
            // Type 3 is the BLOB type. A NULL one has a zero marker byte and no handle to look up.
            if (d.DataType == 3 && fresh.Buffer[d.Offset] != 0) {
                uint32_t a = 0, b = 0;
                // The handle lies behind the marker byte and the four length bytes, hence the 5.
                std::memcpy(&a, keptBytes.data() + d.Offset + 5, 4);
                std::memcpy(&b, fresh.Buffer.data() + d.Offset + 5, 4);
                // A fatal check, because the next line dereferences the result; the rebuilt block
                // must hold a handle that is still registered.
                ASSERT_NE(TSafeObject::LookupAs<TStatementBlob>(a), nullptr);
                EXPECT_EQ(TSafeObject::LookupAs<TStatementBlob>(a)->Bytes,
                          TSafeObject::LookupAs<TStatementBlob>(b)->Bytes);
                // Only the copy is changed; the kept block needs its own handle for the next
                // rebuild.
                std::memcpy(keptBytes.data() + d.Offset + 5, &b, 4);
            }
        }
        EXPECT_EQ(keptBytes, fresh.Buffer);
        for (size_t i = 0; i < fresh.Descs.size(); ++i) {
            // Comparing the encoded form covers whatever a descriptor writes out, without naming
            // the members one by one.
            std::array<uint8_t, TFieldDescriptor::kEncodedSize> a{}, b{};
            kept.Descs[i].WriteTo(a.data());
            fresh.Descs[i].WriteTo(b.data());
            EXPECT_EQ(a, b) << "descriptor " << i;
        }
    }
}

TEST(TarnParamsTest, BlankTextsTravelAsNullFixedCharKeepsBlanksLongTextIsAMemo) {
    TTarnParams params;
    params.CreateParam(u"e", TFieldType::ftUnknown).SetAsString(u"");
    params.CreateParam(u"b", TFieldType::ftUnknown).SetAsString(u"   ");
    params.CreateParam(u"f", TFieldType::ftUnknown).SetAsFixedChar(u"ab  ");
    // One character over the limit: 513 travel as a memo, while the 512 of the next parameter stay
    // a string whose size is 513 with the terminator.
    params.CreateParam(u"l", TFieldType::ftUnknown).SetAsString(std::u16string(513, u'x'));
    params.CreateParam(u"k", TFieldType::ftUnknown).SetAsString(std::u16string(512, u'x'));
    const TTarnParamBlock block = params.BuildDescs();
    const auto& buf = block.Buffer;
    EXPECT_EQ(buf[block.Descs[0].Offset], 0);
    EXPECT_EQ(buf[block.Descs[1].Offset], 0);
    EXPECT_EQ(buf[block.Descs[2].Offset], 1);
    // Five bytes are compared, so the literal's terminator is included and both blanks must still
    // be there before it.
    EXPECT_EQ(std::memcmp(buf.data() + block.Descs[2].Offset + 1, "ab  ", 5), 0);
    EXPECT_EQ(block.Descs[2].SubType, 31);
    EXPECT_EQ(block.Descs[3].DataType, 3);
    EXPECT_EQ(block.Descs[3].SubType, 22);
    EXPECT_EQ(block.Descs[4].DataType, 1);
    EXPECT_EQ(block.Descs[4].DataSize, 513);
    // Only the 513-character text needed a BLOB; the other four lie entirely in the buffer.
    EXPECT_EQ(block.Blobs.size(), 1u);
}

TEST(TarnParamsTest, BuildThenSetFromDescsRoundTripsEveryType) {
    const double when = 45000.25;  // a date-time with a quarter day
    TTarnParams params;
    params.CreateParam(u"smallint", TFieldType::ftUnknown).SetAsSmallInt(-7);
    params.CreateParam(u"word", TFieldType::ftUnknown).SetAsWord(65000);
    params.CreateParam(u"bool", TFieldType::ftUnknown).SetAsBoolean(true);
    params.CreateParam(u"int", TFieldType::ftUnknown).SetAsInteger(-123456);
    params.CreateParam(u"date", TFieldType::ftUnknown).SetAsDate(45000);
    params.CreateParam(u"time", TFieldType::ftUnknown).SetAsTime(0.25);
    params.CreateParam(u"float", TFieldType::ftUnknown).SetAsFloat(2.5);
    params.CreateParam(u"money", TFieldType::ftUnknown).SetAsCurrency(123456);
    params.CreateParam(u"stamp", TFieldType::ftUnknown).SetAsDateTime(when);
    // Minus 2 to the 40th does not fit in 32 bits, so a slot cut to integer size would show.
    params.CreateParam(u"large", TFieldType::ftUnknown).SetAsLargeInt(-(int64_t(1) << 40));
    params.CreateParam(u"bcd", TFieldType::ftUnknown).SetAsBCD(-98765);
    // The leading zero would end the data at once if it were treated as text, and 255 checks the
    // top of the byte range.
    params.CreateParam(u"bytes", TFieldType::ftBytes).SetValue(Variant::FromBytes({0, 1, 255}));
    params.CreateParam(u"varbytes", TFieldType::ftVarBytes).SetValue(Variant::FromBytes({9, 8}));
    params.CreateParam(u"string", TFieldType::ftUnknown).SetAsString(u"caf\u00e9");
    params.CreateParam(u"fixed", TFieldType::ftUnknown).SetAsFixedChar(u"x ");
    params.CreateParam(u"memo", TFieldType::ftUnknown).SetAsMemo(u"long text");
    // The length is given explicitly because the data begins with a zero byte, at which a plain
    // literal would end.
    params.CreateParam(u"blob", TFieldType::ftUnknown).SetAsBlob(std::string("\0\1\2", 3));
    params.CreateParam(u"null", TFieldType::ftInteger);
    const TTarnParamBlock block = params.BuildDescs();

    TTarnParams back;
    // The memo and the BLOB are fetched through their handles, so block must still be alive here.
    back.SetFromDescs(block.Descs, block.Buffer);
    ASSERT_EQ(back.Count(), params.Count());
    for (int i = 0; i < params.Count(); ++i) {
        const TTarnParam& a = params.Items(i);
        const TTarnParam& b = back.Items(i);
        SCOPED_TRACE(platform::text::Utf16ToUtf8(a.Name()));
        EXPECT_EQ(b.Name(), a.Name());
        EXPECT_EQ(b.DataType(), a.DataType());
        EXPECT_EQ(b.IsNull(), a.IsNull());
        EXPECT_EQ(b.GetData(), a.GetData());
    }
    EXPECT_EQ(back.ParamByName(u"stamp").AsDateTime(), when);
    // Currency is kept in ten-thousandths, so the 123456 set above reads as 12.3456.
    EXPECT_EQ(back.ParamByName(u"money").AsFloat(), 12.3456);
    EXPECT_EQ(back.ParamByName(u"bcd").AsBCD(), -98765);
    EXPECT_EQ(back.ParamByName(u"string").AsString(), u"caf\u00e9");
    EXPECT_EQ(back.ParamByName(u"memo").AsString(), u"long text");
}

TEST(TarnParamsTest, RefusedParameterLists) {
    {
        TTarnParams params;
        params.CreateParam(u"p", TFieldType::ftUnknown);
        EXPECT_EQ(MessageOf([&] { params.BuildDescs(); }), u"No parameter type for parameter 'p'");
    }
    {
        TTarnParams params;
        params.CreateParam(u"c", TFieldType::ftCursor);
        EXPECT_EQ(MessageOf([&] { params.Items(0).GetDataSize(); }),
                  u"Field 'c' is of an unsupported type");
    }
    {
        TTarnParams params;
        // Builds one parameter more than the limit. Deleting one afterwards shows that exactly the
        // limit is accepted and that the list is still usable after the refusal.
        for (int i = 0; i < kMaxStatementParams + 1; ++i) {
            params.CreateParam(u"p" + platform::text::Utf8ToUtf16(std::to_string(i)),
                               TFieldType::ftInteger);
        }
        EXPECT_EQ(MessageOf([&] { params.BuildDescs(); }), u"Too many parameters");
        params.Delete(0);
        EXPECT_EQ(params.BuildDescs().Descs.size(), size_t(kMaxStatementParams));
    }
    {
        // 170 texts of 400 bytes: more slot bytes than 16-bit offsets reach.
        TTarnParams params;
        for (int i = 0; i < 170; ++i) {
            params
                .CreateParam(u"t" + platform::text::Utf8ToUtf16(std::to_string(i)),
                             TFieldType::ftString)
                .SetAsString(std::u16string(400, u'y'));
        }
        // A slot takes 1 + 400 + 1 bytes, so 170 of them need 68340, above the 65535 a 16-bit
        // offset can hold. The message is the same as for too many entries.
        EXPECT_EQ(MessageOf([&] { params.BuildDescs(); }), u"Too many parameters");
    }
}

TEST(TarnParamsTest, SetFromDescsChecksEverySlotAgainstTheBuffer) {
    TTarnParams params;
    params.CreateParam(u"i", TFieldType::ftUnknown).SetAsInteger(1);
    params.CreateParam(u"m", TFieldType::ftUnknown).SetAsMemo(u"abc");
    // The integer is descriptor 0 and the memo descriptor 1; the cases below rely on that order,
    // and on the memo's slot being the last in the buffer.
    const TTarnParamBlock block = params.BuildDescs();
    struct Case {
        const char* what;
        std::function<void(std::vector<TFieldDescriptor>&, std::vector<uint8_t>&)> spoil;
    };
    const Case cases[] = {
        {"offset past the end", [](auto& d, auto&) { d[0].Offset = 60000; }},
        {"size past the end", [](auto& d, auto&) { d[0].DataSize = 500; }},
        {"short buffer", [](auto&, auto& b) { b.resize(b.size() - 2); }},
        {"forged handle",
         [](auto& d, auto& b) {
             // A number that names no registered blob must be refused, not followed.
             const uint32_t forged = 0x7FFFFFFF;
             std::memcpy(b.data() + d[1].Offset + 5, &forged, 4);
         }},
        {"length beyond the blob",
         [](auto& d, auto& b) {
             // The memo "abc" holds three bytes, so a claimed length of 4 goes just one byte
             // beyond it.
             const uint32_t length = 4;
             std::memcpy(b.data() + d[1].Offset + 1, &length, 4);
         }},
    };
    for (const Case& c : cases) {
        // Fresh copies for each case keep one spoiled block from affecting the next, while the
        // original block keeps the memo's handle valid.
        std::vector<TFieldDescriptor> descs = block.Descs;
        std::vector<uint8_t> buffer = block.Buffer;
        c.spoil(descs, buffer);
        TTarnParams back;
        EXPECT_EQ(MessageOf([&] { back.SetFromDescs(descs, buffer); }), u"Invalid parameter data")
            << c.what;
    }
}

TEST(TarnParamsTest, TextsGoToTheEngineInCodePage1252) {
    TTarnParams params;
    // U+0101 has no place in code page 1252: it becomes "?".
    params.CreateParam(u"s", TFieldType::ftUnknown).SetAsString(u"\u20ac\u0101");
    const TTarnParamBlock block = params.BuildDescs();
    // Two characters of one byte each and the terminator. The marker byte takes position 0, so the
    // text starts at 1.
    EXPECT_EQ(block.Descs[0].DataSize, 3);
    EXPECT_EQ(block.Buffer[1], 0x80);
    EXPECT_EQ(block.Buffer[2], '?');
}

}  // namespace
}  // namespace tarn
