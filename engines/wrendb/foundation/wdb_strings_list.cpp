/*
 * Keeps an ordered vector of strings and converts it to and from comma text and a counted stream
 * form. QuoteItem and SetCommaText are two halves of one format, so what the first encloses and
 * doubles the second has to split and undouble. Each method that changes the list ends in the
 * virtual Changed, which lets a subclass react; SetCommaText and LoadFromStream also trigger it
 * through Clear, while the list is still empty.
 */
#include "engines/wrendb/foundation/wdb_strings_list.h"

#include "engines/wrendb/foundation/wdb_char_set.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"

namespace wrendb {

bool TWDBStringsList::SameString(std::u16string_view a, std::u16string_view b) const {
    return EqualTextNoCase(a, b);
}

std::u16string TWDBStringsList::QuoteItem(std::u16string_view item) const {
    bool quote = false;
    for (char16_t ch : item) {
        // A bare comma would end the item in SetCommaText and a leading quote would open a quoted
        // one, so a,b is written "a,b" and a"b is written "a""b".
        if (ch == u'"' || InCharSet(TWDBCharSetId::CommaTextSpecials, ch)) {
            quote = true;
            break;
        }
    }
    if (!quote) {
        return std::u16string(item);
    }
    return QuoteString(item, u'"');
}

std::u16string TWDBStringsList::GetItemName(std::u16string_view item) const {
    // Only the first "=" splits: a=b=c has the name a and the value b=c.
    const size_t at = item.find(u'=');
    return at == std::u16string_view::npos ? std::u16string() : std::u16string(item.substr(0, at));
}

std::u16string TWDBStringsList::GetItemValue(std::u16string_view item) const {
    const size_t at = item.find(u'=');
    return at == std::u16string_view::npos ? std::u16string() : std::u16string(item.substr(at + 1));
}

void TWDBStringsList::Add(std::u16string_view s) {
    if (FStrings.size() == FStrings.capacity()) {
        // With a delta of 0 this reserves nothing and emplace_back grows the vector by itself.
        FStrings.reserve(FStrings.size() + static_cast<size_t>(GetGrowthDelta()));
    }
    FStrings.emplace_back(s);
    Changed();
}

void TWDBStringsList::Clear() {
    FStrings.clear();
    Changed();
}

int32_t TWDBStringsList::IndexOf(std::u16string_view s) const {
    for (size_t i = 0; i < FStrings.size(); ++i) {
        if (SameString(FStrings[i], s)) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

// The text x,"a,b",y gives the items x then a,b then y. Empty text leaves the list empty, two
// commas in a row give an empty item between them, and a final comma adds no item.
void TWDBStringsList::SetCommaText(std::u16string_view text) {
    Clear();
    size_t i = 0;
    while (i < text.size()) {
        std::u16string item;
        if (text[i] == u'"') {
            ++i;
            while (i < text.size()) {
                if (text[i] == u'"') {
                    if (i + 1 < text.size() && text[i + 1] == u'"') {
                        // The pair stays doubled here because UndoubleChar below handles quoted
                        // and bare items alike.
                        item.append(u"\"\"");
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item.push_back(text[i++]);
            }
            if (i < text.size() && text[i] == u',') {
                ++i;
            }
        } else {
            const size_t comma = text.find(u',', i);
            const size_t end = comma == std::u16string_view::npos ? text.size() : comma;
            item.assign(text.substr(i, end - i));
            i = comma == std::u16string_view::npos ? text.size() : comma + 1;
        }
        Add(UndoubleChar(u'"', item));
    }
}

std::u16string TWDBStringsList::GetCommaText() const {
    std::u16string text;
    for (size_t i = 0; i < FStrings.size(); ++i) {
        if (i > 0) {
            text.push_back(u',');
        }
        text.append(QuoteItem(FStrings[i]));
    }
    return text;
}

std::u16string TWDBStringsList::GetText() const {
    return JoinLines(FStrings);
}

void TWDBStringsList::AssignStrings(std::span<const std::u16string> list) {
    FStrings.assign(list.begin(), list.end());
    Changed();
}

void TWDBStringsList::SaveToStream(TWDBMemoryStream& stream) const {
    stream.WriteInteger(Count());
    for (const std::u16string& s : FStrings) {
        stream.WriteString(s);
    }
}

void TWDBStringsList::LoadFromStream(TWDBMemoryStream& stream) {
    Clear();
    const int32_t count = stream.ReadInteger();
    for (int32_t i = 0; i < count && stream.GetRemaining() > 0; ++i) {
        std::u16string s;
        stream.ReadString(s);
        // Bypasses Add so that Changed does not run for each item read.
        FStrings.push_back(std::move(s));
    }
    Changed();
}

}  // namespace wrendb
