/*
 * Exercises parameter values alone and in lists: how text and numbers are checked against the
 * declared type and length, how names are looked up, and how descriptions and values pass through
 * a memory stream. Most tests build a list with a helper that hands back a reference to the
 * parameter just added, then set values and compare either the value read back or the exact error
 * text. The stream tests write, rewind to position 0 and read into another object or into changed
 * values.
 */
#include "engines/wrendb/foundation/wdb_param_value.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

using T = TWDBDataType;

// Returns the text of the engine exception the action raises, or an empty string when it raises
// nothing. Exceptions of other types pass through and fail the test.
std::string ErrorMessage(const std::function<void()>& action) {
    try {
        action();
    } catch (const EWDBException& e) {
        return e.what();
    }
    return "";
}

TWDBParamValue& AddParam(TWDBParamValues& list, std::u16string name, TWDBParamKind kind,
                         T type, int32_t length = 0) {
    auto param = std::make_unique<TWDBParamValue>(list.CharSet());
    param->SetParamName(std::move(name));
    param->SetParamKind(kind);
    param->SetDataType(type);
    if (length != 0) {
        param->SetLength(length);
    }
    // The reference is taken before the move empties the pointer. It stays usable because the list
    // takes over the same heap object, so it must not be used after the list is gone.
    TWDBParamValue& result = *param;
    list.Add(std::move(param));
    return result;
}

TEST(ParamValueTest, VarCharParametersHoldTheirDeclaredLength) {
    TWDBParamValues list(kCharSetUnicode);
    TWDBParamValue& p1 = AddParam(list, u"P1", TWDBParamKind::Input, T::Char, 5);
    p1.SetAsString(u"abc  ");
    EXPECT_EQ(p1.GetAsString(), u"abc  ");
    // The text is 8 characters long, but what lies past the fifth is blank, so it is cut without
    // an error. In the next case the sixth character is f, and losing it would change the value,
    // so the call raises.
    p1.SetAsString(u"abcde   ");
    EXPECT_EQ(p1.GetAsString(), u"abcde") << "trailing blanks beyond the length are dropped";
    EXPECT_EQ(ErrorMessage([&] { p1.SetAsString(u"abcdef"); }),
              "WrenDB Error #1011 An error occurred with the parameter P1 (The value abcdef "
              "would result in truncation)");
    EXPECT_EQ(p1.GetDeclaredLength(), 5);

    TWDBParamValue& p = AddParam(list, u"P", TWDBParamKind::Input, T::SmallInt);
    EXPECT_EQ(ErrorMessage([&] { p.SetAsInteger(70000); }),
              "WrenDB Error #1011 An error occurred with the parameter P (The value 70000 is out "
              "of the range of permissible values for the SmallInt type)");
    EXPECT_EQ(ErrorMessage([&] { p.SetAsString(u"x"); }),
              "WrenDB Error #1011 An error occurred with the parameter P (A conversion error "
              "occurred with the value x)");

    // The same on an ANSI parameter, and for byte strings.
    TWDBParamValues ansi(kCharSetAnsi);
    TWDBParamValue& a = AddParam(ansi, u"A", TWDBParamKind::Input, T::Char, 3);
    // The euro sign takes one byte in code page 1252 but three in UTF-8. Three of them fit a
    // length of 3 and four do not, so the length is not counted in UTF-8 bytes.
    EXPECT_NE(ErrorMessage([&] { a.SetAsString(u"€€€€"); }), "");
    a.SetAsString(u"€€€");
    EXPECT_EQ(a.GetAsString(), u"€€€");
    // Without a declared length a parameter holds the whole text (nothing is cut to 0).
    TWDBParamValue& open = AddParam(list, u"Open", TWDBParamKind::Input, T::Char);
    open.SetAsString(u"any length at all");
    EXPECT_EQ(open.GetAsString(), u"any length at all");
    // On a Unicode list the bytes are taken as little-endian UTF-16, two for each character.
    open.SetAsBytes(std::vector<uint8_t>{'o', 0, 'k', 0});
    EXPECT_EQ(open.GetAsString(), u"ok");
    TWDBParamValue& b = AddParam(list, u"B", TWDBParamKind::Input, T::Byte, 2);
    EXPECT_EQ(ErrorMessage([&] { b.SetAsString(u"010203"); }),
              "WrenDB Error #1011 An error occurred with the parameter B (The value 010203 would "
              "result in truncation)");
}

TEST(ParamValueTest, FindsParametersByNameIgnoringCase) {
    TWDBParamValues list(kCharSetUnicode);
    AddParam(list, u"Id", TWDBParamKind::Input, T::Integer);
    TWDBParamValue& amount = AddParam(list, u"Amount", TWDBParamKind::Input, T::Decimal);
    EXPECT_EQ(&list.FindParam(u"amount"), &amount);
    EXPECT_EQ(ErrorMessage([&] { list.FindParam(u"Missing"); }),
              "WrenDB Error #401 The parameter Missing does not exist");
}

