/*
 * Gives the expression tests what they need to go from text to a checked result. Parse turns text
 * into a token tree, the verifier and evaluator then work on that tree through the callbacks of
 * TTestTable, and Dump writes it back as one string that a test can compare. The table holds
 * column descriptions and raw value bytes in memory: Resolve uses the descriptions to fill in a
 * column node, and Read copies the current bytes into it. A column therefore has to be resolved
 * before it is read, since the read goes by field number. ExpectEngineError covers the runs that
 * should fail.
 */
#pragma once
// Shared fixtures of the expression tests: parsing with chosen flags, a structural dump of a
// tree, a small table of typed columns standing in for a cursor's record (the column callbacks
// of the verifier and the evaluator read it), and the check of an engine error.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engines/tarn/core/tarn_engine_error.h"
#include "engines/tarn/sql/exp_token.h"
#include "engines/tarn/sql/expression_evaluator.h"
#include "engines/tarn/sql/expression_parser.h"
#include "engines/tarn/sql/expression_verifier.h"
#include "engines/tarn/sql/field_data_source.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/date_time.h"

namespace tarn::testing {

constexpr uint8_t kAllFlags = pfAggregates | pfStar | pfPredicates | pfParameters | pfQualified;

// The sizes are compared first because std::equal takes its length from the first range alone;
// with a shorter b it would read past the end.
inline bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(x) == std::toupper(y);
           });
}

inline TExpTokenTree Parse(std::string_view text, uint8_t flags = kAllFlags,
                           const char* context = "filter expression",
                           TExpressionHost* query = nullptr) {
    TExpressionParser parser;
    parser.Context = context;
    parser.ErrorCode = TARN_INVALIDFILTER;
    parser.Query = query;
    parser.SetText(text, 1, 1);
    parser.NextToken();
    TExpTokenTree tree(parser.ParseExpression(flags));
    // ParseExpression stops where the expression ends, so text left over, such as the second word
    // of "i i", must be reported here or it would be dropped without notice.
    if (!parser.TokenIs(tokEnd)) {
        parser.InvalidExpressionError(false);
    }
    return tree;
}

// Unary and binary minus share the name "-" and are told apart in a dump by their operands: (- s)
// against (- i s). A code without a case gives nullptr, and Dump builds a std::string from the
// result, so an operator needs its case here before a test dumps it.
inline const char* CodeName(uint8_t kind, uint8_t code) {
    switch (code) {
        case ec::Equal:
            return "=";
        case ec::NotEqual:
            return "<>";
        case ec::Greater:
            return ">";
        case ec::Less:
            return "<";
        case ec::GreaterEqual:
            return ">=";
        case ec::LessEqual:
            return "<=";
        case ec::Not:
            return "NOT";
        case ec::And:
            return "AND";
        case ec::Or:
            return "OR";
        case ec::Minus:
            return "-";
        case ec::Plus:
            return "+";
        case ec::Add:
            return "+";
        case ec::Subtract:
            return "-";
        case ec::Multiply:
            return "*";
        case ec::Divide:
            return "/";
        case ec::Like:
            return "LIKE";
        case ec::NotLike:
            return "NOTLIKE";
        case ec::In:
            return "IN";
        case ec::NotIn:
            return "NOTIN";
        case ec::InSubQuery:
            return "INSUB";
        case ec::NotInSubQuery:
            return "NOTINSUB";
        case ec::Between:
            return "BETWEEN";
        case ec::NotBetween:
            return "NOTBETWEEN";
        case ec::Mod:
            return "MOD";
        default:
            break;
    }
    (void)kind;
    return nullptr;
}

