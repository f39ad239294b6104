#pragma once
// The texts of the index file: reasons inside the corruption error (601) and the findings of
// its verification. Used only by this folder and its tests.

#include <string_view>

namespace wrendb::texts {

// Reasons of the corruption error (601).
constexpr std::u16string_view kBufferEmpty = u"The %s is empty";
constexpr std::u16string_view kIndexDuplicateKeys = u"The index %s contains duplicate keys";
constexpr std::u16string_view kIndexMissingKey = u"The index %s is missing a required key";

// Verification findings (buffer name, page number, value).
constexpr std::u16string_view kIndexInvalidRoot = u"Invalid root %s pointer (%s)";
constexpr std::u16string_view kIndexRecursiveRoot = u"Invalid recursive root %s pointer (%s)";
constexpr std::u16string_view kIndexAccessError = u"Error accessing %s (%s)";
constexpr std::u16string_view kIndexInternalPages = u"Invalid internal %s count (%s)";
constexpr std::u16string_view kIndexInternalKeys = u"Invalid internal %s key count (%s)";
constexpr std::u16string_view kIndexExternalPages = u"Invalid external %s count (%s)";
constexpr std::u16string_view kIndexExternalKeys = u"Invalid external %s key count (%s)";
constexpr std::u16string_view kIndexInvalidNext = u"Invalid next %s %s pointer (%s)";
constexpr std::u16string_view kIndexInvalidPrior = u"Invalid prior %s %s pointer (%s)";
constexpr std::u16string_view kIndexInvalidKeyCount = u"Invalid %s %s key count (%s)";
constexpr std::u16string_view kIndexInvalidKeyValue = u"Invalid %s %s key value (%s)";
constexpr std::u16string_view kIndexInvalidRowPointer = u"Invalid %s %s key row pointer (%s)";
constexpr std::u16string_view kIndexInvalidPagePointer = u"Invalid %s %s key page pointer (%s)";
constexpr std::u16string_view kIndexRecursivePagePointer =
    u"Invalid recursive %s %s key page pointer (%s)";
constexpr std::u16string_view kVerifyingIndex = u"Verifying %s %s (structure-only)";

}  // namespace wrendb::texts
