#pragma once
// The object a parse-tree node owns in its `Value` slot.
//
// The validator binds a constant's or a parameter's value there, and execution binds the object
// a table reference stands for. The parse tree knows neither kind: it holds the object through
// this small interface, frees it with the node, counts its memory and, for parameters, asks it
// for its text when the SQL text builder shows parameter values. The value and execution layers
// derive their holders from it.
//
// Ownership: the node owns the object (std::unique_ptr). Not thread-safe (a tree belongs to one
// session).

#include <cstdint>
#include <string>

namespace wrendb {

class TWDBValue;

class TWDBBoundObject {
public:
    virtual ~TWDBBoundObject() = default;

    // Bytes this object accounts for in the node's GetMemorySize; 0 for objects that are not
    // contained values (only contained values are counted).
    virtual int64_t GetMemorySize() const { return 0; }
    // The value's text form as SQL literals take it (a value's GetAsString); empty for objects
    // that are not values.
    virtual std::u16string GetAsString() const { return {}; }
    // True when the object is a value whose text GetAsString gives.
    virtual bool IsValue() const { return false; }
    // The object as a value (the evaluator's holders), or nullptr for any other object.
    virtual TWDBValue* AsValue() noexcept { return nullptr; }
};

}  // namespace wrendb
