// The text index of a table cursor: its settings, the words of values, the keys that record
// writes keep, their verification, and the text search of TEXTSEARCH / TEXTOCCURS.
//
// Settings (stop words, space characters, include characters) live in a chain of type-4 pages
// of the index file whose first page is the auxiliary page pointer of slot 31. Content, in this
// order: the word count (int32); per word its length L (int32) and L bytes; the length of the
// space-character set (int32, at most 32) and its bytes; the same for the include characters.
// No item is split between pages: an item that does not fit the rest of a page starts the next
// page of the chain. Writing reuses the chain's pages in order and only appends pages.
//
// Text index (index slot 31, key: flag 1, field number big-endian, the word upper-cased and
// zero-filled to 61 bytes, the RecordID as key bytes; linked to the record number): appends add
// the words of every indexed string and MEMO field, deletes remove them, modifies remove the
// words that went and add the new ones. Values pass through the engine's text filter, then the
// engine splits them with the table's settings; stop words are not indexed.
//
// Word lists compare with the table's locale, keys bytewise. The words a change keeps are found
// by their key bytes, not by the list's comparison: two words the locale takes as equal (marks
// ignored) are still two keys, and each must go or come with its own value.

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_table.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/le_bytes.h"
#include "engines/tarn/core/support_keys.h"
#include "engines/tarn/core/support_locale.h"
#include "engines/tarn/cursor/data_cursor.h"

namespace tarn {

namespace {

constexpr int32_t kTextKeyLength = 68;
constexpr size_t kTextWordBytes = 61;
constexpr uint8_t kSettingsPageType = 4;
constexpr int32_t kMaxWordCount = 65535;

void SetBytes(TCharSet& set, const std::vector<uint8_t>& bytes) {
    set.reset();
    for (size_t i = 0; i < bytes.size() * 8 && i < set.size(); ++i) {
        if ((bytes[i / 8] >> (i % 8)) & 1) {
            set.set(i);
        }
    }
}

std::vector<uint8_t> BytesOf(const TCharSet& set) {
    std::vector<uint8_t> bytes(32, 0);
    for (size_t i = 0; i < set.size(); ++i) {
        if (set.test(i)) {
            bytes[i / 8] = static_cast<uint8_t>(bytes[i / 8] | (1u << (i % 8)));
        }
    }
    return bytes;
}

// True when the value word starts with `prefix` by the locale (ignoring case).
bool StartsWith(std::string_view word, std::string_view prefix, uint32_t locale) {
    return prefix.empty() || LocaleCompareStr(locale, word, prefix, true, prefix.size()) == 0;
}

// The first word of the sorted list that starts with `prefix`, or where it would be.
int FirstPrefixWord(const TLocaleStringList& list, std::string_view prefix) {
    int at = 0;
    if (!prefix.empty()) {
        list.FindPrefix(prefix, at, prefix.size());
    }
    return at;
}

bool HasPrefixWord(const TLocaleStringList& list, uint32_t locale, std::string_view prefix) {
    const int at = FirstPrefixWord(list, prefix);
    return at < list.Count() && StartsWith(list[at], prefix, locale);
}

// The field of an expression column: by its position, else by its name.
const TFieldDescriptor* ColumnField(const TDataCursor& cursor, int16_t fieldNo,
                                    std::string_view columnName) {
    if (!cursor.Active()) {
        return nullptr;
    }
    if (fieldNo > 0 && fieldNo <= cursor.GetFieldCount()) {
        return cursor.GetFieldDesc(fieldNo);
    }
    const int32_t position = cursor.FieldPosition(std::string(columnName));
    return position > 0 ? cursor.FieldAtPosition(position) : nullptr;
}

}  // namespace

// --- Settings ------------------------------------------------------------------------------------

void TDataCursor::GetTextIndexParams() {
    if (FTextParamsLoaded) {
        return;
    }
    CheckActive();
    FStopWords.Clear();
    FStopWords.SetLocale(Data().LocaleID());
    FSpaceChars.reset();
    FIncludeChars.reset();
    TIndexFile& index = Index();
    const int32_t first = index.DataRootPage(kTextIndexSlot);
    if (first == 0) {
        TStringList words;
        TDataEngine::GetTextIndexDefaults(words, FSpaceChars, FIncludeChars);
        for (const std::string& w : words) {
            FStopWords.Add(w);
        }
    } else {
        TReadSection section(*this);
        TPageRef page;
        int32_t pos = 0;
        std::set<int32_t> seen;
        auto take = [&](int32_t number) {
            TBuffer* buffer = nullptr;
            if (number <= 0 || number >= index.NextPageNumber() || !seen.insert(number).second ||
                !index.GetBuffer(this, kNoIndexSlot, buffer, kReadNoDirection, false, number)) {
                RaiseIndexCorrupt();
            }
            page = TPageRef(&index, static_cast<TPage*>(buffer));
            if (page->GetPageType() != kSettingsPageType) {
                RaiseIndexCorrupt();
            }
            pos = 0;
        };
        // The next n bytes of the chain, moving to the next page when they do not fit.
        auto read = [&](int32_t n) -> const uint8_t* {
            const auto area = static_cast<int32_t>(page->DataSize());
            if (n < 0 || n > area) {
                RaiseIndexCorrupt();
            }
            if (pos + n > area) {
                take(page->GetNextPage());
            }
            const uint8_t* at = page->Data() + pos;
            pos += n;
            return at;
        };
        auto readInt = [&] { return GetI32(read(4)); };
        take(first);
        const int32_t count = readInt();
        if (count < 0) {
            RaiseIndexCorrupt();
        }
        for (int32_t i = 0; i < count; ++i) {
            const int32_t length = readInt();
            const uint8_t* bytes = read(length);
            FStopWords.Add(
                std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)));
        }
        for (TCharSet* set : {&FSpaceChars, &FIncludeChars}) {
            const int32_t length = readInt();
            const uint8_t* bytes = read(length);
            SetBytes(*set, std::vector<uint8_t>(bytes, bytes + length));
        }
    }
    FTextParamsLoaded = true;
    FTextParamsModified = false;
}

