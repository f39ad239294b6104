#pragma once
// The value holders the local evaluator binds to nodes that name something living elsewhere:
// routine and dynamic parameters, variables, arrays and their elements, cursors and prepared
// statements, trigger rows, row values, columns of the row being processed and select-list
// columns. (Aggregates are in wdb_aggregate_values.h.)
//
// Most are reference values: every data access of TWDBValue is forwarded to the value that
// GetReferencedValue names (the declaration's value, a row's column value, an array element),
// so reading or assigning the node reads or writes the referenced storage itself. Parameters,
// variables, arrays and row values own their data.
//
// The declared description of a node is its DataType, SubType, Length, Scale and Collation;
// applying it calls SetDataType, SetSubType, SetLength (contained values only), SetScale and
// SetCollation in that order. A declaration node is the node in a referencing node's
// Reference; its value is bound on first use.
//
// Errors: EWDBException 1011 "An error occurred with the %s %s (%s)" naming the variable,
// array, row or parameter. Ownership: each holder belongs to its node; the evaluator, the node
// and the declarations must outlive it. One session thread at a time.

#include <cstdint>
#include <memory>
#include <string>

#include "engines/wrendb/execution/wdb_cast_cache.h"
#include "engines/wrendb/foundation/wdb_param_value.h"
#include "engines/wrendb/foundation/wdb_reference_value.h"
#include "engines/wrendb/foundation/wdb_values.h"
#include "engines/wrendb/sql/wdb_expr_evaluator.h"

namespace wrendb {

class TWDBCursorValue;
class TWDBLocalExprEvaluator;

// Applies node's declared description to value (the length only when withLength).
void ApplyDeclaredDescription(TWDBValue& value, const TWDBExprToken& node, bool withLength);

// True when target already holds exactly what target.Assign(source) would store: the same
// data type, sub-kind, scale (and for text character set and code page), the same NULL flag
// and the same stored datum (text unit by unit, so a padded CHAR differs from its unpadded
// text; floats bit by bit). BLOB, byte and interval values are never reported the same. Lets a
// copy back into a parameter or variable be skipped when it would change nothing.
bool HoldsSameValue(const TWDBValue& target, const TWDBValue& source);
// True for the types whose non-NULL value an Assign between two values of the type (same
// sub-kind and scale) stores bit for bit: Boolean, the integers, Float, Date, Time and
// Timestamp. Not Decimal (rounded to the target's scale), texts and bytes (padded or cut),
// intervals. (Inline: asked per row by the copies back and the row writes.)
inline bool CopiesBitForBit(TWDBDataType type) {
    switch (type) {
        case TWDBDataType::Boolean:
        case TWDBDataType::SmallInt:
        case TWDBDataType::Integer:
        case TWDBDataType::BigInt:
        case TWDBDataType::Float:
        case TWDBDataType::Date:
        case TWDBDataType::Time:
        case TWDBDataType::Timestamp:
            return true;
        default:
            return false;
    }
}

// ---- parameters --------------------------------------------------------------------------------

// A routine parameter declaration (node kind 34): named after the node, kind from its mode
// (IN 1, INOUT 3, OUT 2, result 4), NULL, with the node's declared description; the declared
// length is enforced on every store.
class TWDBRoutineParamValue : public TWDBBoundValue<TWDBParamValue> {
public:
    TWDBRoutineParamValue(int32_t charSet, const TWDBExprToken& node);
};

// A generated dynamic parameter declaration (node kind 21), made as a routine parameter is.
//
// Written: set by every change of the value or of its description (every virtual setter, a
// load, a BLOB stream handed out for writing), whoever makes it: the statement itself or a
// reference holder forwarding to it. SetWritten(false) after the client has stored its inputs
// lets the client see afterwards whether the statement gave anything back (a prepared INSERT's
// "?"s are input/output, but most come back untouched). A write of the value it already holds
// counts as a write.
class TWDBDynamicParamValue final : public TWDBBoundValue<TWDBParamValue> {
public:
    TWDBDynamicParamValue(int32_t charSet, const TWDBExprToken& node);

    bool Written() const noexcept { return FWritten; }
    void SetWritten(bool written) noexcept { FWritten = written; }

