/*
 * Walks an expression tree, gives operators and functions their result type, subtype, size and
 * scale, and raises a positioned error where an operand does not fit. Verify stores the two mode
 * flags and starts VerifyNode, which sets the parent link and hands each node to the routine for
 * its kind; those routines visit the operands first, check them, then derive the result. The tree
 * is changed on the way: string constants facing a date or time become values of that type, and
 * bare conditions become comparisons. Errors must leave by exception, because the code after a
 * failed check reads the operands it has just tested.
 */
#include "engines/tarn/sql/expression_verifier.h"

// Design notes
//
// The verifier visits the tree depth-first, operands before their operator, so every operator
// sees typed operands. Each type check is one call of CheckType with a set of value types and a
// set of subtypes; the named sets are below. Conditions: a bare boolean or integer operand of
// NOT, AND, OR (or a bare root) is rewritten in place into "operand = TRUE" (WrapCondition), so
// the evaluator and the filter optimizer only ever meet comparisons there.

#include <algorithm>

#include "engines/tarn/core/tarn_engine_error.h"
#include "engines/tarn/core/value_conversions.h"
#include "engines/tarn/sql/custom_function.h"
#include "engines/tarn/sql/expression_evaluator.h"
#include "engines/tarn/sql/expression_host.h"

namespace tarn {

namespace {

// Builds a set of value types at compile time, one bit per type, so that a check is a single mask
// test. S does the same for subtypes.
constexpr TTypeSet T(std::initializer_list<uint8_t> types) {
    TTypeSet s = 0;
    for (uint8_t t : types) {
        s |= TypeBit(t);
    }
    return s;
}

constexpr TSubTypeSet S(std::initializer_list<uint8_t> subTypes) {
    TSubTypeSet s = 0;
    for (uint8_t t : subTypes) {
        s |= SubTypeBit(t);
    }
    return s;
}

// Accepted wherever a value of unspecified type will do, including the left side of an equality
// and the target of an assignment.
constexpr TTypeSet kAnyTypes =
    T({vtString, vtDate, vtBlob, vtBoolean, vtSmallInt, vtInteger, vtFloat, vtBcd, vtBytes, vtTime,
       vtTimeStamp, vtWord, vtVarBytes, vtLargeInt});
constexpr TSubTypeSet kAnySubTypes =
    S({stNone, stMoney, stMemo, stGraphic, stAutoInc, stFixedChar, stGuid});
// What MIN and MAX accept. BLOBs, booleans and byte arrays are left out, and the subtype set below
// leaves out memo and graphic to match.
constexpr TTypeSet kOrderableTypes = T({vtString, vtDate, vtSmallInt, vtInteger, vtFloat, vtBcd,
                                        vtTime, vtTimeStamp, vtWord, vtLargeInt});
constexpr TSubTypeSet kOrderableSubTypes = S({stNone, stMoney, stAutoInc, stFixedChar, stGuid});
// The types that may stand as a bare condition. WrapCondition uses the same set to decide what it
// rewrites, so a type added here is also turned into "operand = TRUE".
constexpr TTypeSet kConditionTypes = T({vtBoolean, vtSmallInt, vtInteger, vtWord, vtLargeInt});
constexpr TSubTypeSet kPlainAutoInc = S({stNone, stAutoInc});
constexpr TTypeSet kIntegerTypes = T({vtSmallInt, vtInteger, vtWord, vtLargeInt});
constexpr TTypeSet kNumericTypes = T({vtSmallInt, vtInteger, vtFloat, vtBcd, vtWord, vtLargeInt});
constexpr TSubTypeSet kNumericSubTypes = S({stNone, stMoney, stAutoInc});
// AVG also takes dates and times, which SUM refuses through kNumericTypes.
constexpr TTypeSet kAverageTypes =
    T({vtDate, vtSmallInt, vtInteger, vtFloat, vtBcd, vtTime, vtTimeStamp, vtWord, vtLargeInt});
constexpr TTypeSet kDateTimeTypes = T({vtDate, vtTime, vtTimeStamp});
constexpr TSubTypeSet kPlain = S({stNone});
constexpr TSubTypeSet kStringSubTypes = S({stNone, stFixedChar, stGuid});
// Adds stMemo to the string subtypes, for checks where a string and a memo are both welcome.
constexpr TSubTypeSet kTextSubTypes = S({stNone, stMemo, stFixedChar, stGuid});
// Integers compared with or assigned from: booleans and every number.
constexpr TTypeSet kIntegerPeerTypes =
    T({vtBoolean, vtSmallInt, vtInteger, vtFloat, vtBcd, vtWord, vtLargeInt});

// The range test comes first so that a type code of 32 or more is simply not in the set and never
// reaches TypeBit, where it would ask for a bit beyond the range the sets use.
bool In(uint8_t type, TTypeSet set) {
    return type < 32 && (set & TypeBit(type)) != 0;
}

bool IsIntegerType(uint8_t t) {
    return In(t, kIntegerTypes);
}

bool IsNumericType(uint8_t t) {
    return In(t, kNumericTypes);
}

bool IsMemo(const TExpToken* n) {
    return n->DataType == vtBlob && n->SubType == stMemo;
}

// The value size of a result type.
int32_t SizeOfType(uint8_t type) {
    switch (type) {
        case vtDate:
        case vtInteger:
        case vtTime:
            return 4;
        case vtBlob:
        case vtFloat:
        case vtTimeStamp:
        case vtLargeInt:
            return 8;
        case vtBoolean:
        case vtSmallInt:
        case vtWord:
            return 2;
        case vtBcd:
            return 34;
        default:
            return 0;
    }
}

// The result type of one arithmetic operator for operands in exactly this order, or vtUnknown when
// the table has no entry. BinaryResultType tries the other order. The three short integer types
// share one row (lI, rI), while vtLargeInt has its own because it must not shrink to vtInteger.
uint8_t LookupResultType(uint8_t code, uint8_t l, uint8_t r) {
    const bool lI = l == vtSmallInt || l == vtInteger || l == vtWord;
    const bool rI = r == vtSmallInt || r == vtInteger || r == vtWord;
    const bool rIL = rI || r == vtLargeInt;
    // Add. An integer moves a date, time or timestamp and keeps its type, text joined with a BLOB
    // is a BLOB, and float wins over BCD: BCD + float gives vtFloat, BCD + integer stays vtBcd.
    auto plusRow = [&]() -> uint8_t {
        switch (l) {
            case vtString:
                return r == vtString ? vtString : (r == vtBlob ? vtBlob : vtUnknown);
            case vtDate:
                return rIL ? vtDate : vtUnknown;
            case vtBlob:
                return (r == vtString || r == vtBlob) ? vtBlob : vtUnknown;
            case vtLargeInt:
                if (r == vtDate) {
                    return vtDate;
                }
                if (rIL) {
                    return vtLargeInt;
                }
                if (r == vtFloat || r == vtBcd || r == vtTime || r == vtTimeStamp) {
                    return r;
                }
                return vtUnknown;
            case vtFloat:
                return (rIL || r == vtFloat || r == vtBcd) ? vtFloat : vtUnknown;
            case vtBcd:
                if (rIL || r == vtBcd) {
                    return vtBcd;
                }
                return r == vtFloat ? vtFloat : vtUnknown;
            case vtTime:
                return rIL ? vtTime : vtUnknown;
            case vtTimeStamp:
                return rIL ? vtTimeStamp : vtUnknown;
            default:
                if (lI) {
                    if (r == vtDate) {
                        return vtDate;
                    }
                    if (rI) {
                        return vtInteger;
                    }
                    if (r == vtFloat || r == vtBcd || r == vtTime || r == vtTimeStamp ||
                        r == vtLargeInt) {
                        return r;
                    }
                }
                return vtUnknown;
        }
    };
    // Subtract. It differs from Add where two points in time meet: date - date and time - time
    // give vtInteger, timestamp minus a date, time or timestamp gives vtFloat, while date -
    // integer is still a date.
    auto minusRow = [&]() -> uint8_t {
        switch (l) {
            case vtDate:
                if (r == vtDate) {
                    return vtInteger;
                }
                return rIL ? vtDate : vtUnknown;
            case vtFloat:
            case vtBcd:
                // With float or BCD on the left, the type does not depend on whether the values
                // are added or subtracted, so the rules of Add are reused.
                return plusRow();
            case vtTime:
                if (r == vtTime) {
                    return vtInteger;
                }
                return rIL ? vtTime : vtUnknown;
            case vtTimeStamp:
                if (r == vtDate || r == vtTime || r == vtTimeStamp) {
                    return vtFloat;
                }
                return rIL ? vtTimeStamp : vtUnknown;
            case vtLargeInt:
                if (rIL) {
                    return vtLargeInt;
                }
                return (r == vtFloat || r == vtBcd) ? r : vtUnknown;
            default:
                if (lI) {
                    if (rI) {
                        return vtInteger;
                    }
                    if (r == vtFloat || r == vtBcd || r == vtLargeInt) {
                        return r;
                    }
                }
                return vtUnknown;
        }
    };
    switch (code) {
        case ec::Add:
            return plusRow();
        case ec::Subtract:
            return minusRow();
        case ec::Multiply:
            // Multiply borrows the Subtract rules, but only for a numeric left operand. Without
            // this test date * date would pick up the date - date entry and come out as an
            // integer.
            if (lI || l == vtLargeInt || l == vtFloat || l == vtBcd) {
                return minusRow();
            }
            return vtUnknown;
        case ec::Divide:
            if (lI || l == vtLargeInt) {
                // Dividing integers yields a float, so 7 / 2 is typed vtFloat and can keep its
                // fraction; only a BCD divisor turns the result into vtBcd.
                if (rIL || r == vtFloat) {
                    return vtFloat;
                }
                return r == vtBcd ? vtBcd : vtUnknown;
            }
            if (l == vtFloat || l == vtBcd) {
                return plusRow();
            }
            return vtUnknown;
        case ec::Mod:
            // Mod stays within the integers and widens to vtLargeInt as soon as one operand is a
            // vtLargeInt.
            if (lI) {
                if (rI) {
                    return vtInteger;
                }
                return r == vtLargeInt ? vtLargeInt : vtUnknown;
            }
            if (l == vtLargeInt) {
                return rIL ? vtLargeInt : vtUnknown;
            }
            return vtUnknown;
        default:
            return vtUnknown;
    }
}

// One pass of the subtype rule. Joined text becomes a memo if a BLOB takes part; for numbers only
// stMoney survives, and other subtypes such as stAutoInc are dropped because a computed value is
// no longer an autoincrement.
uint8_t SubTypePass(uint8_t code, uint8_t l, uint8_t r, uint8_t ls, uint8_t rs) {
    switch (code) {
        case ec::Add:
            if (l == vtString) {
                return r == vtBlob ? stMemo : stNone;
            }
            if (l == vtBlob) {
                return stMemo;
            }
            // A left subtype decides alone in this pass: autoincrement + money yields stNone here,
            // and it is the second pass in BinaryResultSubType that finds the money.
            if (ls != stNone) {
                return (ls == stMoney && IsNumericType(r)) ? stMoney : stNone;
            }
            return rs == stMoney ? stMoney : stNone;
        case ec::Multiply:
            if (ls != stNone) {
                return (ls == stMoney && IsNumericType(r)) ? stMoney : stNone;
            }
            return rs == stMoney ? stMoney : stNone;
        // Here a money subtype on the right is not looked at, unlike Add and Multiply; it comes
        // into play when the caller repeats the pass with the subtypes exchanged.
        case ec::Subtract:
        case ec::Divide:
            if (ls != stNone) {
                return (ls == stMoney && IsNumericType(r)) ? stMoney : stNone;
            }
            return stNone;
        default:
            return stNone;
    }
}

// Works by range, so the comparison codes must stay contiguous, with Equal as the first and
// LessEqual as the last.
bool IsComparison(uint8_t code) {
    return code >= ec::Equal && code <= ec::LessEqual;
}

}  // namespace

// Comparisons, AND and OR are boolean whatever their operands. For arithmetic, a pair without an
// entry is looked up again in reverse order: date - timestamp finds the timestamp - date entry and
// answers vtFloat. The table does not decide what is legal; VerifyBinary runs CheckBinaryOperands
// before it asks, and that refuses this very pair.
uint8_t BinaryResultType(uint8_t code, uint8_t left, uint8_t right) {
    if (IsComparison(code) || code == ec::And || code == ec::Or) {
        return vtBoolean;
    }
    uint8_t t = LookupResultType(code, left, right);
    return t != vtUnknown ? t : LookupResultType(code, right, left);
}

// Subtype counterpart of BinaryResultType. The second pass exchanges the subtypes only, the types
// stay in place: for an autoincrement integer + a money float the first pass sees stAutoInc and
// gives stNone, the second sees stMoney beside a numeric type and gives stMoney.
uint8_t BinaryResultSubType(uint8_t code, uint8_t left, uint8_t right, uint8_t leftSub,
                            uint8_t rightSub) {
    if (IsComparison(code) || code == ec::And || code == ec::Or) {
        return stNone;
    }
    uint8_t s = SubTypePass(code, left, right, leftSub, rightSub);
    return s != stNone ? s : SubTypePass(code, left, right, rightSub, leftSub);
}

TExpressionVerifier::TExpressionVerifier(void* owner) : Owner(owner) {}

// Registers the routine that resolves column nodes. Without one, VerifyNode takes columns with the
// type they already carry.
void TExpressionVerifier::SetColumnCallback(void* userData, TVerifyColumnCallback routine) {
    FCallbackData = userData;
    FCallback = routine;
}

// --- Errors -----------------------------------------------------------------------------------

void TExpressionVerifier::RaiseError(int32_t line, int32_t column, const std::string& message) {
    TErrorContext context;
    context.Database = DatabaseName;
    context.Table = TableName;
    context.Message = message + " in " + Context;
    context.Line = static_cast<uint32_t>(line);
    context.Column = static_cast<uint32_t>(column);
    // Qualified with the namespace because the member of the same name would otherwise hide the
    // free function.
    tarn::RaiseError(ErrorCode, context);
}

// For errors about a whole subexpression: the position is taken from the token LastPositionToken
// picks for the node, or 0, 0 when there is none.
void TExpressionVerifier::RaiseErrorAt(TExpToken* node, const std::string& message) {
    TExpToken* at = LastPositionToken(node);
    RaiseError(at != nullptr ? at->Line : 0, at != nullptr ? at->Column : 0, message);
}

void TExpressionVerifier::ExpectedError(TExpToken* node, std::string_view what) {
    RaiseError(node->Line, node->Column,
               "Expected " + std::string(what) + " but instead found " + node->Text);
}

namespace {

// With orAfter 2, the names NULL and Time give "NULL, Time", and NULL, Date and Time give "NULL,
// Date, or Time". With orAfter 1 two names already get the word: "column name, or constant value".
std::string JoinWithOr(const std::vector<std::string>& names, size_t orAfter) {
    // names joined by ", "; " or" after the last comma when more than orAfter names follow the
    // fixed first entries.
    std::string s;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            s += ",";
            if (i == names.size() - 1 && names.size() > orAfter) {
                s += " or";
            }
            s += " ";
        }
        s += names[i];
    }
    return s;
}

}  // namespace