const TLocaleStringList& TDataCursor::GetTextIndexStopWords() {
    GetTextIndexParams();
    return FStopWords;
}
const TCharSet& TDataCursor::GetTextIndexSpaceChars() {
    GetTextIndexParams();
    return FSpaceChars;
}
const TCharSet& TDataCursor::GetTextIndexIncludeChars() {
    GetTextIndexParams();
    return FIncludeChars;
}

void TDataCursor::SetTextIndexParams(const TStringList* stopWords, const TCharSet& spaceChars,
                                     const TCharSet& includeChars) {
    CheckActive();
    FStopWords.Clear();
    FStopWords.SetLocale(Data().LocaleID());
    if (stopWords != nullptr) {
        for (const std::string& w : *stopWords) {
            FStopWords.Add(w);
        }
    }
    FSpaceChars = spaceChars;
    FIncludeChars = includeChars;
    FTextParamsLoaded = true;
    FTextParamsModified = true;
}

void TDataCursor::WriteTextIndexParams() {
    if (!FTextParamsModified || FReadOnly) {
        return;
    }
    TWriteSection section(*this);
    TIndexFile& index = Index();
    const uint8_t remembered = FIndexNumber;
    TPageRef page;
    int32_t pos = 0;
    auto fresh = [&]() {
        // NewPage clears the page for the active index; settings pages carry no keys.
        FIndexNumber = static_cast<uint8_t>(kNoIndexSlot);
        TPageRef p = NewPage();
        FIndexNumber = remembered;
        p->SetPageType(kSettingsPageType);
        p->SetFullPayload();
        return p;
    };
    auto take = [&](int32_t number) {
        TBuffer* buffer = nullptr;
        if (number <= 0 || number >= index.NextPageNumber() ||
            !index.GetBuffer(this, kNoIndexSlot, buffer, kReadNoDirection, false, number)) {
            RaiseIndexCorrupt();
        }
        TPageRef p(&index, static_cast<TPage*>(buffer));
        if (p->GetPageType() != kSettingsPageType) {
            RaiseIndexCorrupt();
        }
        return p;
    };
    const int32_t first = index.DataRootPage(kTextIndexSlot);
    if (first == 0) {
        page = fresh();
        index.SetDataRootPage(kTextIndexSlot, page->Number());
    } else {
        page = take(first);
    }
    page->SetModified(true);
    auto write = [&](const uint8_t* bytes, int32_t n) {
        const auto area = static_cast<int32_t>(page->DataSize());
        n = std::min(n, area);
        if (pos + n > area) {
            if (page->GetNextPage() != 0) {
                page = take(page->GetNextPage());
            } else {
                TPageRef next = fresh();
                page->SetNextPage(next->Number());
                page = std::move(next);
            }
            page->SetModified(true);
            pos = 0;
        }
        std::memcpy(page->Data() + pos, bytes, static_cast<size_t>(n));
        pos += n;
        return n;
    };
    auto writeInt = [&](int32_t v) {
        uint8_t b[4];
        PutI32(b, v);
        write(b, 4);
    };
    const auto area = static_cast<int32_t>(page->DataSize());
    writeInt(FStopWords.Count());
    for (const std::string& w : FStopWords.Items()) {
        const int32_t n = std::min(static_cast<int32_t>(w.size()), area);
        writeInt(n);
        write(reinterpret_cast<const uint8_t*>(w.data()), n);
    }
    for (const TCharSet* set : {&FSpaceChars, &FIncludeChars}) {
        const std::vector<uint8_t> bytes = BytesOf(*set);
        const int32_t n = std::min(static_cast<int32_t>(bytes.size()), area);
        writeInt(n);
        write(bytes.data(), n);
    }
    page.Release();
    index.MarkHeaderChanged();
    FTextParamsModified = false;
    Flush();
}