    void SetDataType(TWDBDataType dataType) override;
    void SetSubType(int32_t subType) override;
    void SetScale(int32_t scale) override;
    void SetCollation(int32_t collation) override;
    void SetNullFlag(bool flag) override;
    void Clear() override;
    void SetDataSize(int32_t size) override;
    void SetLength(int32_t length) override;
    TWDBStream* GetStream() override;
    void SetNativeString(std::u16string_view text) override;
    void SetNativeAnsiString(std::string_view text) override;
    void SetNativeUnicodeString(std::u16string_view text) override;
    void SetNativeBytes(std::span<const uint8_t> bytes) override;
    void SetNativeBlob(TWDBStream* stream, int32_t size) override;
    void SetNativeBoolean(bool value) override;
    void SetNativeSmallInt(int16_t value) override;
    void SetNativeInteger(int32_t value) override;
    void SetNativeLargeInt(int64_t value) override;
    void SetNativeDecimal(int64_t value) override;
    void SetNativeFloat(double value) override;
    TWDBValue& NativeTarget() override;
    void Assign(const TWDBValue& other) override;
    void LoadFromStream(TWDBMemoryStream& stream) override;
    void LoadParamFromStream(TWDBMemoryStream& stream, bool withDescription) override;

private:
    bool FWritten = true;
};

// The base of the reference holders: the evaluator and node they were made for.
class TWDBNodeReferenceValue : public TWDBBoundValue<TWDBReferenceValue> {
public:
    TWDBNodeReferenceValue(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& node);
    ~TWDBNodeReferenceValue() override;

    TWDBLocalExprEvaluator& Evaluator() const noexcept { return FEvaluator; }
    TWDBExprToken& Node() const noexcept { return FNode; }

    // Every native access of a reference holder goes to the referenced value, so a
    // whole-value copy binds the declaration once and reaches that value directly.
    const TWDBValue& NativeSource() const override {
        return GetReferencedValue()->NativeSource();
    }
    TWDBValue& NativeTarget() override { return GetReferencedValue()->NativeTarget(); }

protected:
    // The declaration node (the node's Reference), or nullptr.
    TWDBExprToken* Declaration() const noexcept { return FNode.Reference(); }
    // The value bound to the declaration (bound now when it has none yet), or NoValue. Every
    // access after the first finds it bound, so that test is inline.
    TWDBValue* DeclarationValue() const {
        if (TWDBExprToken* declaration = Declaration()) {
            if (TWDBValue* bound = TWDBExprEvaluator::TokenValue(declaration)) {
                return bound;
            }
        }
        return BindDeclarationValue();
    }
    // A NULL value without type, for references that yield no value.
    TWDBValue* NoValue() const;

private:
    // DeclarationValue without a bound declaration: binds it, or NoValue.
    TWDBValue* BindDeclarationValue() const;

    TWDBLocalExprEvaluator& FEvaluator;
    TWDBExprToken& FNode;
    mutable std::unique_ptr<TWDBContainedValue> FNoValue;
};

// A routine parameter reference (kind 35): type, sub-kind and scale of the declaration's value,
// the referencing node's collation.
class TWDBRoutineParamReferenceValue final : public TWDBNodeReferenceValue {
public:
    TWDBRoutineParamReferenceValue(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& node);
    TWDBValue* GetReferencedValue() const override { return DeclarationValue(); }
    const TWDBValue& NativeSource() const override { return DeclarationValue()->NativeSource(); }
    TWDBValue& NativeTarget() override { return DeclarationValue()->NativeTarget(); }
};

// A dynamic parameter reference "?" (kind 22).
class TWDBDynamicParamReferenceValue final : public TWDBNodeReferenceValue {
public:
    TWDBDynamicParamReferenceValue(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& node);
    TWDBValue* GetReferencedValue() const override { return DeclarationValue(); }
    const TWDBValue& NativeSource() const override { return DeclarationValue()->NativeSource(); }
    TWDBValue& NativeTarget() override { return DeclarationValue()->NativeTarget(); }
    // Re-reads type, sub-kind and scale from the declaration's value (parameter types may have
    // changed before a statement runs again).
    void RefreshDescription();
    // RefreshDescription when the three differ: a client retypes a parameter between runs
    // seldom, and the refresh would rewrite the same three fields (the description setters
    // only store them).
    void RefreshRetypedDescription() {
        const TWDBValue& declared = *DeclarationValue();
        if (declared.DataType() != DataType() || declared.SubType() != SubType() ||
            declared.Scale() != Scale()) {
            RefreshDescription();
        }
    }
    // The referenced parameter's kind.
    TWDBParamKind GetParamKind() const;

private:
    // The declaration's value seen as a parameter, asked at every execution of an INSERT.
    mutable TWDBCastCache<const TWDBParamValue> FParams;
};

// ---- variables and arrays ----------------------------------------------------------------------

// A variable declaration (kind 57), or an element of an array: the declared description,
// length-checked; errors name the variable.
class TWDBVariableValue final : public TWDBExprContainedValue {
public:
    TWDBVariableValue(int32_t charSet, const TWDBExprToken& node);

