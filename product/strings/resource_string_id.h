#pragma once
// The identifier of a product resource string: its number in the program's string table. Each
// distinct name has one (resource_string_ids.h); the two names that occur twice in the
// registration order share theirs. Identifiers are this build's own: nothing stored depends on
// them.

#include <cstddef>
#include <cstdint>

namespace qvn {

struct TResourceStringId {
    std::uint32_t Value = 0;

    friend constexpr bool operator==(TResourceStringId, TResourceStringId) = default;
};

}  // namespace qvn