// --- Words ---------------------------------------------------------------------------------------

void TDataCursor::SplitWords(const TFieldDescriptor& field, bool wildcards, bool counting,
                             TTextWordList& words, std::string_view text) {
    GetTextIndexParams();
    std::vector<TTextIndexWord> parsed;
    Engine().ParseTextIndexWords(FTableName, field.Name, wildcards, counting, FSpaceChars,
                                 FIncludeChars, parsed, text);
    words.Words.Clear();
    words.Words.SetLocale(Data().LocaleID());
    words.Values.clear();
    for (const TTextIndexWord& w : parsed) {
        const int before = words.Words.Count();
        const int at = words.Words.Add(w.Word);
        const auto slot = static_cast<size_t>(at);
        if (words.Words.Count() > before) {
            words.Values.insert(words.Values.begin() + at, counting ? 1 : w.Position);
        } else if (counting) {
            words.Values[slot] = std::min(words.Values[slot] + 1, kMaxWordCount);
        }
    }
}

void TDataCursor::SplitValueWords(const TFieldDescriptor& f, bool counting, TTextWordList& words,
                                  std::string_view text) {
    const std::string filtered = Engine().DoTextIndexFilter(FTableName, f.Name, text);
    SplitWords(f, false, counting, words, filtered);
}

std::vector<std::string> TDataCursor::IndexedWords(const TFieldDescriptor& f,
                                                   std::string_view text) {
    TTextWordList words;
    SplitValueWords(f, false, words, text);
    const uint32_t locale = Data().LocaleID();
    std::vector<std::string> keyWords;
    int at = 0;
    for (const std::string& w : words.Words.Items()) {
        if (!FStopWords.Find(w, at)) {
            keyWords.push_back(LocaleUpper(locale, w).substr(0, kTextWordBytes));
        }
    }
    // Keys compare bytewise: two list words the locale takes as equal may still be two keys.
    std::sort(keyWords.begin(), keyWords.end());
    keyWords.erase(std::unique(keyWords.begin(), keyWords.end()), keyWords.end());
    return keyWords;
}

