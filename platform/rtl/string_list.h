#pragma once
// The platform's string list: an ordered list of strings, each with an opaque object value,
// optionally kept sorted. `TStringList` holds UTF-16 strings (components, SQL and plan texts);
// `TAnsiStringList` holds 8-bit strings in the ANSI code page (the Tarn engine's lists).
//
// Comparison (`CompareStrings`, virtual): the default locale's collation
// (platform/locale `TCollator` of kLocaleUserDefault), case-insensitive unless CaseSensitive;
// 8-bit strings are read in that locale's code page. Subclasses (a list that compares with a
// table's locale) override CompareStrings, Find or Sort.
//
// Sorted lists: Add inserts at the sorted position; Insert, SetString and Exchange raise
// EStringListError "Operation not allowed on sorted list"; Duplicates decides what Add does
// with a string already present (Ignore: nothing, answering the existing index; Accept; Error:
// EStringListError "String list does not allow duplicates"). Indexes outside 0..Count-1 raise
// EStringListError "List index out of bounds (%d)".
//
// Text: the lines joined with LineBreak ("\n" here, the platform's line break on Linux), each
// line followed by it; setting Text splits at CR, LF or CR LF. CommaText/DelimitedText: items
// that hold the delimiter, the quote character or a blank (without StrictDelimiter) are
// quoted, quotes doubled; reading splits at the delimiter and, unless StrictDelimiter, at
// blanks and control characters outside quotes. Names/Values: "name=value" items.
//
// OnChange fires after every change (once at EndUpdate while updates are nested).
// Not thread-safe: a list belongs to one owner.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/exception.h"

namespace platform {

class EStringListError : public Exception {
public:
    using Exception::Exception;
};

enum class TDuplicates { dupIgnore = 0, dupAccept = 1, dupError = 2 };

template <typename CharT>
class TBasicStringList {
public:
    using String = std::basic_string<CharT>;
    using StringView = std::basic_string_view<CharT>;
    // Compares two items: negative, 0 or positive.
    using CompareFunction = std::function<int(const TBasicStringList&, int, int)>;

    TBasicStringList() = default;
    virtual ~TBasicStringList() = default;
    TBasicStringList(const TBasicStringList&) = default;
    TBasicStringList& operator=(const TBasicStringList&) = default;

    int Count() const noexcept { return static_cast<int>(FItems.size()); }
    const String& Strings(int index) const;
    void SetString(int index, StringView text);
    intptr_t Objects(int index) const;
    void SetObject(int index, intptr_t object);

    // Index of the new item (the existing one when a sorted list ignores a duplicate).
    int Add(StringView text) { return AddObject(text, 0); }
    virtual int AddObject(StringView text, intptr_t object);
    void AddStrings(const TBasicStringList& other);
    void Insert(int index, StringView text) { InsertObject(index, text, 0); }
    void InsertObject(int index, StringView text, intptr_t object);
    void Delete(int index);
    void Clear();
    void Exchange(int index1, int index2);
    void Assign(const TBasicStringList& other);  // items and objects; keeps this list's options

    // First index whose item compares equal (binary search when sorted), -1 when none.
    virtual int IndexOf(StringView text) const;
    // Binary search of a sorted list: true when found; `index` is the first equal item or the
    // insertion point.
    virtual bool Find(StringView text, int& index) const;
    virtual void Sort();
    void CustomSort(const CompareFunction& compare);

    bool Sorted() const noexcept { return FSorted; }
    void SetSorted(bool sorted);
    TDuplicates Duplicates() const noexcept { return FDuplicates; }
    void SetDuplicates(TDuplicates duplicates) noexcept { FDuplicates = duplicates; }
    bool CaseSensitive() const noexcept { return FCaseSensitive; }
    void SetCaseSensitive(bool caseSensitive);

    String Text() const;
    void SetText(StringView text);
    String CommaText() const;
    void SetCommaText(StringView text);
    String DelimitedText() const;
    void SetDelimitedText(StringView text);
    CharT Delimiter() const noexcept { return FDelimiter; }
    void SetDelimiter(CharT delimiter) noexcept { FDelimiter = delimiter; }
    CharT QuoteChar() const noexcept { return FQuoteChar; }
    void SetQuoteChar(CharT quote) noexcept { FQuoteChar = quote; }
    bool StrictDelimiter() const noexcept { return FStrictDelimiter; }
    void SetStrictDelimiter(bool strict) noexcept { FStrictDelimiter = strict; }
    const String& LineBreak() const noexcept { return FLineBreak; }
    void SetLineBreak(StringView lineBreak) { FLineBreak = String(lineBreak); }

    // "name=value" items (NameValueSeparator, default "=").
    String Names(int index) const;
    String ValueFromIndex(int index) const;
    String Values(StringView name) const;
    // Sets the first item of that name, adds one, or (empty value) deletes it.
    void SetValue(StringView name, StringView value);
    int IndexOfName(StringView name) const;
    CharT NameValueSeparator() const noexcept { return FNameValueSeparator; }
    void SetNameValueSeparator(CharT separator) noexcept { FNameValueSeparator = separator; }

    void BeginUpdate() noexcept { ++FUpdateCount; }
    void EndUpdate();

    std::function<void(TBasicStringList&)> OnChange;

protected:
    // Negative, 0 or positive; see the header comment.
    virtual int CompareStrings(StringView a, StringView b) const;
    void Changed();
    void CheckIndex(int index) const;

private:
    struct Item {
        String text;
        intptr_t object = 0;
    };
    void QuickSort(int low, int high, const CompareFunction& compare);

    std::vector<Item> FItems;
    bool FSorted = false;
    TDuplicates FDuplicates = TDuplicates::dupIgnore;
    bool FCaseSensitive = false;
    CharT FDelimiter = CharT(',');
    CharT FQuoteChar = CharT('"');
    CharT FNameValueSeparator = CharT('=');
    bool FStrictDelimiter = false;
    String FLineBreak = String(1, CharT('\n'));
    int FUpdateCount = 0;
    bool FChangedWhileUpdating = false;
};

using TStringList = TBasicStringList<char16_t>;
using TAnsiStringList = TBasicStringList<char>;

extern template class TBasicStringList<char16_t>;
extern template class TBasicStringList<char>;

}  // namespace platform