// Turns the two sets of a failed CheckType back into readable type names. A name appears when both
// its type and its subtype are in the sets, so the message lists what the check would have taken;
// two empty sets leave "Expected NULL expression".
void TExpressionVerifier::ExpectedTypeError(TExpToken* node, TTypeSet types, TSubTypeSet subTypes) {
    struct Combination {
        const char* Name;
        uint8_t Type;
        uint8_t SubType;
    };
    // The order here is the order in the message. A new type or subtype needs an entry, or errors
    // will not mention it as acceptable.
    static constexpr Combination kNames[] = {
        {"FixedChar", vtString, stFixedChar},
        {"GUID", vtString, stGuid},
        {"String", vtString, stNone},
        {"Bytes", vtBytes, stNone},
        {"VarBytes", vtVarBytes, stNone},
        {"Boolean", vtBoolean, stNone},
        {"SmallInt", vtSmallInt, stNone},
        {"Word", vtWord, stNone},
        {"AutoInc", vtInteger, stAutoInc},
        {"Integer", vtInteger, stNone},
        {"LargeInt", vtLargeInt, stNone},
        {"Currency", vtFloat, stMoney},
        {"Float", vtFloat, stNone},
        {"BCD", vtBcd, stNone},
        {"Date", vtDate, stNone},
        {"Time", vtTime, stNone},
        {"Timestamp", vtTimeStamp, stNone},
        {"Memo", vtBlob, stMemo},
        {"Graphic", vtBlob, stGraphic},
        {"BLOB", vtBlob, stNone},
    };
    // NULL heads each list, which is why the join below is told to count it before it adds " or".
    std::vector<std::string> names{"NULL"};
    for (const Combination& c : kNames) {
        if ((types & TypeBit(c.Type)) != 0 && (subTypes & SubTypeBit(c.SubType)) != 0) {
            names.emplace_back(c.Name);
        }
    }
    // " or" only when more than one name was appended after "NULL".
    std::string list = JoinWithOr(names, 2);
    RaiseError(node->Line, node->Column,
               "Expected " + list + " expression but instead found " + node->Text);
}