bool TDataCursor::TextSearch(const TFieldDescriptor& field, std::string_view search,
                             std::string_view value) {
    TTextWordList searchWords;
    TTextWordList valueWords;
    SplitWords(field, true, false, searchWords, search);
    SplitValueWords(field, false, valueWords, value);
    const uint32_t locale = Data().LocaleID();
    int at = 0;
    for (const std::string& w : searchWords.Words.Items()) {
        if (!w.empty() && w.back() == '*') {
            if (!HasPrefixWord(valueWords.Words, locale,
                               std::string_view(w).substr(0, w.size() - 1))) {
                return false;
            }
        } else if (!FStopWords.Find(w, at) && !valueWords.Words.Find(w, at)) {
            return false;
        }
    }
    return true;
}

uint32_t TDataCursor::TextOccurs(const TFieldDescriptor& field, std::string_view search,
                                 std::string_view value) {
    TTextWordList searchWords;
    TTextWordList valueWords;
    SplitWords(field, true, false, searchWords, search);
    SplitValueWords(field, true, valueWords, value);
    const uint32_t locale = Data().LocaleID();
    const TLocaleStringList& list = valueWords.Words;
    uint32_t count = 0;
    int at = 0;
    for (const std::string& w : searchWords.Words.Items()) {
        if (!w.empty() && w.back() == '*') {
            const std::string_view prefix = std::string_view(w).substr(0, w.size() - 1);
            for (int i = FirstPrefixWord(list, prefix);
                 i < list.Count() && StartsWith(list[i], prefix, locale); ++i) {
                count += static_cast<uint32_t>(valueWords.Values[static_cast<size_t>(i)]);
            }
        } else if (!FStopWords.Find(w, at) && list.Find(w, at)) {
            count += static_cast<uint32_t>(valueWords.Values[static_cast<size_t>(at)]);
        }
    }
    return count;
}

std::optional<bool> TDataCursor::TextSearch(int16_t fieldNo, std::string_view columnName,
                                            std::string_view value, std::string_view search) {
    const TFieldDescriptor* f = ColumnField(*this, fieldNo, columnName);
    if (f == nullptr) {
        return std::nullopt;
    }
    return TextSearch(*f, search, value);
}

std::optional<uint32_t> TDataCursor::TextOccurs(int16_t fieldNo, std::string_view columnName,
                                                std::string_view value, std::string_view search) {
    const TFieldDescriptor* f = ColumnField(*this, fieldNo, columnName);
    if (f == nullptr) {
        return std::nullopt;
    }
    return TextOccurs(*f, search, value);
}

// --- Keys of the text index ----------------------------------------------------------------------

[[gnu::hot]] bool TDataCursor::HasTextIndex() const {
    return FTable != nullptr && Index().GetDescriptor(kTextIndexSlot).FieldCount > 0;
}

std::vector<uint16_t> TDataCursor::TextIndexFieldNumbers() const {
    std::vector<uint16_t> numbers;
    if (FTable == nullptr) {
        return numbers;
    }
    const TIndexDescriptor& d = Index().GetDescriptor(kTextIndexSlot);
    const int32_t count = std::min<int32_t>(d.FieldCount, kMaxIndexFields);
    for (int32_t i = 0; i < count && d.FieldNumbers[static_cast<size_t>(i)] != 0; ++i) {
        numbers.push_back(d.FieldNumbers[static_cast<size_t>(i)]);
    }
    return numbers;
}

bool TDataCursor::IsTextIndexField(int32_t fieldNumber) const {
    const std::vector<uint16_t> numbers = TextIndexFieldNumbers();
    return std::find(numbers.begin(), numbers.end(), fieldNumber) != numbers.end();
}

uint16_t TDataCursor::TextKeyFieldNumber(const TFieldDescriptor& f) const {
    // A restructure's target cursor numbers its copies as the new table does; the keys it
    // rebuilds name the field the value came from.
    if (FFieldMapped) {
        const uint16_t origin = FieldOriginNumber(f);
        if (origin != 0) {
            return origin;
        }
    }
    return f.FieldNumber;
}

