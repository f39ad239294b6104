#pragma once
// `TWDBStringBuilder`: the growable UTF-16 buffer behind the texts the engine composes
// (messages, SQL text, literals). It grows in steps of at least 32 characters and of a
// thirty-second of its length, so composing long texts costs amortised constant time per
// character. Indexes are 0-based; GetChar, SetChar and Delete are unchecked beyond an assert:
// the caller keeps them within Length. One owner; not thread-safe.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wrendb {

class TWDBStringBuilder {
public:
    explicit TWDBStringBuilder(std::u16string_view initialText = {});

    int32_t Length() const noexcept { return FLength; }
    int32_t Capacity() const noexcept { return static_cast<int32_t>(FChars.size()); }
    // N rounded up to a step of max(32, Length / 32); grows (new characters zero) when that
    // exceeds the capacity; 0 releases the buffer; other smaller values change nothing.
    void SetCapacity(int32_t n);
    void SetLength(int32_t n);
    char16_t GetChar(int32_t index) const noexcept;
    void SetChar(int32_t index, char16_t ch) noexcept;
    void Append(std::u16string_view text);
    void AppendChar(char16_t ch);
    void Insert(int32_t index, std::u16string_view text);
    void InsertChar(int32_t index, char16_t ch);
    void Delete(int32_t index, int32_t count);
    std::u16string GetText() const;
    std::u16string_view View() const noexcept { return {FChars.data(), static_cast<size_t>(FLength)}; }

private:
    std::vector<char16_t> FChars;
    int32_t FLength = 0;
};

}  // namespace wrendb