// Bit i of kinds selects entry i of the name table, so the table must keep the order of the kk
// flags.
void TExpressionVerifier::ExpectedKindError(TExpToken* node, uint8_t kinds) {
    static constexpr const char* kKindNames[] = {
        "unary operator", "binary operator", "compare operator", "extended binary operator",
        "column name",    "constant value",  "function name"};
    std::vector<std::string> names;
    for (int i = 0; i < 7; ++i) {
        if ((kinds & (1 << i)) != 0) {
            names.emplace_back(kKindNames[i]);
        }
    }
    ExpectedError(node, JoinWithOr(names, 1));
}

// --- Checks -----------------------------------------------------------------------------------

void TExpressionVerifier::CheckType(TExpToken* node, TTypeSet types, bool allowUnknown,
                                    TSubTypeSet subTypes) {
    // A missing node passes, which lets callers hand over optional arguments, such as the third
    // one of LIKE or SUBSTRING, without testing them first.
    if (node == nullptr) {
        return;
    }
    // Operands whose type is still open, such as an untyped NULL, are let through only when the
    // caller allows it.
    if (allowUnknown && node->DataType == vtUnknown) {
        return;
    }
    // Type and subtype are tested independently of each other: with strings and BLOBs in one set,
    // the subtypes of both apply to either. Callers that need exact pairs choose the sets by
    // DataType first, as CheckString does.
    if (In(node->DataType, types) && node->SubType < 64 &&
        (subTypes & SubTypeBit(node->SubType)) != 0) {
        return;
    }
    ExpectedTypeError(node, types, subTypes);
}

// Accepts strings and memos. The two cases are split so that each type meets only its own
// subtypes: a BLOB without the memo subtype fails here, which one combined call would let through
// because stNone is a valid string subtype.
void TExpressionVerifier::CheckString(TExpToken* node, bool allowUnknown) {
    if (node != nullptr && node->DataType == vtString) {
        CheckType(node, TypeBit(vtString), allowUnknown, kStringSubTypes);
    } else {
        CheckType(node, TypeBit(vtBlob), allowUnknown, SubTypeBit(stMemo));
    }
}

void TExpressionVerifier::CheckBlob(TExpToken* node, bool allowUnknown) {
    CheckType(node, TypeBit(vtBlob), allowUnknown, S({stNone, stMemo, stGraphic}));
}

void TExpressionVerifier::CheckOrderable(TExpToken* node, bool allowUnknown) {
    CheckType(node, kOrderableTypes, allowUnknown, kOrderableSubTypes);
}

// Booleans and integers may serve as conditions; floats and BCD values may not.
void TExpressionVerifier::CheckCondition(TExpToken* node, bool allowUnknown) {
    CheckType(node, kConditionTypes, allowUnknown, kPlainAutoInc);
}

void TExpressionVerifier::CheckNumeric(TExpToken* node, bool allowUnknown) {
    CheckType(node, kNumericTypes, allowUnknown, kNumericSubTypes);
}

void TExpressionVerifier::CheckAverageable(TExpToken* node, bool allowUnknown) {
    CheckType(node, kAverageTypes, allowUnknown, kNumericSubTypes);
}

void TExpressionVerifier::CheckInteger(TExpToken* node, bool allowUnknown) {
    CheckType(node, kIntegerTypes, allowUnknown, kPlainAutoInc);
}

void TExpressionVerifier::CheckDateTime(TExpToken* node, bool allowUnknown) {
    CheckType(node, kDateTimeTypes, allowUnknown, kPlain);
}

void TExpressionVerifier::CheckAnyValue(TExpToken* node, bool allowUnknown) {
    CheckType(node, kAnyTypes, allowUnknown, kAnySubTypes);
}

// Checks that a value of source's type can be stored as target's type. The rule has a direction: a
// float target refuses a boolean source, while an integer target takes one. Besides assignments to
// custom function parameters it serves VerifyCommonType, where neighbouring arguments play the two
// roles.
void TExpressionVerifier::CheckAssignable(TExpToken* target, TExpToken* source, bool allowUnknown) {
    CheckAnyValue(target, allowUnknown);
    switch (target->DataType) {
        case vtString:
            if (source->DataType == vtString) {
                CheckType(source, TypeBit(vtString), allowUnknown, kStringSubTypes);
            } else {
                // The source is not a string here; vtString stays in the set so that the error
                // message names the string types along with the memo.
                CheckType(source, T({vtString, vtBlob}), allowUnknown, kTextSubTypes);
            }
            break;
        case vtDate:
        case vtTimeStamp:
            CheckType(source, T({vtDate, vtTimeStamp}), allowUnknown, kPlain);
            break;
        case vtBlob:
            if (target->SubType == stMemo) {
                if (source->DataType == vtString) {
                    CheckType(source, TypeBit(vtString), allowUnknown, kStringSubTypes);
                } else {
                    CheckType(source, TypeBit(vtBlob), allowUnknown, SubTypeBit(stMemo));
                }
            } else {
                // A BLOB that is not a memo takes a BLOB of subtype none, memo or graphic, but no
                // string.
                CheckType(source, TypeBit(vtBlob), allowUnknown, S({stNone, stMemo, stGraphic}));
            }
            break;
        case vtBoolean:
            CheckCondition(source, allowUnknown);
            break;
        case vtSmallInt:
        case vtInteger:
        case vtWord:
        case vtLargeInt:
            CheckType(source, kIntegerPeerTypes, allowUnknown, kNumericSubTypes);
            break;
        case vtFloat:
        case vtBcd:
            CheckNumeric(source, allowUnknown);
            break;
        case vtBytes:
        case vtVarBytes:
            CheckType(source, T({vtBytes, vtVarBytes}), allowUnknown, kPlain);
            break;
        // A time takes only a time. A timestamp is not accepted, although CAST can convert one
        // explicitly.
        case vtTime:
            CheckType(source, TypeBit(vtTime), allowUnknown, kPlain);
            break;
        // A target of unknown type gets here when unknown types are allowed, and then the source
        // is not restricted.
        default:
            break;
    }
}

