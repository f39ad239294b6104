#include "engines/wrendb/foundation/wdb_literals.h"

#include <charconv>

namespace wrendb {

namespace {

std::u16string AsciiToU16(const char* first, const char* last) {
    return std::u16string(first, last);
}

}  // namespace

std::u16string IntegerToStr(int32_t value) {
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return AsciiToU16(buffer, result.ptr);
}

std::u16string LargeIntToStr(int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return AsciiToU16(buffer, result.ptr);
}

}  // namespace wrendb