TEST(ParamValueTest, DescriptionsRoundTripThroughStreams) {
    for (int32_t charSet : {kCharSetAnsi, kCharSetUnicode}) {
        SCOPED_TRACE(charSet);
        TWDBParamValue param(charSet);
        param.SetParamKind(TWDBParamKind::InputOutput);
        param.SetParamName(u"Größe");
        param.SetDataType(T::Char);
        param.SetSubType(kSubTypeFixed);
        param.SetLength(6);
        // The collation has a bit set above the low 16, so a stream format that kept just 16 bits
        // would fail here.
        param.SetCollation(0x0407 | (1 << 20));
        param.SetAsString(u"Maß");
        TWDBMemoryStream stream(charSet);
        param.SaveToStream(stream);
        stream.SetPosition(0);
        TWDBParamValue loaded(charSet);
        loaded.LoadFromStream(stream);
        // Loading must consume exactly what saving wrote, or whatever follows in a shared stream
        // would be read from the wrong place.
        EXPECT_EQ(stream.GetRemaining(), 0);
        EXPECT_EQ(loaded.ParamKind(), TWDBParamKind::InputOutput);
        EXPECT_EQ(loaded.ParamName(), u"Größe");
        EXPECT_EQ(loaded.DataType(), T::Char);
        EXPECT_EQ(loaded.SubType(), kSubTypeFixed);
        EXPECT_EQ(loaded.GetDeclaredLength(), 6);
        EXPECT_EQ(loaded.Collation(), 0x0407 | (1 << 20));
        EXPECT_EQ(loaded.CodePage(), 1252);
        // The fixed subtype pads the three characters of the value with blanks up to the declared
        // length of 6.
        EXPECT_EQ(loaded.GetAsString(), u"Maß   ");

        TWDBParamValue decimal(charSet);
        decimal.SetParamKind(TWDBParamKind::Result);
        decimal.SetDataType(T::Decimal);
        decimal.SetScale(2);
        TWDBMemoryStream nullStream(charSet);
        decimal.SaveToStream(nullStream);
        nullStream.SetPosition(0);
        TWDBParamValue loadedDecimal(charSet);
        loadedDecimal.LoadFromStream(nullStream);
        // No value was set, so the null state has to travel as well, while the scale still comes
        // through.
        EXPECT_TRUE(loadedDecimal.IsNull());
        EXPECT_EQ(loadedDecimal.Scale(), 2);
    }

    TWDBMemoryStream hostile(kCharSetUnicode);
    // The fields are written by hand in stream order: parameter kind, name, then data type.
    hostile.WriteInteger(1);
    hostile.WriteString(u"X");
    hostile.WriteInteger(99);  // no such data type
    hostile.SetPosition(0);
    TWDBParamValue param(kCharSetUnicode);
    EXPECT_NE(ErrorMessage([&] { param.LoadFromStream(hostile); }), "");

    TWDBMemoryStream negative(kCharSetUnicode);
    negative.WriteInteger(1);
    negative.WriteString(u"Y");
    for (int32_t field : {1, 0, -5, 0, 0}) {  // VarChar with a declared length of -5
        negative.WriteInteger(field);
    }
    negative.SetPosition(0);
    // The name is read before the length is checked, which is why the message can name Y. The same
    // object is loaded again here after the failed load above.
    EXPECT_EQ(ErrorMessage([&] { param.LoadFromStream(negative); }),
              "WrenDB Error #1011 An error occurred with the parameter Y (The value -5 is out of "
              "the range of permissible values for the VarChar type)");
}

TEST(ParamValueTest, OnlyOutputValuesTravelBack) {
    TWDBParamValues list(kCharSetUnicode);
    AddParam(list, u"In", TWDBParamKind::Input, T::Integer).SetAsInteger(1);
    AddParam(list, u"Out", TWDBParamKind::Output, T::Integer).SetAsInteger(2);
    AddParam(list, u"Result", TWDBParamKind::Result, T::SmallInt).SetAsSmallInt(3);
    TWDBMemoryStream stream(kCharSetUnicode);
    list.SaveOutputParams(stream);
    // The input parameter is left out. Each value is led by a byte, 0 here as neither is null,
    // then its little-endian bytes: four for the Integer 2, two for the SmallInt 3.
    EXPECT_EQ(std::vector<uint8_t>(stream.Bytes().begin(), stream.Bytes().end()),
              (std::vector<uint8_t>{0, 2, 0, 0, 0, 0, 3, 0}));
    stream.SetPosition(0);
    // Both values are spoiled first so that the checks below can pass only if loading restores
    // them. The stream holds no names, so the reading list needs the same parameters in the same
    // order.
    list.Param(1).SetNull(true);
    list.Param(2).SetAsSmallInt(0);
    list.LoadOutputParams(stream);
    EXPECT_EQ(list.Param(1).GetAsInteger(), 2);
    EXPECT_EQ(list.Param(2).GetAsSmallInt(), 3);

    // Whole lists travel with descriptions and come back as parameter values.
    TWDBMemoryStream whole(kCharSetUnicode);
    list.SaveToStream(whole);
    whole.SetPosition(0);
    TWDBParamValues copy(kCharSetUnicode);
    copy.LoadFromStream(whole);
    ASSERT_EQ(copy.Count(), 3);
    EXPECT_EQ(copy.FindParam(u"result").GetAsSmallInt(), 3);

    TWDBReferencedParamValues references(kCharSetUnicode);
    // This list just points at a parameter of the other list, which must therefore outlive it.
    references.Add(&list.Param(0));
    EXPECT_FALSE(references.OwnsValues());
    EXPECT_EQ(&references.FindParam(u"IN"), &list.Param(0));
}

}  // namespace
}  // namespace wrendb