    // A DEFAULT, SET or copy back of the variable's own fixed-size type writes the datum
    // straight in (a trigger body's variables take their row's columns at every firing).
    void Assign(const TWDBValue& other) override;

    [[noreturn]] void RaiseTruncationError(std::u16string_view text, bool showText) const override;
    [[noreturn]] void RaiseRangeError(std::u16string_view text, bool showText) const override;
    [[noreturn]] void RaiseConversionError(std::u16string_view text, bool showText) const override;

private:
    const TWDBExprToken& FNode;
};

// A variable reference (kind 58): the declaration's declared description, the referencing
// node's collation.
class TWDBVariableReferenceValue final : public TWDBNodeReferenceValue {
public:
    TWDBVariableReferenceValue(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& node);
    TWDBValue* GetReferencedValue() const override { return DeclarationValue(); }
    const TWDBValue& NativeSource() const override { return DeclarationValue()->NativeSource(); }
    TWDBValue& NativeTarget() override { return DeclarationValue()->NativeTarget(); }
};

// The elements of an array: owned variable values made on first use, slots 0..size-1.
class TWDBArrayValues : public TWDBValues {
public:
    TWDBArrayValues(int32_t charSet, int32_t size, const TWDBExprToken& elementNode);

    // A new TWDBVariableValue of the element declaration.
    std::unique_ptr<TWDBValue> CreateValue(int32_t index) override;
    // The count, and room for that many slots; new slots hold no value.
    void SetCount(int32_t n) override;

private:
    const TWDBExprToken& FElementNode;
};

// An array declaration (kind 1): its size is the integer value of the DECLARE's size item
// (item 2 of the node's parent's parent, a constant already bound).
class TWDBArrayValuesValue : public TWDBExprContainedValue {
public:
    TWDBArrayValuesValue(int32_t charSet, const TWDBExprToken& node);
    ~TWDBArrayValuesValue() override;

    // Element index (1-based), made on first use; outside 1..count: RaiseIndexRangeError.
    TWDBValue& GetElement(int32_t index);
    // 1011 "An error occurred with the array <name> (The value <index> is out of the range of
    // permissible index values)".
    [[noreturn]] virtual void RaiseIndexRangeError(int32_t index) const;
    // The highest index whose element exists (0 when none).
    int32_t GetCardinality() const;
    int32_t Count() const noexcept { return FElements->Count(); }
    // From an array: its size, then its existing elements (own elements where it has none stay
    // as they are). From any other value: every element made and given the value.
    void Assign(const TWDBValue& other) override;

private:
    const TWDBExprToken& FNode;
    std::unique_ptr<TWDBArrayValues> FElements;
};

// A whole-array reference (kind 2).
class TWDBArrayValuesReferenceValue : public TWDBNodeReferenceValue {
public:
    TWDBArrayValuesReferenceValue(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& node);
    TWDBValue* GetReferencedValue() const override { return DeclarationValue(); }
    // The declaration's array, or nullptr when it is not bound to one.
    TWDBArrayValuesValue* Array() const;
    int32_t GetCardinality() const;
    // Assigning to the whole array assigns to the array value itself.
    void Assign(const TWDBValue& other) override;
};

// An element reference name[index] (kind 3): the index expression (item 0 of the node's item
// 0) is evaluated at every access, so a bad index raises the array's error then.
class TWDBArrayElementReferenceValue : public TWDBNodeReferenceValue {
public:
    TWDBArrayElementReferenceValue(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& node);
    TWDBValue* GetReferencedValue() const override;

private:
    TWDBExprToken* FIndexNode;
};

// ---- cursors, statements, rows ----------------------------------------------------------------

// A cursor name (kind 18) or prepared statement reference (kind 48): the declaration's declared
// description without length; the declaration's value holds the cursor or statement.
class TWDBCursorReferenceValue : public TWDBNodeReferenceValue {
public:
    TWDBCursorReferenceValue(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& node);
    TWDBValue* GetReferencedValue() const override { return DeclarationValue(); }
};

class TWDBStatementReferenceValue : public TWDBNodeReferenceValue {
public:
    TWDBStatementReferenceValue(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& node);
    TWDBValue* GetReferencedValue() const override { return DeclarationValue(); }
};

// A trigger's row identifier OldRow / NewRow (kind 43). Never read as a scalar: its columns are
// read through row column references (kind 41). The trigger machinery sets the row, or leaves
// it empty when that row does not exist for the operation.
class TWDBRowVariableValue : public TWDBNodeReferenceValue {
public:
    TWDBRowVariableValue(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& node);
    TWDBValue* GetReferencedValue() const override { return NoValue(); }