TDataCursor::TTextIndexScope::TTextIndexScope(TDataCursor& c)
    : Cursor(c), Index(c.FIndexNumber), Key(c.FCurrentKey), Pos(c.FCurrent) {
    c.CheckActive();
    c.SelectTextIndex();
}

void TDataCursor::SelectTextIndex() {
    FIndexNumber = static_cast<uint8_t>(kTextIndexSlot);
    FLocaleID = Data().LocaleID();
    FKeyLength = kTextKeyLength;
    FIndexFieldCount = 0;
    FIndexUnique = true;
    FIndexCaseInsensitive = false;
    FPlainKeys = true;
}

TDataCursor::TTextIndexScope::~TTextIndexScope() {
    // Inside another scope the text index stays active (it is no index SelectIndex knows).
    if (Index != kTextIndexSlot) {
        Cursor.SelectIndex(Index);
    }
    Cursor.FCurrentKey = std::move(Key);
    Cursor.FCurrent = Pos;
}

void TDataCursor::BuildTextKey(uint16_t fieldNumber, const std::string& word, int32_t recordID,
                               uint8_t* key) const {
    std::memset(key, 0, kTextKeyLength);
    key[0] = 1;
    key[1] = static_cast<uint8_t>(fieldNumber >> 8);
    key[2] = static_cast<uint8_t>(fieldNumber & 0xFF);
    std::memcpy(key + 3, word.data(), std::min(word.size(), kTextWordBytes));
    IntToKeyBytes(recordID, key + 64);
}

void TDataCursor::AddWords(uint16_t fieldNumber, const TFieldDescriptor& field,
                           int32_t recordNumber, int32_t recordID, std::string_view text) {
    TTextIndexScope scope(*this);
    std::vector<uint8_t> key(kTextKeyLength);
    for (const std::string& w : IndexedWords(field, text)) {
        BuildTextKey(fieldNumber, w, recordID, key.data());
        InsertKey(key.data(), recordNumber);
    }
}

bool TDataCursor::UpdateWords(uint16_t fieldNumber, const TFieldDescriptor& field,
                              int32_t recordNumber, int32_t oldRecordID, int32_t newRecordID,
                              std::string_view oldText, std::string_view newText) {
    TTextIndexScope scope(*this);
    std::vector<std::string> gone = IndexedWords(field, oldText);
    std::vector<std::string> added = IndexedWords(field, newText);
    if (oldRecordID == newRecordID) {
        // The words both values have keep their keys: only the difference is written.
        std::vector<std::string> g;
        std::vector<std::string> a;
        std::set_difference(gone.begin(), gone.end(), added.begin(), added.end(),
                            std::back_inserter(g));
        std::set_difference(added.begin(), added.end(), gone.begin(), gone.end(),
                            std::back_inserter(a));
        gone = std::move(g);
        added = std::move(a);
    }
    std::vector<uint8_t> key(kTextKeyLength);
    for (const std::string& w : gone) {
        BuildTextKey(fieldNumber, w, oldRecordID, key.data());
        DeleteKey(key.data());
    }
    for (const std::string& w : added) {
        BuildTextKey(fieldNumber, w, newRecordID, key.data());
        InsertKey(key.data(), recordNumber);
    }
    return !gone.empty() || !added.empty();
}

void TDataCursor::RemoveWords(uint16_t fieldNumber, const TFieldDescriptor& field, int32_t recordID,
                              std::string_view text) {
    TTextIndexScope scope(*this);
    TTextWordList words;
    SplitValueWords(field, false, words, text);
    const uint32_t locale = Data().LocaleID();
    std::vector<uint8_t> key(kTextKeyLength);
    // Stop words are tried too: a key written under other settings still goes.
    for (const std::string& w : words.Words.Items()) {
        BuildTextKey(fieldNumber, LocaleUpper(locale, w), recordID, key.data());
        if (KeyExists(key.data())) {
            DeleteKey(key.data());
        }
    }
}

