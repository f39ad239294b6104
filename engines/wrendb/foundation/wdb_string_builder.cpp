/*
 * Builds UTF-16 text in a vector whose size is the capacity, while FLength marks how much of it is
 * text. Appending is inserting at the end, and single characters go through the same Insert, so
 * growth and shifting happen in one place. Units beyond FLength may hold leftovers of earlier
 * text.
 */
#include "engines/wrendb/foundation/wdb_string_builder.h"

#include <algorithm>
#include <cassert>

#include "engines/wrendb/foundation/wdb_string_functions.h"

namespace wrendb {

TWDBStringBuilder::TWDBStringBuilder(std::u16string_view initialText) {
    Append(initialText);
}

void TWDBStringBuilder::SetCapacity(int32_t n) {
    if (n <= 0) {
        if (FLength == 0) {
            FChars.clear();
            FChars.shrink_to_fit();
        }
        return;
    }
    // The step follows the current length, not n. At length 3200 it is 100, so a request for 3201
    // gives 3300; an empty builder asked for 1 gets 32.
    const int64_t step = std::max<int64_t>(32, FLength / 32);
    const int64_t rounded = RoundUpToGranularity(n, step);
    if (rounded > Capacity()) {
        FChars.resize(static_cast<size_t>(rounded), u'\0');
    }
}

void TWDBStringBuilder::SetLength(int32_t n) {
    if (n == FLength || n < 0) {
        return;
    }
    SetCapacity(n);
    if (n > FLength) {
        // Delete and a shorter SetLength leave old characters in the buffer, so the newly exposed
        // part is zeroed here.
        std::fill(FChars.begin() + FLength, FChars.begin() + n, u'\0');
    }
    FLength = n;
}

char16_t TWDBStringBuilder::GetChar(int32_t index) const noexcept {
    assert(index >= 0 && index < FLength);
    return FChars[static_cast<size_t>(index)];
}

void TWDBStringBuilder::SetChar(int32_t index, char16_t ch) noexcept {
    assert(index >= 0 && index < FLength);
    FChars[static_cast<size_t>(index)] = ch;
}

void TWDBStringBuilder::Append(std::u16string_view text) {
    Insert(FLength, text);
}

void TWDBStringBuilder::AppendChar(char16_t ch) {
    InsertChar(FLength, ch);
}

void TWDBStringBuilder::Insert(int32_t index, std::u16string_view text) {
    if (text.empty()) {
        return;
    }
    // An index outside the text is moved to the nearer end.
    index = std::clamp(index, 0, FLength);
    const int32_t added = static_cast<int32_t>(text.size());
    const int32_t oldLength = FLength;
    SetCapacity(oldLength + added);
    FLength = oldLength + added;
    // The tail moves right over itself, so it is copied from its last character back; a forward
    // copy would overwrite characters not yet moved.
    std::copy_backward(FChars.begin() + index, FChars.begin() + oldLength,
                       FChars.begin() + FLength);
    std::copy(text.begin(), text.end(), FChars.begin() + index);
}

void TWDBStringBuilder::InsertChar(int32_t index, char16_t ch) {
    Insert(index, std::u16string_view(&ch, 1));
}

void TWDBStringBuilder::Delete(int32_t index, int32_t count) {
    if (count <= 0 || index < 0 || index >= FLength) {
        return;
    }
    count = std::min(count, FLength - index);
    // Here the tail moves left, so a forward copy is right. The capacity stays as it was.
    std::copy(FChars.begin() + index + count, FChars.begin() + FLength, FChars.begin() + index);
    FLength -= count;
}

std::u16string TWDBStringBuilder::GetText() const {
    return std::u16string(View());
}

}  // namespace wrendb