// Checks the operand of CAST against the type the CAST node itself carries, so the node is passed
// as target. The rules are wider than those for assignment because a cast may parse text: strings
// and byte arrays are taken for dates, times and numbers.
void TExpressionVerifier::CheckCastSource(TExpToken* source, TExpToken* target) {
    // The any-value set lacks wide-char strings, yet CAST parses and sizes WIDECHAR(n): such a
    // target passes here so that the cast can be verified at all.
    CheckType(target, kAnyTypes, FAllowUnknown, kAnySubTypes | SubTypeBit(stWideChar));
    constexpr TSubTypeSet kPlainFixed = S({stNone, stFixedChar});
    // A date can come from a timestamp but not from a time, a time from a timestamp but not from a
    // date, and a timestamp from either.
    switch (target->DataType) {
        case vtDate:
            CheckType(source, T({vtString, vtDate, vtBytes, vtTimeStamp, vtVarBytes}),
                      FAllowUnknown, kPlainFixed);
            break;
        case vtTime:
            CheckType(source, T({vtString, vtBytes, vtTime, vtTimeStamp, vtVarBytes}),
                      FAllowUnknown, kPlainFixed);
            break;
        case vtTimeStamp:
            CheckType(source, T({vtString, vtDate, vtBytes, vtTime, vtTimeStamp, vtVarBytes}),
                      FAllowUnknown, kPlainFixed);
            break;
        case vtBoolean:
        case vtSmallInt:
        case vtInteger:
        case vtFloat:
        case vtBcd:
        case vtWord:
        case vtLargeInt:
            CheckType(source,
                      T({vtString, vtBoolean, vtSmallInt, vtInteger, vtFloat, vtBcd, vtBytes,
                         vtWord, vtVarBytes, vtLargeInt}),
                      FAllowUnknown, S({stNone, stMoney, stAutoInc, stFixedChar}));
            break;
        // Casts to strings, BLOBs and byte arrays put no restriction on the source.
        default:
            break;
    }
}

void TExpressionVerifier::CheckColumn(TExpToken* node) {
    if (node->Kind != tkColumn) {
        ExpectedKindError(node, kkColumnName);
    }
}

void TExpressionVerifier::CheckConstant(TExpToken* node) {
    if (node->Kind != tkConstant) {
        ExpectedKindError(node, kkConstantValue);
    }
}

void TExpressionVerifier::CheckColumnOrConstant(TExpToken* node) {
    if (node->Kind != tkColumn && node->Kind != tkConstant) {
        ExpectedKindError(node, kkColumnName | kkConstantValue);
    }
}

// Sets the size and scale of a verified CAST from its arguments: 0 is the value, 1 the length, 2
// the scale of a BCD. It runs after argument 0 has been verified, because a cast without a length
// takes over that argument's size.
void TExpressionVerifier::SetCastSize(TExpToken* node) {
    TExpToken* arg0 = node->GetArgument(0);
    TExpToken* arg1 = node->GetArgument(1);
    TExpToken* arg2 = node->GetArgument(2);
    // Reads the length from the argument's value buffer at verification time; unknown types are
    // refused here regardless of FAllowUnknown, since a size needs an actual number.
    auto length = [&]() -> int64_t {
        CheckInteger(arg1, false);
        return ValueAsInteger(arg1->DataType, arg1->Data());
    };
    const std::string kLengthError =
        std::string("Length argument must be greater than 0 and less than or equal to ") + "512";
    switch (node->DataType) {
        case vtString:
            if (node->SubType == stGuid) {
                node->DataSize = 39;
            } else if (arg1 != nullptr) {
                int64_t n = length();
                // The limit counts two bytes for each wide character: a WIDECHAR length of 256
                // measures 512 and passes, 257 measures 514 and raises the error.
                int64_t measured = node->SubType == stWideChar ? n * 2 : n;
                if (measured < 1 || measured > 512) {
                    RaiseErrorAt(node, kLengthError);
                }
                // String sizes count one position beyond the characters, so a length of 20 gives a
                // DataSize of 21. The sums in VerifyBinary and for REPEAT subtract that extra
                // position again.
                node->DataSize = static_cast<int32_t>(n + 1);
            } else {
                node->DataSize = arg0 != nullptr ? arg0->DataSize : 10;
            }
            break;
        case vtBlob:
            if (arg0 != nullptr) {
                node->DataSize = arg0->DataSize;
            }
            break;
        case vtBcd:
            node->DataSize = 34;
            if (arg1 != nullptr && arg2 != nullptr) {
                CheckInteger(arg1, false);
                CheckInteger(arg2, false);
                node->Scale = static_cast<uint8_t>(ValueAsInteger(arg2->DataType, arg2->Data()));
                if (node->Scale >= 5) {
                    RaiseErrorAt(arg2,
                                 "Scale argument must be an integer less than or equal to 4 "
                                 "but greater than or equal to 0");
                }
            }
            break;
        case vtBytes:
        case vtVarBytes: {
            // Byte arrays have no extra position: a length of 16 gives a DataSize of 16. A size
            // taken over from the source has to pass the same limit as an explicit one.
            int64_t n = arg1 != nullptr ? length() : (arg0 != nullptr ? arg0->DataSize : 10);
            if (n < 1 || n > 512) {
                RaiseErrorAt(node, kLengthError);
            }
            node->DataSize = static_cast<int32_t>(n);
            break;
        }
        default:
            node->DataSize = SizeOfType(node->DataType);
            break;
    }
}

// Turns a string constant into a date, time or timestamp when the other operand has such a type,
// so that a date column can be compared with a quoted date. It must run before the operand checks,
// which refuse a string beside a date. Callers invoke it once in each direction; a call that finds
// no date or time target, or no string constant as source, does nothing.
void TExpressionVerifier::CoerceDateTimeLiteral(TExpToken* target, TExpToken* source) {
    if (target == nullptr || source == nullptr) {
        return;
    }
    if ((target->DataType != vtDate && target->DataType != vtTime &&
         target->DataType != vtTimeStamp) ||
        source->Kind != tkConstant || source->DataType != vtString) {
        return;
    }
    // The conversion writes its result over the text in the same buffer, so a copy is kept to put
    // the text back before the error is raised.
    const std::string text(source->AsText());
    if (!ConvertDateTimeLiteral(std::span<uint8_t>(source->Data(), source->BufferSize()),
                                target->DataType)) {
        source->SetText(text);
        ExpectedTypeError(source, kDateTimeTypes, kPlain);
    }
    // The buffer now holds the converted value; type, size and scale must follow at once, or later
    // code would read the bytes as text.
    source->DataType = target->DataType;
    source->DataSize = target->DataSize;
    source->Scale = target->Scale;
    source->IsNull = false;
}

// --- Verification -----------------------------------------------------------------------------

void TExpressionVerifier::Verify(TExpToken* tree, bool condition, bool allowUnknown) {
    FCondition = condition;
    FAllowUnknown = allowUnknown;
    if (tree != nullptr) {
        VerifyNode(tree, nullptr);
    }
}

TExpToken* TExpressionVerifier::Arg(TExpToken* node, size_t n) {
    return node->GetArgument(n);
}

// A missing argument is skipped, so optional ones need no test at the call.
void TExpressionVerifier::VerifyArg(TExpToken* node, size_t n) {
    if (TExpToken* arg = node->GetArgument(n)) {
        VerifyNode(arg, node);
    }
}

// Rewrites node into "operand = TRUE", so that Flag AND Qty becomes (Flag = TRUE) AND (Qty =
// TRUE). The node object stays in place and its old content moves into a new left child, which
// keeps the parent's link and any pointer the caller holds valid. Type, size and scale must be
// final before the call, since what is set afterwards lands on the comparison.
void TExpressionVerifier::WrapCondition(TExpToken* node) {
    if (!FCondition || !In(node->DataType, kConditionTypes)) {
        return;
    }
    // Only a root or an operand of NOT, AND or OR is a condition by itself. This also stops a
    // second rewrite when a tree is verified again: the operand then sits below "=" and is left as
    // it is.
    if (node->Parent != nullptr && node->Parent->Code != ec::Not && node->Parent->Code != ec::And &&
        node->Parent->Code != ec::Or) {
        return;
    }
    auto* inner = new TExpToken;
    inner->Assign(*node);
    inner->Line = node->Line;
    inner->Column = node->Column;
    inner->Origin = node->Origin;
    inner->CustomFunction = node->CustomFunction;
    inner->Parent = node;
    // The operands now belong below the copy, so their parent links are moved from node to inner.
    for (TExpToken* arg : inner->Arguments) {
        if (arg != nullptr) {
            arg->Parent = inner;
        }
    }
    if (inner->Left != nullptr) {
        inner->Left->Parent = inner;
    }
    if (inner->Right != nullptr) {
        inner->Right->Parent = inner;
    }
    TExpToken* isTrue = NewTrueConstant();
    isTrue->Line = node->Line;
    isTrue->Column = node->Column;
    isTrue->Query = node->Query;
    isTrue->Parent = node;
    node->Kind = tkBinary;
    node->Code = ec::Equal;
    node->Text = "=";
    node->DataType = vtBoolean;
    node->SubType = stNone;
    node->DataSize = 2;
    node->Scale = 0;
    node->IsNull = false;
    // The copy has taken over the arguments; left here as well, they would hang from two nodes.
    node->Arguments.clear();
    node->Left = inner;
    node->Right = isTrue;
}

