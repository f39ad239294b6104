// The text index of a table cursor: its settings and the words that record writes keep.
//
// Settings (stop words, space characters, include characters) live in a chain of type-4 pages
// of the index file whose first page is the auxiliary page pointer of slot 31. Content, in this
// order: the word count (int32); per word its length L (int32) and L bytes; the length of the
// space-character set (int32, at most 32) and its bytes; the same for the include characters.
// No item is split between pages: an item that does not fit the rest of a page starts the next
// page of the chain. Writing reuses the chain's pages in order and only appends pages.
//
// Text index (index slot 31, key: flag 1, field number big-endian, the word upper-cased and
// zero-filled to 61 bytes, the RecordID as key bytes): appends add the words of every indexed
// string and MEMO field, deletes remove them, modifies remove the words that went and add the
// new ones. Words are split with the table's settings and the engine's text filters; stop
// words are not indexed.

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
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

// --- Words of record writes ----------------------------------------------------------------------

bool TDataCursor::HasTextIndex() const {
    return FTable != nullptr && Index().GetDescriptor(kTextIndexSlot).FieldCount > 0;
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

std::vector<std::string> TDataCursor::TextIndexWords(const TFieldDescriptor& f,
                                                     const uint8_t* record) {
    if (record == nullptr || record[f.Offset] == 0) {
        return {};
    }
    std::string text;
    if (f.DataType == kFieldString) {
        const char* s = reinterpret_cast<const char*>(record + f.Offset + 1);
        text.assign(s, strnlen(s, f.DataSize));
    } else {
        text = BlobText(f, record);
    }
    GetTextIndexParams();
    TDataEngine& engine = Engine();
    text = engine.DoTextIndexFilter(FTableName, f.Name, text);
    std::vector<TTextIndexWord> parsed;
    engine.ParseTextIndexWords(FTableName, f.Name, false, true, FSpaceChars, FIncludeChars, parsed,
                               text);
    const uint32_t locale = Data().LocaleID();
    std::set<std::string> words;
    int at = 0;
    for (const TTextIndexWord& w : parsed) {
        if (!w.Word.empty() && !FStopWords.Find(w.Word, at)) {
            words.insert(LocaleUpper(locale, w.Word).substr(0, kTextWordBytes));
        }
    }
    return {words.begin(), words.end()};
}

void TDataCursor::BuildTextKey(uint16_t fieldNumber, const std::string& word, const uint8_t* record,
                               uint8_t* key) const {
    std::memset(key, 0, kTextKeyLength);
    key[0] = 1;
    key[1] = static_cast<uint8_t>(fieldNumber >> 8);
    key[2] = static_cast<uint8_t>(fieldNumber & 0xFF);
    std::memcpy(key + 3, word.data(), std::min(word.size(), kTextWordBytes));
    int32_t id = 0;
    std::memcpy(&id, record + 5, 4);
    IntToKeyBytes(id, key + 64);
}
bool TDataCursor::UpdateTextEntries(const uint8_t* newRecord, const uint8_t* oldRecord,
                                    int32_t number) {
    if (!HasTextIndex()) {
        return false;
    }
    const TIndexDescriptor d = Index().GetDescriptor(kTextIndexSlot);
    const uint8_t remembered = FIndexNumber;
    const std::vector<uint8_t> rememberedKey = FCurrentKey;
    const TPosition rememberedPos = FCurrent;
    struct TRestore {
        TDataCursor& C;
        uint8_t Index;
        const std::vector<uint8_t>& Key;
        const TPosition& Pos;
        ~TRestore() {
            C.SelectIndex(Index);
            C.FCurrentKey = Key;
            C.FCurrent = Pos;
        }
    } restore{*this, remembered, rememberedKey, rememberedPos};
    bool changed = false;
    std::vector<uint8_t> key(kTextKeyLength);
    for (int32_t i = 0; i < d.FieldCount; ++i) {
        const uint16_t number16 = d.FieldNumbers[static_cast<size_t>(i)];
        const TFieldDescriptor& f = FieldDescByNumber(number16);
        std::vector<std::string> gone = TextIndexWords(f, oldRecord);
        std::vector<std::string> added = TextIndexWords(f, newRecord);
        if (oldRecord != nullptr && newRecord != nullptr &&
            std::memcmp(oldRecord + 5, newRecord + 5, 4) == 0) {
            std::vector<std::string> g;
            std::vector<std::string> a;
            std::set_difference(gone.begin(), gone.end(), added.begin(), added.end(),
                                std::back_inserter(g));
            std::set_difference(added.begin(), added.end(), gone.begin(), gone.end(),
                                std::back_inserter(a));
            gone = std::move(g);
            added = std::move(a);
        }
        SelectTextIndex();
        for (const std::string& w : gone) {
            BuildTextKey(f.FieldNumber, w, oldRecord, key.data());
            // A delete takes out what is there; a change insists on every old word.
            if (newRecord != nullptr) {
                DeleteKeyChecked(key.data());
            } else if (KeyExists(key.data())) {
                DeleteKey(key.data());
            }
            changed = true;
        }
        for (const std::string& w : added) {
            BuildTextKey(f.FieldNumber, w, newRecord, key.data());
            InsertKey(key.data(), number);
            changed = true;
        }
    }
    return changed;
}

}  // namespace tarn