    TWDBValues* Row() const noexcept { return FRow; }
    void SetRow(TWDBValues* row) noexcept { FRow = row; }

private:
    TWDBValues* FRow = nullptr;
};

// A row value (kind 42): its items' holders are its values.
class TWDBRowValueValue : public TWDBExprContainedValue {
public:
    TWDBRowValueValue(int32_t charSet, const TWDBExprToken& node);

    // Clears the value of every item except constants.
    void Clear() override;
    // From another row value: item i := the other's item i, for each own item. Other values
    // change nothing.
    void Assign(const TWDBValue& other) override;
    // Item by item with the row node's partial length and collation; the first difference
    // decides; -1 for a row without items or a value that is not a row.
    int Compare(const TWDBValue& other, int32_t compareLength, bool ignoreCase,
                int32_t collation) const override;

private:
    const TWDBExprToken& FNode;
};

// A column reference (kinds 13, 31, 41): the node's declared description without length; the
// column position is the node's Number.
class TWDBColumnReferenceValue final : public TWDBNodeReferenceValue {
public:
    TWDBColumnReferenceValue(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& node);
    // Kind 13 with a current row in the context: that row's column. Kind 13 without one, and
    // kind 31: the column in the current row of the table the declaration names. Kind 41: the
    // trigger row's column, raising RaiseRowReferenceError when that row does not exist.
    TWDBValue* GetReferencedValue() const override;
    const TWDBValue& NativeSource() const override;
    TWDBValue& NativeTarget() override;
    // 1011 "An error occurred with the row <name> (The row value cannot be referenced in an
    // INSERT|UPDATE|DELETE|All operation)" by the context's row operation.
    [[noreturn]] void RaiseRowReferenceError(std::u16string_view name) const;

private:
    // GetReferencedValue's column, reached without a virtual call from the copies' native
    // accesses (a value copy from or into a column asks for it once).
    TWDBValue* Column() const;
    TWDBValue* RowColumn(TWDBValues* row) const;
    // The current row of the table reference's cursor value (null until it holds an open
    // cursor); the row itself is asked for at every read, as a step or a reopening replaces it.
    TWDBValues* TableRow(TWDBExprToken& table) const;

    // A trigger row's column is read several times per value taken from it.
    mutable TWDBCastCache<TWDBRowVariableValue> FRowCasts;
    // The table reference's bound object as a cursor value: one object for the life of its
    // query, read per row (an INSERT's target columns, a WHERE's columns).
    mutable TWDBObjectCastCache<TWDBCursorValue> FTableCasts;
};

// A select-column reference (kind 46): the context's select value of the referenced select
// column (entry 0 precedes the select list).
class TWDBSelectColumnReferenceValue : public TWDBNodeReferenceValue {
public:
    TWDBSelectColumnReferenceValue(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& node);
    TWDBValue* GetReferencedValue() const override;
};

}  // namespace wrendb