// Decides by the left operand's type what may stand on the right of an equality; it also serves
// IN, the other list predicates and text concatenation. Operand order matters: integer = boolean
// passes, float = boolean does not.
void TExpressionVerifier::CheckEqualOperands(TExpToken* left, TExpToken* right) {
    const bool u = FAllowUnknown;
    CheckAnyValue(left, u);
    switch (left->DataType) {
        case vtDate:
        case vtTimeStamp:
            CheckType(right, T({vtDate, vtTimeStamp}), u, kPlain);
            break;
        case vtBlob:
            if (!IsMemo(left)) {
                // Empty sets match no type at all, so a BLOB that is not a memo can be compared
                // only with an operand of unknown type, and only when such operands are allowed.
                CheckType(right, 0, u, 0);
                break;
            }
            [[fallthrough]];
        case vtString:
            if (right->DataType == vtString) {
                CheckType(right, TypeBit(vtString), u, kStringSubTypes);
            } else {
                CheckType(right, T({vtString, vtBlob}), u, kTextSubTypes);
            }
            break;
        case vtBoolean:
            // A boolean may be compared with an integer as well as with another boolean.
            CheckCondition(right, u);
            break;
        case vtSmallInt:
        case vtInteger:
        case vtWord:
        case vtLargeInt:
            CheckType(right, kIntegerPeerTypes, u, kNumericSubTypes);
            break;
        case vtFloat:
        case vtBcd:
            CheckNumeric(right, u);
            break;
        case vtBytes:
        case vtVarBytes:
            CheckType(right, T({vtBytes, vtVarBytes}), u, kPlain);
            break;
        case vtTime:
            CheckType(right, TypeBit(vtTime), u, kPlain);
            break;
        default:
            break;
    }
}

// Raises an error when the operand types do not suit the operator. The left operand is checked
// first and its type then selects the check for the right one. A left operand of unknown type that
// was let through mostly leaves the right one unchecked, since there is nothing to compare it
// with.
void TExpressionVerifier::CheckBinaryOperands(TExpToken* node) {
    TExpToken* left = node->Left;
    TExpToken* right = node->Right;
    const bool u = FAllowUnknown;
    const uint8_t lt = left->DataType;
    switch (node->Code) {
        case ec::Equal:
        case ec::NotEqual:
            CheckEqualOperands(left, right);
            break;
        case ec::Greater:
        case ec::Less:
        case ec::GreaterEqual:
        case ec::LessEqual:
            CheckType(left,
                      T({vtString, vtDate, vtBlob, vtSmallInt, vtInteger, vtFloat, vtBcd, vtBytes,
                         vtTime, vtTimeStamp, vtWord, vtVarBytes, vtLargeInt}),
                      u, S({stNone, stMoney, stMemo, stAutoInc, stFixedChar, stGuid}));
            if (lt == vtBytes || lt == vtVarBytes) {
                break;
            }
            // Ordering against a number needs a number: unlike "=", an integer here does not
            // accept a boolean on the right.
            if (IsNumericType(lt)) {
                CheckNumeric(right, u);
            } else {
                CheckEqualOperands(left, right);
            }
            break;
        case ec::And:
        case ec::Or:
            // Bare integers have already been rewritten into comparisons when the tree is verified
            // as a condition, so only booleans are expected. Without that mode an integer operand
            // of AND or OR is refused here.
            CheckType(left, TypeBit(vtBoolean), u, kPlain);
            if (lt == vtBoolean) {
                CheckType(right, TypeBit(vtBoolean), u, kPlain);
            }
            break;
        case ec::Add:
            CheckType(left,
                      T({vtString, vtDate, vtBlob, vtSmallInt, vtInteger, vtFloat, vtBcd, vtTime,
                         vtTimeStamp, vtWord, vtLargeInt}),
                      u, S({stNone, stMoney, stMemo, stAutoInc, stFixedChar, stGuid}));
            // A date or time can be moved by an integer, but two of them cannot be added. The
            // reverse order, integer + date, is allowed further down.
            if (lt == vtDate || lt == vtTime || lt == vtTimeStamp) {
                CheckInteger(right, u);
            } else if (lt == vtBlob && !IsMemo(left)) {
                CheckType(right, 0, u, 0);
            } else if (lt == vtString || lt == vtBlob) {
                CheckEqualOperands(left, right);
            } else if (IsIntegerType(lt)) {
                CheckType(right,
                          T({vtDate, vtSmallInt, vtInteger, vtFloat, vtBcd, vtTime, vtTimeStamp,
                             vtWord, vtLargeInt}),
                          u, kNumericSubTypes);
            } else if (lt == vtFloat || lt == vtBcd) {
                CheckNumeric(right, u);
            }
            break;
        case ec::Subtract:
            CheckType(left,
                      T({vtDate, vtSmallInt, vtInteger, vtFloat, vtBcd, vtTime, vtTimeStamp, vtWord,
                         vtLargeInt}),
                      u, kNumericSubTypes);
            // Subtraction allows differences within the same kind, date - date or time - time, as
            // well as an integer offset. A number minus a date is refused, because a numeric left
            // operand demands a numeric right one.
            if (lt == vtDate) {
                CheckType(right, T({vtDate, vtSmallInt, vtInteger, vtWord, vtLargeInt}), u,
                          kPlainAutoInc);
            } else if (IsNumericType(lt)) {
                CheckNumeric(right, u);
            } else if (lt == vtTime) {
                CheckType(right, T({vtSmallInt, vtInteger, vtTime, vtWord, vtLargeInt}), u,
                          kPlainAutoInc);
            } else if (lt == vtTimeStamp) {
                // A timestamp accepts dates and times as well as timestamps on the right;
                // BinaryResultType gives vtFloat for these differences.
                CheckType(
                    right,
                    T({vtDate, vtSmallInt, vtInteger, vtTime, vtTimeStamp, vtWord, vtLargeInt}), u,
                    kPlainAutoInc);
            }
            break;
        case ec::Multiply:
        case ec::Divide:
            CheckNumeric(left, u);
            if (IsNumericType(lt)) {
                CheckNumeric(right, u);
            }
            break;
        case ec::Mod:
            CheckInteger(left, u);
            if (IsIntegerType(lt)) {
                CheckInteger(right, u);
            }
            break;
        default:
            break;
    }
}

