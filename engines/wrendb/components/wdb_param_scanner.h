#pragma once
// The SQL parameter scanner: copies an SQL text, replacing every parameter reference (a colon
// followed by a name, or by a name in double quotes) with "?", and reports each name in order.
// Quoted strings (single or double quotes; a doubled quote stays inside) and comments (two
// hyphens to the end of the line; slash-star to star-slash) are copied unchanged.

#include <functional>
#include <string>
#include <string_view>

namespace wrendb {

// Returns the text with the references replaced; onParam gets each name.
std::u16string ScanSQLParams(std::u16string_view sql,
                             const std::function<void(std::u16string_view)>& onParam);

}  // namespace wrendb
