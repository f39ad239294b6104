#pragma once
// `TWDBStringsList`: a simple list of strings with comma-text helpers, the name and value parts
// of items written "name=value", and a stream form used for lists of names inside wire
// messages:
//
//   OFFSET  SIZE  FIELD   MEANING
//   0       4     Count   number of strings (Integer)
//   4       ...   Items   each string with a 4-byte length prefix (WriteString)
//
// Items compare ignoring case (SameString, EqualTextNoCase). One owner; not thread-safe.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wrendb {

class TWDBMemoryStream;

class TWDBStringsList {
public:
    TWDBStringsList() = default;
    virtual ~TWDBStringsList() = default;

    virtual int32_t GetGrowthDelta() const { return 16; }
    virtual bool SameString(std::u16string_view a, std::u16string_view b) const;
    // The item with every double quote doubled, enclosed in double quotes when it held one or a
    // blank, control character or comma.
    virtual std::u16string QuoteItem(std::u16string_view item) const;
    // The part before (after) the first "="; empty without "=".
    virtual std::u16string GetItemName(std::u16string_view item) const;
    virtual std::u16string GetItemValue(std::u16string_view item) const;
    virtual void Changed() {}

    int32_t Count() const noexcept { return static_cast<int32_t>(FStrings.size()); }
    const std::u16string& Strings(int32_t index) const { return FStrings.at(static_cast<size_t>(index)); }
    void Add(std::u16string_view s);
    void Clear();
    // First index whose item SameString s, -1 when none.
    int32_t IndexOf(std::u16string_view s) const;
    std::u16string GetName(int32_t index) const { return GetItemName(Strings(index)); }
    std::u16string GetValue(int32_t index) const { return GetItemValue(Strings(index)); }
    void SetCommaText(std::u16string_view text);
    // The items quoted and joined with ",".
    std::u16string GetCommaText() const;
    // The items joined with CR LF.
    std::u16string GetText() const;
    void AssignStrings(std::span<const std::u16string> list);
    void SaveToStream(TWDBMemoryStream& stream) const;
    // Reads a count and that many strings, stopping early when the stream runs out.
    void LoadFromStream(TWDBMemoryStream& stream);

private:
    std::vector<std::u16string> FStrings;
};

}  // namespace wrendb
