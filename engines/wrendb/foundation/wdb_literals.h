#pragma once
// Number texts, the canonical SQL literal texts of every value type (both directions), the
// validators the SQL lexer calls on literal text, and the DATE FORMAT / TIME FORMAT masks of
// text import and export.
//
// Dates, times, timestamps and intervals are the engine encodings of wdb_date_time.h. SQL
// texts always use "." as the decimal separator; the locale texts use the decimal separator of
// the current format settings (platform/rtl). Readers and validators return false on text that
// does not have the form and never raise (over-long numerals included); mask errors raise
// EWDBException code 1400. Pure functions apart from the format settings read: thread-safe.

#include <cstdint>
#include <string>
#include <string_view>

namespace wrendb {

// ---- Number texts ---------------------------------------------------------------------------
std::u16string IntegerToStr(int32_t value);
std::u16string LargeIntToStr(int64_t value);

}  // namespace wrendb