// Verifies both operands, converts date literals, checks the pair and then derives the result. The
// order is fixed: conversion changes the types the check looks at, and the result is looked up
// from the types left after both.
void TExpressionVerifier::VerifyBinary(TExpToken* node) {
    if (node->Left != nullptr) {
        VerifyNode(node->Left, node);
    }
    if (node->Right != nullptr) {
        VerifyNode(node->Right, node);
    }
    if (node->Left == nullptr || node->Right == nullptr) {
        ExpectedKindError(node, kkBinaryOperator);
    }
    // At most one of the two calls converts something: each needs a date or time on one side and a
    // string constant on the other.
    CoerceDateTimeLiteral(node->Left, node->Right);
    CoerceDateTimeLiteral(node->Right, node->Left);
    CheckBinaryOperands(node);
    TExpToken* l = node->Left;
    TExpToken* r = node->Right;
    node->DataType = BinaryResultType(node->Code, l->DataType, r->DataType);
    node->SubType =
        BinaryResultSubType(node->Code, l->DataType, r->DataType, l->SubType, r->SubType);
    const bool lText = l->DataType == vtString || l->DataType == vtBlob;
    const bool rText = r->DataType == vtString || r->DataType == vtBlob;
    node->Scale = 0;
    if (node->Code == ec::Add && lText && rText) {
        // Both sizes include the extra position, and the joined text needs it once: sizes 3 and 4,
        // for texts of 2 and 3 characters, give 6.
        node->DataSize = l->DataSize + r->DataSize - 1;
    } else if (node->DataType == vtString) {
        node->DataSize = std::max(l->DataSize, r->DataSize);
    } else {
        node->DataSize = SizeOfType(node->DataType);
        if (node->DataType == vtBcd) {
            // A BCD result keeps the larger scale of its operands, so scales 2 and 4 give 4; other
            // results have scale 0.
            node->Scale = std::max(l->Scale, r->Scale);
        }
    }
}

// Handles predicates that keep their operands in Arguments, with the tested value at index 0. The
// result is a boolean already, so it can stand below AND without being rewritten.
void TExpressionVerifier::VerifyListPredicate(TExpToken* node) {
    const bool u = FAllowUnknown;
    if (node->Arguments.empty() || node->Arguments[0] == nullptr) {
        ExpectedKindError(node, kkExtendedBinaryOperator);
    }
    switch (node->Code) {
        case ec::Like:
        case ec::NotLike:
            VerifyArg(node, 0);
            VerifyArg(node, 1);
            VerifyArg(node, 2);
            CheckString(Arg(node, 0), u);
            CheckString(Arg(node, 1), u);
            // The third argument may be absent; VerifyArg and CheckString both pass over a null.
            CheckString(Arg(node, 2), u);
            break;
        case ec::InSubQuery:
        case ec::NotInSubQuery:
            VerifyArg(node, 0);
            VerifyArg(node, 1);
            // The second argument of the sub-query form may be missing, and then only the tested
            // value is verified.
            if (Arg(node, 1) != nullptr) {
                CoerceDateTimeLiteral(Arg(node, 0), Arg(node, 1));
                CoerceDateTimeLiteral(Arg(node, 1), Arg(node, 0));
                CheckEqualOperands(Arg(node, 0), Arg(node, 1));
            }
            break;
        // The remaining predicates compare the tested value with each argument that follows it, as
        // in a list of values; empty places are skipped.
        default:
            VerifyArg(node, 0);
            for (size_t i = 1; i < node->Arguments.size(); ++i) {
                TExpToken* arg = node->Arguments[i];
                if (arg == nullptr) {
                    continue;
                }
                VerifyNode(arg, node);
                CoerceDateTimeLiteral(arg, node->Arguments[0]);
                // When the tested value is a string constant and this argument is a date, the
                // tested value itself is converted, and the arguments after this one are checked
                // against the new type.
                CoerceDateTimeLiteral(node->Arguments[0], arg);
                CheckEqualOperands(node->Arguments[0], arg);
            }
            break;
    }
    node->DataType = vtBoolean;
    node->SubType = stNone;
    node->DataSize = 2;
    node->Scale = 0;
}

// Derives one result type for the arguments from first up to, but not including, end: IF passes 1
// and 3 to cover its two values and leave out the condition. At least one of them must be
// non-NULL, because a result cannot take its type from NULLs alone. name is used only in the error
// text.
void TExpressionVerifier::VerifyCommonType(const std::string& name, size_t first, size_t end,
                                           TExpToken* node) {
    end = std::min(end, node->Arguments.size());
    bool anyValue = false;
    for (size_t i = first; i < end; ++i) {
        if (node->Arguments[i] != nullptr && !node->Arguments[i]->IsNull) {
            anyValue = true;
        }
    }
    if (!anyValue) {
        TExpToken* at = node->GetArgument(first);
        RaiseErrorAt(at != nullptr ? at : node, "At least one of the " + name + " expression " +
                                                    "arguments must be a non-NULL value");
    }
    // Neighbours are checked in pairs, the left one as the target. Unknown types are allowed
    // whatever FAllowUnknown says, so that a NULL may stand among the values.
    for (size_t i = first; i + 1 < end; ++i) {
        TExpToken* a = node->Arguments[i];
        TExpToken* b = node->Arguments[i + 1];
        if (a == nullptr || b == nullptr) {
            continue;
        }
        CoerceDateTimeLiteral(a, b);
        CoerceDateTimeLiteral(b, a);
        CheckAssignable(a, b, true);
    }
    TExpToken* f = node->Arguments[first];
    node->DataType = f->DataType;
    node->SubType = f->SubType;
    node->DataSize = f->DataSize;
    node->Scale = f->Scale;
    // A larger size or scale takes over all four properties together, so they always describe one
    // actual argument. IF with a 2-byte vtSmallInt and an 8-byte vtFloat starts as vtSmallInt and
    // ends as vtFloat with size 8.
    for (size_t i = first; i < end; ++i) {
        TExpToken* a = node->Arguments[i];
        if (a != nullptr && (a->DataSize > node->DataSize || a->Scale > node->Scale)) {
            node->DataType = a->DataType;
            node->SubType = a->SubType;
            node->DataSize = a->DataSize;
            node->Scale = a->Scale;
        }
    }
    WrapCondition(node);
}