// The suffix keeps the type visible, so trees that differ just in a constant's type don't compare
// equal: 1 is an integer, 1s a smallint, 1w a word, 1L a largeint and 1f a float.
inline std::string DumpValue(const TExpToken* t) {
    // A null string is let through and printed as '', the same as an empty one, because the dump
    // treats the two as one value.
    if (t->IsNull && t->DataType != vtString) {
        return "NULL";
    }
    char buf[64];
    switch (t->DataType) {
        case vtString:
            return t->IsNull ? std::string("''") : "'" + std::string(t->AsText()) + "'";
        case vtBoolean:
            return t->Get<uint16_t>() ? "TRUE" : "FALSE";
        case vtSmallInt:
            return std::to_string(t->Get<int16_t>()) + "s";
        case vtInteger:
            return std::to_string(t->Get<int32_t>());
        case vtWord:
            return std::to_string(t->Get<uint16_t>()) + "w";
        case vtLargeInt:
            return std::to_string(t->Get<int64_t>()) + "L";
        case vtFloat:
            std::snprintf(buf, sizeof buf, "%.15gf", t->Get<double>());
            return buf;
        case vtDate: {
            int y, m, d;
            platform::DecodeDayNumber(t->Get<int32_t>(), y, m, d);
            std::snprintf(buf, sizeof buf, "d%04d-%02d-%02d", y, m, d);
            return buf;
        }
        case vtTime: {
            // A time is a count of milliseconds since midnight: 37230005 prints as t10:20:30.005.
            int32_t ms = t->Get<int32_t>();
            std::snprintf(buf, sizeof buf, "t%02d:%02d:%02d.%03d", ms / 3600000, ms / 60000 % 60,
                          ms / 1000 % 60, ms % 1000);
            return buf;
        }
        case vtTimeStamp: {
            double v = t->Get<double>();
            // A timestamp is a double holding milliseconds, rounded to a whole number before it is
            // split. 176400000 gives day 2 and a rest of 3600000, which is 01:00:00.000.
            int64_t total = std::llround(v);
            int64_t day = total / 86400000;
            int32_t ms = static_cast<int32_t>(total % 86400000);
            int y, m, d;
            platform::DecodeDayNumber(static_cast<int32_t>(day), y, m, d);
            std::snprintf(buf, sizeof buf, "ts%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, d,
                          ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
            return buf;
        }
        case vtBcd: {
            // The currency value counts ten-thousandths. The sign is printed by itself because the
            // whole part loses it for values between -1 and 0: -2500 has whole part 0 and must
            // still print as -0.2500b.
            int64_t c = BcdValueAsCurrency(t->Data());
            std::snprintf(buf, sizeof buf, "%s%lld.%04lldb", c < 0 ? "-" : "",
                          static_cast<long long>(std::llabs(c) / 10000),
                          static_cast<long long>(std::llabs(c) % 10000));
            return buf;
        }
        case vtBlob:
            return "blob'" + std::string(t->AsText()) + "'";
        case vtBytes:
        case vtVarBytes: {
            std::string s = "x";
            // Two hex digits per byte, zero bytes included, so the length of the value can be read
            // from the dump.
            for (int i = 0; i < t->DataSize; ++i) {
                std::snprintf(buf, sizeof buf, "%02X", t->Data()[i]);
                s += buf;
            }
            return s;
        }
        default:
            return t->IsNull ? "NULL" : "?";
    }
}

// A structural dump: (op operands...) for operators, NAME(args) for functions.
inline std::string Dump(const TExpToken* t) {
    // An absent operand prints as nil instead of ending the recursion in a null access, which lets
    // a test see a half-filled node.
    if (t == nullptr) {
        return "nil";
    }
    switch (t->Kind) {
        case tkColumn:
            // A column node that carries a query and whose text starts with SELECT stands for a
            // subquery, so its text is shown in braces in place of a column name.
            if (t->Query != nullptr && t->Text.rfind("SELECT", 0) == 0) {
                return "{" + t->Text + "}";
            }
            return t->TableName.empty() ? t->ColumnName : t->TableName + "." + t->ColumnName;
        case tkConstant:
            return DumpValue(t);
        case tkUnary:
            return std::string("(") + CodeName(1, t->Code) + " " + Dump(t->Left) + ")";
        case tkBinary:
        case tkStringCompare: {
            std::string op = CodeName(2, t->Code);
            // The prefix and suffixes show how a string comparison will be done: an equality on
            // the first 3 characters, ignoring case, prints as (str=/3/ci t 'abc').
            if (t->Kind == tkStringCompare) {
                op = "str" + op;
                if (t->PartialLength != 0) {
                    op += "/" + std::to_string(t->PartialLength);
                }
                if (t->CaseInsensitive) {
                    op += "/ci";
                }
            }
            return "(" + op + " " + Dump(t->Left) + " " + Dump(t->Right) + ")";
        }
        case tkListPredicate: {
            std::string s = std::string("(") + CodeName(4, t->Code);
            // The tested value is the first argument and the list or bounds follow it, as in
            // (BETWEEN d low high).
            for (const TExpToken* a : t->Arguments) {
                s += " " + Dump(a);
            }
            return s + ")";
        }
        case tkFunction: {
            // Functions appear by code number, so expected strings such as F67(flag TRUE FALSE)
            // change if the codes are renumbered.
            std::string s = "F" + std::to_string(t->Code) + "(";
            for (size_t i = 0; i < t->Arguments.size(); ++i) {
                s += (i ? " " : "") + Dump(t->Arguments[i]);
            }
            return s + ")";
        }
        default:
            return "k" + std::to_string(t->Kind);
    }
}

// A column of the stand-in table and its current value.
struct TTestColumn {
    std::string Name;
    uint8_t DataType = vtInteger;
    uint8_t SubType = stNone;
    // For text this counts the terminator too: a varchar(10) has 11.
    int32_t DataSize = 4;
    uint8_t Scale = 0;
    // An empty text is not an empty vector, as it still holds its terminator byte.
    std::vector<uint8_t> Value;  // the stored value; empty = NULL
};

// The stand-in for a table cursor: columns by name (case-insensitive) resolved to field numbers,
// values read by field number into the node. Counts the reads.
class TTestTable : public TFieldDataSource {
public:
    // The position in this vector, counted from 1, is the field number, so inserting a column in
    // the middle renumbers those after it.
    std::vector<TTestColumn> Columns;
    int Reads = 0;

    // The returned reference points into the vector and may dangle after the next Add.
    TTestColumn& Add(std::string name, uint8_t type, int32_t size, uint8_t subType = stNone,
                     uint8_t scale = 0) {
        Columns.push_back({std::move(name), type, subType, size, scale, {}});
        return Columns.back();
    }
    TTestColumn* Find(std::string_view name) {
        for (TTestColumn& c : Columns) {
            if (c.Name.size() == name.size() &&
                std::equal(name.begin(), name.end(), c.Name.begin(),
                           [](char a, char b) { return std::toupper(a) == std::toupper(b); })) {
                return &c;
            }
        }
        return nullptr;
    }
    // The column must exist, here and in the other setters, because the result of Find is used
    // unchecked.
    void SetText(std::string_view name, std::string_view text) {
        TTestColumn* c = Find(name);
        c->Value.assign(text.begin(), text.end());
        c->Value.push_back(0);
    }
    template <class T>
    void Set(std::string_view name, T v) {
        // The bytes are stored without conversion, so T must be the type the column is read as,
        // for example int16_t for a smallint.
        TTestColumn* c = Find(name);
        c->Value.resize(sizeof(T));
        std::memcpy(c->Value.data(), &v, sizeof(T));
    }
    void SetBcd(std::string_view name, int64_t currency, int scale) {
        TTestColumn* c = Find(name);
        c->Value.assign(34, 0);
        SetBcdValue(c->Value.data(), scale, currency);
    }
    void SetNull(std::string_view name) { Find(name)->Value.clear(); }

    bool FindFieldDesc(std::string_view name, TFieldValueDesc& desc) override {
        TTestColumn* c = Find(name);
        if (c == nullptr) {
            return false;
        }
        // The distance from the start of the vector plus 1 gives the field number, which leaves 0
        // free to mean no column.
        desc = {static_cast<int16_t>(c - Columns.data() + 1), c->DataType, c->SubType, c->DataSize,
                c->Scale};
        return true;
    }
    // Returns false for NULL. The record pointer is ignored, since the table has just one current
    // row.
    bool GetFieldData(int16_t fieldNo, const void*, TExpToken& node) override {
        // Counted before the early returns, so reads of NULL columns count as well.
        ++Reads;
        node.ClearData();
        if (fieldNo < 1 || static_cast<size_t>(fieldNo) > Columns.size()) {
            return false;  // "*" of COUNT(*)
        }
        const TTestColumn& c = Columns[static_cast<size_t>(fieldNo - 1)];
        if (c.Value.empty()) {
            return false;
        }
        // The buffer must be large enough before the copy below; it is never shrunk here.
        if (node.BufferSize() < c.Value.size()) {
            node.SetBufferSize(static_cast<uint32_t>(c.Value.size()));
        }
        std::memcpy(node.Data(), c.Value.data(), c.Value.size());
        // A blob's length varies by value, so the node gets the real size, terminator included
        // when SetText stored it.
        if (c.DataType == vtBlob) {
            node.SetDataSize(static_cast<int32_t>(c.Value.size()));
        }
        // An empty text is NULL.
        return !((c.DataType == vtString || c.DataType == vtBlob) && c.Value.size() == 1);
    }

    // The callbacks over this table (the user data is the table).
    static bool Resolve(void* userData, TExpToken& node) {
        // The void pointer goes back to TTestTable first, the type it was made from, and then to
        // the base class; a direct cast to the base could give a wrong address.
        return ResolveFieldColumn(
            static_cast<TFieldDataSource*>(static_cast<TTestTable*>(userData)), node);
    }
    static void Read(void* userData, const void* record, TExpToken& node) {
        ReadFieldColumn(static_cast<TFieldDataSource*>(static_cast<TTestTable*>(userData)), record,
                        node);
    }
};

// The table most evaluation tests use: i integer, s smallint, w word, l largeint, f float,
// m money, b BCD(4), t varchar(10), c char(5), g GUID, d date, tm time, ts timestamp,
// flag boolean, by bytes(4), memo, blob.
inline TTestTable StandardTable() {
    // The order fixes the field numbers, and a verifier test relies on flag being number 14, so
    // new columns belong at the end. All values start as NULL.
    TTestTable t;
    t.Add("i", vtInteger, 4);
    t.Add("s", vtSmallInt, 2);
    t.Add("w", vtWord, 2);
    t.Add("l", vtLargeInt, 8);
    t.Add("f", vtFloat, 8);
    t.Add("m", vtFloat, 8, stMoney);
    t.Add("b", vtBcd, 34, stNone, 4);
    t.Add("t", vtString, 11);
    t.Add("c", vtString, 6, stFixedChar);
    t.Add("g", vtString, 39, stGuid);
    t.Add("d", vtDate, 4);
    t.Add("tm", vtTime, 4);
    t.Add("ts", vtTimeStamp, 8);
    t.Add("flag", vtBoolean, 2);
    t.Add("by", vtBytes, 4);
    t.Add("vb", vtVarBytes, 4);
    t.Add("memo", vtBlob, 8, stMemo);
    t.Add("pic", vtBlob, 8, stGraphic);
    t.Add("ai", vtInteger, 4, stAutoInc);
    return t;
}

// Just ETarnEngineError is caught; another exception type passes through and fails the test by
// itself. The position is compared by default, with 0, 0 expected unless the caller gives one.
inline void ExpectEngineError(const std::function<void()>& action, TErrorCode code,
                              const std::string& message, uint32_t line = 0, uint32_t column = 0,
                              bool checkPosition = true) {
    try {
        action();
        ADD_FAILURE() << "no error raised, expected: " << message;
    } catch (const ETarnEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), code);
        EXPECT_EQ(e.ErrorMessage(), message);
        if (checkPosition) {
            EXPECT_EQ(e.ErrorLine(), line) << message;
            EXPECT_EQ(e.ErrorColumn(), column) << message;
        }
    }
}

}  // namespace tarn::testing