bool TDataCursor::CheckWords(uint16_t fieldNumber, const TFieldDescriptor& field,
                             int32_t recordNumber, int32_t recordID, std::string_view text) {
    TTextIndexScope scope(*this);
    std::vector<uint8_t> key(kTextKeyLength);
    for (const std::string& w : IndexedWords(field, text)) {
        BuildTextKey(fieldNumber, w, recordID, key.data());
        if (!KeyPointsToRecord(key.data(), recordNumber)) {
            return false;
        }
    }
    return true;
}

// --- Text-index keys of records ------------------------------------------------------------------

std::optional<std::string> TDataCursor::TextOfField(const TFieldDescriptor& f,
                                                    const uint8_t* record) {
    // A damaged descriptor may name a field of another type: it has no words.
    if (record == nullptr || record[f.Offset] == 0 ||
        (f.DataType != kFieldString && f.DataType != kFieldBlob)) {
        return std::nullopt;
    }
    if (f.DataType == kFieldString) {
        const char* s = reinterpret_cast<const char*>(record + f.Offset + 1);
        return std::string(s, strnlen(s, f.DataSize));
    }
    // A MEMO's open buffer holds the value the write stores; without one the BLOB file holds it.
    return BlobText(f, record);
}

void TDataCursor::AddTextEntries(const uint8_t* record, int32_t recordNumber) {
    if (!HasTextIndex()) {
        return;
    }
    TTextIndexScope scope(*this);
    const int32_t id = GetI32(record + 5);
    for (const uint16_t number : TextIndexFieldNumbers()) {
        const TFieldDescriptor& f = FieldDescByNumber(number);
        if (const std::optional<std::string> text = TextOfField(f, record)) {
            AddWords(TextKeyFieldNumber(f), f, recordNumber, id, *text);
        }
    }
}

void TDataCursor::AddAllTextEntries(const uint8_t* record, int32_t recordNumber) {
    AddTextEntries(record, recordNumber);
}

bool TDataCursor::UpdateTextEntries(const uint8_t* newRecord, const uint8_t* oldRecord,
                                    int32_t recordNumber) {
    if (!HasTextIndex()) {
        return false;
    }
    TTextIndexScope scope(*this);
    const int32_t oldID = GetI32(oldRecord + 5);
    const int32_t newID = GetI32(newRecord + 5);
    bool changed = false;
    for (const uint16_t number : TextIndexFieldNumbers()) {
        const TFieldDescriptor& f = FieldDescByNumber(number);
        const std::optional<std::string> oldText = TextOfField(f, oldRecord);
        const std::optional<std::string> newText = TextOfField(f, newRecord);
        if (oldText || newText) {
            changed |=
                UpdateWords(TextKeyFieldNumber(f), f, recordNumber, oldID, newID,
                            oldText.value_or(std::string()), newText.value_or(std::string()));
        }
    }
    return changed;
}

void TDataCursor::RemoveTextEntries(const uint8_t* record) {
    if (!HasTextIndex()) {
        return;
    }
    TTextIndexScope scope(*this);
    const int32_t id = GetI32(record + 5);
    for (const uint16_t number : TextIndexFieldNumbers()) {
        const TFieldDescriptor& f = FieldDescByNumber(number);
        if (const std::optional<std::string> text = TextOfField(f, record)) {
            RemoveWords(TextKeyFieldNumber(f), f, id, *text);
        }
    }
}

bool TDataCursor::VerifyTextEntries(const uint8_t* record, int32_t recordNumber) {
    if (!HasTextIndex()) {
        return true;
    }
    TTextIndexScope scope(*this);
    const int32_t id = GetI32(record + 5);
    for (const uint16_t number : TextIndexFieldNumbers()) {
        const TFieldDescriptor& f = FieldDescByNumber(number);
        const std::optional<std::string> text = TextOfField(f, record);
        if (text && !CheckWords(TextKeyFieldNumber(f), f, recordNumber, id, *text)) {
            return false;
        }
    }
    return true;
}

}  // namespace tarn