// Verifies the arguments of a function and sets its result. Most cases follow one order: need, to
// make sure that required arguments exist, then VerifyArg, then the type checks, then the result.
// Checking before VerifyArg would look at types that are not set yet.
void TExpressionVerifier::VerifyFunction(TExpToken* node) {
    const bool u = FAllowUnknown;
    auto result = [node](uint8_t type, int32_t size, uint8_t sub = stNone, uint8_t scale = 0) {
        node->DataType = type;
        node->SubType = sub;
        node->DataSize = size;
        node->Scale = scale;
    };
    // Gives the node the type and size of one of its text arguments, with scale 0. A BLOB always
    // becomes a memo, since the result is text.
    auto asUpper = [&](TExpToken* from) {
        if (from == nullptr) {
            return;
        }
        node->DataType = from->DataType;
        node->SubType = from->DataType == vtBlob ? stMemo : from->SubType;
        node->DataSize = from->DataSize;
        node->Scale = 0;
    };
    // Raises an error unless the first count arguments are present; the cases below may then
    // dereference them without a test.
    auto need = [&](size_t count) {
        for (size_t i = 0; i < count; ++i) {
            if (Arg(node, i) == nullptr) {
                ExpectedKindError(node, kkFunctionName);
            }
        }
    };
    // Fetched before the argument is verified. That works because verification rewrites nodes in
    // place and the pointer keeps naming the argument. It may be null until need has run.
    TExpToken* a0 = Arg(node, 0);
    switch (node->Code) {
        case ec::Sum:
        case ec::RunSum:
        case ec::Avg: {
            need(1);
            VerifyArg(node, 0);
            if (node->Code == ec::Avg) {
                CheckAverageable(a0, u);
            } else {
                CheckNumeric(a0, u);
            }
            uint8_t t = a0->DataType;
            // Totals get a wider type than their operands: vtSmallInt and vtWord add up in
            // vtInteger, vtInteger in vtLargeInt. Other types keep type, size, subtype and scale,
            // so a sum of money stays money.
            if (t == vtSmallInt || t == vtWord) {
                result(vtInteger, 4);
            } else if (t == vtInteger) {
                result(vtLargeInt, 8);
            } else if (t != vtUnknown) {
                result(t, a0->DataSize, a0->SubType, a0->Scale);
            } else {
                // An argument of unknown type still needs a definite result, and vtFloat is the
                // one chosen.
                result(vtFloat, 8);
            }
            break;
        }
        case ec::Count:
            need(1);
            VerifyArg(node, 0);
            // No type check: any argument can be counted, including "*", which VerifyNode does not
            // look up as a column.
            result(vtInteger, 4);
            break;
        case ec::Min:
        case ec::Max:
            need(1);
            VerifyArg(node, 0);
            CheckOrderable(a0, u);
            if (a0->DataType != vtUnknown) {
                // The smallest or largest autoincrement value is an ordinary integer, so that
                // subtype is dropped; the others, such as money or GUID, stay.
                result(a0->DataType, a0->DataSize, a0->SubType == stAutoInc ? stNone : a0->SubType,
                       a0->Scale);
            } else {
                result(vtFloat, 8);
            }
            break;
        case ec::StdDev:
            need(1);
            VerifyArg(node, 0);
            CheckNumeric(a0, u);
            result(vtFloat, 8);
            break;
        case ec::List:
            need(1);
            VerifyArg(node, 0);
            VerifyArg(node, 1);
            CheckString(a0, u);
            CheckString(Arg(node, 1), u);
            result(vtBlob, 8, stMemo);
            break;
        case ec::Upper:
        case ec::Lower:
            need(1);
            VerifyArg(node, 0);
            CheckString(a0, u);
            asUpper(a0);
            break;
        case ec::Substring:
            need(2);
            VerifyArg(node, 0);
            VerifyArg(node, 1);
            VerifyArg(node, 2);
            CheckString(a0, u);
            CheckInteger(Arg(node, 1), u);
            CheckInteger(Arg(node, 2), u);
            // The source's size is kept as the upper limit, since a part is never longer than the
            // whole.
            asUpper(a0);
            break;
        case ec::Replace: {
            need(3);
            VerifyArg(node, 0);
            VerifyArg(node, 1);
            VerifyArg(node, 2);
            CheckString(a0, u);
            CheckString(Arg(node, 1), u);
            CheckString(Arg(node, 2), u);
            // The result takes its type and size from argument 2 here, not from argument 0. The
            // trim functions below use argument 1 in the same way.
            asUpper(Arg(node, 2));
            break;
        }
        case ec::Pos:
        case ec::Occurs:
            need(2);
            VerifyArg(node, 0);
            VerifyArg(node, 1);
            CheckString(a0, u);
            CheckString(Arg(node, 1), u);
            result(vtInteger, 4);
            break;
        case ec::LTrim:
        case ec::RTrim:
        case ec::AllTrim:
            need(2);
            VerifyArg(node, 0);
            VerifyArg(node, 1);
            CheckString(a0, u);
            CheckString(Arg(node, 1), u);
            asUpper(Arg(node, 1));
            break;
        case ec::Length:
            need(1);
            VerifyArg(node, 0);
            CheckString(a0, u);
            result(vtInteger, 4);
            break;
        case ec::Left:
        case ec::Right:
            need(2);
            VerifyArg(node, 0);
            VerifyArg(node, 1);
            CheckString(a0, u);
            CheckInteger(Arg(node, 1), u);
            asUpper(a0);
            break;
        case ec::Repeat: {
            need(2);
            VerifyArg(node, 0);
            VerifyArg(node, 1);
            CheckString(a0, u);
            TExpToken* a1 = Arg(node, 1);
            CheckInteger(a1, u);
            asUpper(a0);
            // A constant count lets the size be computed now: a text of size 3 has 2 characters,
            // and four repeats need 2 * 4 + 1 = 9. A negative count is taken as 0, which leaves
            // size 1. The 64-bit arithmetic lets 3,000,000 repeats of 1,000 characters be clamped
            // to INT32_MAX instead of wrapping.
            if (a1->Kind == tkConstant) {
                int64_t count = std::max<int64_t>(ValueAsInteger(a1->DataType, a1->Data()), 0);
                int64_t size = (static_cast<int64_t>(a0->DataSize) - 1) * count + 1;
                node->DataSize = static_cast<int32_t>(std::clamp<int64_t>(size, 1, INT32_MAX));
            }
            break;
        }
        case ec::Concat: {
            need(2);
            VerifyArg(node, 0);
            VerifyArg(node, 1);
            TExpToken* a1 = Arg(node, 1);
            CheckString(a0, u);
            CheckString(a1, u);
            // Typed through ec::Add, so that CONCAT and the + operator agree on the result; the
            // size follows the same sum as in VerifyBinary.
            node->DataType = BinaryResultType(ec::Add, a0->DataType, a1->DataType);
            node->SubType =
                BinaryResultSubType(ec::Add, a0->DataType, a1->DataType, a0->SubType, a1->SubType);
            node->DataSize = a0->DataSize + a1->DataSize - 1;
            node->Scale = 0;
            break;
        }
        case ec::Cast:
            need(1);
            VerifyArg(node, 0);
            // An untyped NULL can be cast to any type, even when unknown types are not allowed
            // elsewhere, so it skips the source check.
            if (!(a0->Kind == tkConstant && a0->IsNull && a0->DataType == vtUnknown)) {
                CheckCastSource(a0, node);
            }
            SetCastSize(node);
            // Must follow SetCastSize: the rewrite moves the cast into a child, and a size set
            // later would end up on the comparison.
            WrapCondition(node);
            break;
        case ec::ExtractYear:
        case ec::ExtractMonth:
        case ec::ExtractWeek:
        case ec::ExtractDay:
        case ec::ExtractDayOfWeek:
        case ec::ExtractDayOfYear:
        case ec::ExtractHour:
        case ec::ExtractMinute:
        case ec::ExtractSecond:
        case ec::ExtractMSecond:
            need(1);
            VerifyArg(node, 0);
            if (a0->DataType == vtString) {
                // A failed conversion overwrites the buffer: each try starts from the text.
                const std::string text(a0->AsText());
                auto tryAs = [&](uint8_t type, int32_t size) {
                    a0->SetText(text);
                    if (!ConvertDateTimeLiteral(std::span<uint8_t>(a0->Data(), a0->BufferSize()),
                                                type)) {
                        return false;
                    }
                    a0->DataType = type;
                    a0->DataSize = size;
                    a0->IsNull = false;
                    return true;
                };
                // The first type that accepts the text wins, with date tried before time and time
                // before timestamp; the chain stops there and leaves the argument converted.
                if (!tryAs(vtDate, 4) && !tryAs(vtTime, 4) && !tryAs(vtTimeStamp, 8)) {
                    a0->SetText(text);
                    ExpectedTypeError(a0, kDateTimeTypes, kPlain);
                }
            }
            CheckDateTime(a0, u);
            result(vtInteger, 4);
            break;
        case ec::YearsFromMSecs:
        case ec::DaysFromMSecs:
        case ec::HoursFromMSecs:
        case ec::MinsFromMSecs:
        case ec::SecsFromMSecs:
        case ec::MSecsFromMSecs:
            need(1);
            VerifyArg(node, 0);
            CheckNumeric(a0, u);
            result(vtInteger, 4);
            break;
        case ec::If:
            need(3);
            VerifyArg(node, 0);
            VerifyArg(node, 1);
            VerifyArg(node, 2);
            // The condition sits below IF, where WrapCondition leaves it alone, so a bare integer
            // or boolean stays as it is and only its type is checked.
            CheckCondition(a0, u);
            VerifyCommonType("IF", 1, 3, node);
            break;
        case ec::IfNull:
            need(3);
            VerifyArg(node, 0);
            VerifyArg(node, 1);
            VerifyArg(node, 2);
            // Only the two values at 1 and 2 have to agree in type; argument 0 is the tested
            // expression and may have any type.
            VerifyCommonType("IFNULL", 1, 3, node);
            break;
        case ec::Coalesce:
            need(1);
            for (size_t i = 0; i < node->Arguments.size(); ++i) {
                VerifyArg(node, i);
            }
            VerifyCommonType("COALESCE", 0, node->Arguments.size(), node);
            break;
        case ec::NullIf: {
            need(2);
            VerifyArg(node, 0);
            VerifyArg(node, 1);
            VerifyCommonType("NULLIF", 0, 2, node);
            // The evaluator's work node for the comparison of the two values.
            if (node->Arguments.size() < 3 || node->Arguments[2] == nullptr) {
                auto* work = new TExpToken;
                node->SetArgument(2, work);
                work->Kind = tkConstant;
                work->DataType = vtBoolean;
                work->DataSize = 2;
                work->Parent = node;
            }
            break;
        }
        case ec::Case: {
            need(2);
            VerifyArg(node, 0);
            VerifyArg(node, 1);
            // Argument 1 is the list of results, whose own verification has just given it a common
            // type; CASE takes that over. Verifying the list after this line would copy properties
            // that are not set yet.
            TExpToken* values = Arg(node, 1);
            result(values->DataType, values->DataSize, values->SubType, values->Scale);
            break;
        }
        case ec::CaseWhenList:
            for (size_t i = 0; i < node->Arguments.size(); ++i) {
                VerifyArg(node, i);
                // The conditions are children of the list node, not of AND, OR or NOT, so bare
                // integers are accepted here without being rewritten.
                CheckCondition(Arg(node, i), u);
            }
            break;
        case ec::CaseThenList:
            for (size_t i = 0; i < node->Arguments.size(); ++i) {
                VerifyArg(node, i);
            }
            VerifyCommonType("CASE..THEN", 0, node->Arguments.size(), node);
            break;
        case ec::Abs:
            need(1);
            VerifyArg(node, 0);
            CheckNumeric(a0, u);
            result(a0->DataType, a0->DataSize, a0->SubType, a0->Scale);
            break;
        case ec::Round:
        case ec::Truncate:
            need(1);
            VerifyArg(node, 0);
            VerifyArg(node, 1);
            CheckNumeric(a0, u);
            CheckInteger(Arg(node, 1), u);
            result(a0->DataType, a0->DataSize, a0->SubType, a0->Scale);
            break;
        case ec::Mod: {
            need(2);
            VerifyArg(node, 0);
            VerifyArg(node, 1);
            TExpToken* a1 = Arg(node, 1);
            CheckInteger(a0, u);
            CheckInteger(a1, u);
            node->DataType = BinaryResultType(ec::Mod, a0->DataType, a1->DataType);
            node->SubType =
                BinaryResultSubType(ec::Mod, a0->DataType, a1->DataType, a0->SubType, a1->SubType);
            // The size follows the result type: 8 for vtLargeInt, 4 for vtInteger, and 2 for what
            // remains.
            node->DataSize =
                node->DataType == vtLargeInt ? 8 : (node->DataType == vtInteger ? 4 : 2);
            node->Scale = 0;
            break;
        }
        case ec::ACos:
        case ec::ASin:
        case ec::ATan:
        case ec::Cos:
        case ec::Cot:
        case ec::Degrees:
        case ec::Exp:
        case ec::Log:
        case ec::Log10:
        case ec::Radians:
        case ec::Sin:
        case ec::Sqrt:
        case ec::Tan:
            need(1);
            VerifyArg(node, 0);
            CheckNumeric(a0, u);
            result(vtFloat, 8);
            break;
        case ec::ATan2:
        case ec::Power:
            need(2);
            VerifyArg(node, 0);
            VerifyArg(node, 1);
            CheckNumeric(a0, u);
            CheckNumeric(Arg(node, 1), u);
            result(vtFloat, 8);
            break;
        case ec::Ceiling:
        case ec::Floor:
            need(1);
            VerifyArg(node, 0);
            CheckNumeric(a0, u);
            result(vtLargeInt, 8);
            break;
        case ec::Pi:
            result(vtFloat, 8);
            break;
        case ec::Rand:
            // The argument is optional: both calls pass over a null, so need is not called.
            VerifyArg(node, 0);
            CheckInteger(a0, u);
            result(vtFloat, 8);
            break;
        case ec::Sign:
            need(1);
            VerifyArg(node, 0);
            CheckNumeric(a0, u);
            result(vtInteger, 4);
            break;
        case ec::TextSearch:
        case ec::TextOccurs:
            need(2);
            VerifyArg(node, 0);
            VerifyArg(node, 1);
            CheckString(a0, u);
            CheckString(Arg(node, 1), u);
            // The searched operand must be a column itself, not an expression over one.
            CheckColumn(Arg(node, 1));
            if (node->Code == ec::TextSearch) {
                result(vtBoolean, 2);
                // The boolean result can stand as a condition, so it is offered for rewriting,
                // once its type is set.
                WrapCondition(node);
            } else {
                result(vtInteger, 4);
            }
            break;
        case ec::LastAutoInc:
        case ec::IdentCurrent:
            need(1);
            VerifyArg(node, 0);
            CheckString(a0, u);
            // The table is opened during verification, so its name has to be known now and cannot
            // depend on a record.
            CheckConstant(a0);
            // Opened once: a tree verified again keeps the table it already has, and without a
            // query nothing is opened.
            if (node->SourceTable == nullptr && node->Query != nullptr) {
                node->SourceTable = node->Query->OpenAutoIncTable(std::string(a0->AsText()));
            }
            result(vtInteger, 4);
            break;
        case ec::CustomFunction: {
            const TCustomFunctionDecl* decl = FindCustomFunction(node->Text);
            if (decl == nullptr) {
                ExpectedKindError(node, kkFunctionName);
            }
            // The declaration is remembered on the node, so the name need not be looked up again;
            // WrapCondition carries it over to the copy when it rewrites this node.
            node->CustomFunction = decl;
            need(decl->ParamCount());
            for (size_t i = 0; i < decl->ParamCount(); ++i) {
                VerifyArg(node, i);
                // Stands in for the parameter as the target of an assignment. It borrows position
                // and text from the argument, so that an error raised on either side points at
                // what the user wrote.
                TExpToken scratch;
                scratch.DataType = decl->Params[i].DataType;
                scratch.SubType = decl->Params[i].SubType;
                scratch.Line = Arg(node, i)->Line;
                scratch.Column = Arg(node, i)->Column;
                scratch.Text = Arg(node, i)->Text;
                CheckAssignable(&scratch, Arg(node, i), u);
            }
            WrapCondition(node);
            break;
        }
        default:
            break;
    }
}

void TExpressionVerifier::VerifyNode(TExpToken* node, TExpToken* parent) {
    // Set before anything else, because WrapCondition reads the parent to tell whether the node is
    // a condition.
    node->Parent = parent;
    switch (node->Kind) {
        case tkUnary: {
            if (node->Left == nullptr) {
                ExpectedKindError(node, kkUnaryOperator);
            }
            VerifyNode(node->Left, node);
            TExpToken* operand = node->Left;
            if (node->Code == ec::Not) {
                // The operand was verified just above, so in condition mode a bare integer is
                // already a comparison here, and NOT needs to accept only booleans.
                CheckType(operand, TypeBit(vtBoolean), FAllowUnknown, kPlain);
                node->DataType = vtBoolean;
                node->SubType = stNone;
            } else {
                // The other unary operators need a number and keep its type, subtype, size and
                // scale.
                CheckNumeric(operand, FAllowUnknown);
                node->DataType = operand->DataType;
                node->SubType = operand->SubType;
            }
            node->DataSize = operand->DataSize;
            node->Scale = operand->Scale;
            break;
        }
        case tkBinary:
            VerifyBinary(node);
            break;
        case tkListPredicate:
            VerifyListPredicate(node);
            break;
        case tkColumn:
            // "*" is not a real column, so it is not passed to the callback.
            if (node->ColumnName != "*" && FCallback != nullptr) {
                // The callback gets the node itself. The type must be in place when it returns,
                // because WrapCondition and the parent's checks read it next. A false result is
                // reported as a missing column name.
                if (!FCallback(FCallbackData, *node)) {
                    ExpectedKindError(node, kkColumnName);
                }
            }
            WrapCondition(node);
            break;
        case tkConstant:
            // A lone TRUE or 1 used as a condition is rewritten as well; an untyped NULL is not,
            // since its type is outside the condition types.
            WrapCondition(node);
            break;
        case tkFunction:
            VerifyFunction(node);
            break;
        default:
            break;
    }
}

}  // namespace tarn
