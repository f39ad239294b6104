// Text import and export of a local cursor: delimited text (a row per line, fields separated
// by a delimiter, optionally quoted) and the tagged form (an element "row" per row holding an
// element per column), both in ANSI (Windows-1252) or UTF-16LE.
//
// Reading is a single pass over the text, chunk by chunk (64 KB of bytes at a time); a token
// may run across chunks: the reader looks ahead as far as the token needs and keeps the text
// from the current position on, so a quoted field or a CR LF cut by a chunk boundary reads
// whole. The reader counts physical lines (line breaks inside quoted fields included) and
// the column of each token, for the messages of 904.
//
// Invariants of the import:
//  1. A row is inserted only at the end of a line (delimited) or of a "row" element (tagged)
//     that set at least one field, never for the header line.
//  2. Every row is checked, written and tested by the filters as InsertRow does, in one table
//     transaction (the bulk load's, LoadRows): committed at the end (also when the progress
//     handler stops the import), rolled back on any error, so a failed import leaves the table
//     as it was. The cursor follows the last row and rebuilds its row set once, at the end.
//  3. In the tagged form a value reaches a column only inside that column's open element; text
//     between elements (line breaks, indentation) is never a value, and an unquoted value runs
//     to the next "<" or line break ("/" and ">" belong to it, as in a date mask with "/").
//     Only the five escapes "&quot", "&amp", "&apos", "&lt" and "&gt" are interpreted.

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_data_type.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_file_stream.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_session_manager.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/foundation/wdb_value.h"
#include "engines/wrendb/storage/wdb_local_cursor.h"
#include "platform/text/code_page.h"

namespace wrendb {

namespace {

// Text is read and written in pieces of this many bytes.
constexpr int32_t kTextChunkSize = 65536;
constexpr int32_t kTextFormatDelimited = 0;
constexpr int32_t kTextEncodingAuto = -1;
constexpr int32_t kTextEncodingAnsi = 0;
constexpr int32_t kTextEncodingUnicode = 1;

constexpr std::u16string_view kImportTruncated = u"The import file is truncated or incomplete";
constexpr std::u16string_view kBadBoolean = u"Improperly-formatted boolean value";
constexpr std::u16string_view kBadFloat = u"Improperly-formatted float value";
constexpr std::u16string_view kBadDecimal = u"Improperly-formatted decimal value";
constexpr std::u16string_view kBadDate = u"Improperly-formatted date value";
constexpr std::u16string_view kBadTime = u"Improperly-formatted time value";
constexpr std::u16string_view kBadTimestamp = u"Improperly-formatted date/time value";
constexpr std::u16string_view kBadEndingColumnTag = u"Invalid ending column tag";
constexpr std::u16string_view kBadEndingRowTag = u"Invalid ending row tag";
constexpr std::u16string_view kBadTagCharacter = u"Invalid tag character";
constexpr std::u16string_view kBadStartingColumnTag = u"Invalid starting column tag";
constexpr std::u16string_view kBadStartingColumnsTag = u"Invalid starting columns tag";
constexpr std::u16string_view kExportWriteFailed = u"Error writing to the file";

constexpr std::u16string_view kTagRow = u"row";
constexpr std::u16string_view kTagColumns = u"columns";
constexpr std::u16string_view kTagColumn = u"column";
constexpr std::u16string_view kLineBreak = u"\r\n";

inline bool IsLineBreak(char16_t c) {
    return c == u'\r' || c == u'\n';
}

// The length of the run of text before its first stop, CR or LF (all of it when none): a
// field's characters are taken a run at a time, not one by one.
size_t RunBefore(std::u16string_view text, char16_t stop) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i stops = _mm_set1_epi16(static_cast<short>(stop));
    const __m128i cr = _mm_set1_epi16(u'\r');
    const __m128i lf = _mm_set1_epi16(u'\n');
    for (; i + 8 <= text.size(); i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        const __m128i hit =
            _mm_or_si128(_mm_cmpeq_epi16(units, stops),
                         _mm_or_si128(_mm_cmpeq_epi16(units, cr), _mm_cmpeq_epi16(units, lf)));
        if (const int mask = _mm_movemask_epi8(hit); mask != 0) {
            return i + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(mask))) / 2;
        }
    }
#endif
    while (i < text.size() && text[i] != stop && !IsLineBreak(text[i])) {
        ++i;
    }
    return i;
}

// Widens ASCII bytes to UTF-16 units (Windows-1252 reads ASCII as ASCII); false, with to
// partly written, when a byte from 0x80 up is among them.
bool WidenAscii(const uint8_t* from, size_t size, char16_t* to) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= size; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        if (_mm_movemask_epi8(bytes) != 0) {
            return false;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 8), _mm_unpackhi_epi8(bytes, zero));
    }
#endif
    uint8_t seen = 0;
    for (; i < size; ++i) {
        seen |= from[i];
        to[i] = from[i];
    }
    return seen < 0x80;
}

// The name of a file stream; other streams have none.
std::u16string StreamFileName(TWDBStream& stream) {
    if (auto* file = dynamic_cast<TWDBFileStream*>(&stream)) {
        return file->GetFileName();
    }
    return {};
}

// The value forms shared by import and export (masks parsed once per operation).
struct TTextOptions {
    int32_t Format = kTextFormatDelimited;
    char16_t Delimiter = u',';
    char16_t Quote = u'"';
    TWDBDateFormat DateFormat;
    TWDBTimeFormat TimeFormat;
    char16_t DecimalChar = u'.';
    std::u16string_view TrueText;
    std::u16string_view FalseText;
};

// Reads the text of a stream chunk by chunk; positions are character indexes from the start
// of the text.
class TTextReader {
public:
    // skipped: the bytes of a byte-order mark before the stream's position.
    TTextReader(TWDBStream& stream, bool unicode, int64_t skipped, int64_t end,
                TWDBLocalCursor& cursor, const std::u16string& fileName)
        : FStream(stream),
          FUnicode(unicode),
          FSkipped(skipped),
          FNext(stream.GetPosition()),
          FEnd(end),
          FCursor(cursor),
          FFileName(fileName) {}

    bool Has(size_t ahead) { return FPos + ahead < FSize || Ensure(ahead + 1); }
    // The character ahead characters on; 0 past the end.
    char16_t Peek(size_t ahead = 0) {
        if (FPos + ahead < FSize || Ensure(ahead + 1)) {
            return FText[FPos + ahead];
        }
        return 0;
    }
    void Advance(size_t count = 1) { FPos += count; }
    // The characters loaded from the position on (the next Has or Peek may load more, after
    // which the view is no longer valid).
    std::u16string_view Loaded() const { return {FText.get() + FPos, FSize - FPos}; }
    int64_t Position() const { return FBase + static_cast<int64_t>(FPos); }
    // Bytes of the text consumed so far (for progress).
    int64_t BytesConsumed() const { return FSkipped + Position() * (FUnicode ? 2 : 1); }
    // Consumes CR LF, CR or LF.
    void SkipLineBreak() {
        const char16_t c = Peek();
        Advance();
        if (c == u'\r' && Peek() == u'\n') {
            Advance();
        }
    }

    // Raises 904 at this position.
    int32_t Line = 1;
    int64_t LineStart = 0;
    int32_t ColumnOf(int64_t position) const {
        return static_cast<int32_t>(position - LineStart + 1);
    }
    void NewLine() {
        ++Line;
        LineStart = Position();
    }

private:
    // Loads chunks until n characters lie ahead; false when the text ends first.
    bool Ensure(size_t n) {
        while (FSize - FPos < n) {
            if (FNext >= FEnd) {
                return false;
            }
            LoadChunk();
        }
        return true;
    }

    // Room for units more characters after the loaded ones, which it counts; answers where
    // they go. The text is kept without a zero fill: every character is written before it is
    // read.
    char16_t* Extend(size_t units) {
        if (FSize + units > FCapacity) {
            const size_t capacity = std::max(FSize + units, 2 * FCapacity);
            auto grown = std::make_unique_for_overwrite<char16_t[]>(capacity);
            std::copy(FText.get(), FText.get() + FSize, grown.get());
            FText = std::move(grown);
            FCapacity = capacity;
        }
        FSize += units;
        return FText.get() + FSize - units;
    }

    void LoadChunk() {
        // Only the text from the position on is kept.
        if (FPos > 0) {
            std::memmove(FText.get(), FText.get() + FPos, (FSize - FPos) * sizeof(char16_t));
        }
        FSize -= FPos;
        FBase += static_cast<int64_t>(FPos);
        FPos = 0;
        const auto want = static_cast<int32_t>(std::min<int64_t>(kTextChunkSize, FEnd - FNext));
        FBytes.resize(static_cast<size_t>(want));
        if (want <= 0 || FStream.Read(FBytes.data(), want) != want) {
            FCursor.RaiseImportError(FFileName, kImportTruncated, ColumnOf(Position()), Line);
        }
        FNext += want;
        if (FUnicode) {
            // Chunks are even; an odd last byte is no character.
            const size_t units = FBytes.size() / 2;
            char16_t* to = Extend(units);
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(to, FBytes.data(), units * 2);
            } else {
                for (size_t i = 0; i < units; ++i) {
                    to[i] = static_cast<char16_t>(FBytes[2 * i] | (FBytes[2 * i + 1] << 8));
                }
            }
        } else if (!WidenAscii(FBytes.data(), FBytes.size(), Extend(FBytes.size()))) {
            // ASCII reads the same in Windows-1252: widened in one pass in place of the table
            // conversion (most imports); any other chunk is converted.
            FSize -= FBytes.size();
            const std::u16string text = platform::text::CodePageToUtf16(
                std::string_view(reinterpret_cast<const char*>(FBytes.data()), FBytes.size()),
                platform::text::kCodePageWestern, platform::text::ConversionMode::Replacing);
            std::copy(text.begin(), text.end(), Extend(text.size()));
        }
    }

    TWDBStream& FStream;
    bool FUnicode;
    int64_t FSkipped;
    int64_t FNext;
    int64_t FEnd;
    TWDBLocalCursor& FCursor;
    const std::u16string& FFileName;
    // The loaded text: FSize characters of FCapacity, the position FPos among them.
    std::unique_ptr<char16_t[]> FText;
    size_t FSize = 0;
    size_t FCapacity = 0;
    size_t FPos = 0;
    int64_t FBase = 0;
    std::vector<uint8_t> FBytes;
};

class TTextImport {
public:
    // insert: writes a row and answers its number (0 when the table refused it).
    TTextImport(TWDBLocalCursor& cursor, TTextReader& reader, const TTextOptions& options,
                std::vector<TWDBColumn*>& mapped, const std::u16string& fileName, bool headers,
                int32_t maxRows, int64_t totalBytes,
                const std::function<int32_t(TWDBCursorRow&)>& insert)
        : FCursor(cursor),
          FReader(reader),
          FOptions(options),
          FMapped(mapped),
          FFileName(fileName),
          FHeaders(headers),
          FMaxRows(maxRows),
          FTotalBytes(totalBytes),
          FInsert(insert),
          FRow(cursor.CreateRow(false)) {}

    // Answers false when the progress handler asked to stop.
    bool Run() {
        FCursor.InitializeRow(*FRow);
        return FOptions.Format == kTextFormatDelimited ? RunDelimited() : RunTagged();
    }
    // The number of the last row written (0: none).
    int32_t LastRow() const { return FLastRow; }

private:
    bool RunDelimited() {
        const char16_t delimiter = FOptions.Delimiter;
        bool goOn = true;
        int32_t logicalLine = 1;
        FRowLine = 1;
        while (goOn && FReader.Has(0)) {
            const char16_t c = FReader.Peek();
            const bool inHeader = FHeaders && logicalLine == 1;
            if (IsLineBreak(c)) {
                FReader.SkipLineBreak();
                FReader.NewLine();
                if (!inHeader && EndRow()) {
                    return goOn;
                }
                ++logicalLine;
                FCursor.InitializeRow(*FRow);
                FFields = 0;
                FRowLine = FReader.Line;
            } else if (c == delimiter) {
                FReader.Advance();
                if (inHeader && FMapped.size() <= static_cast<size_t>(FFields)) {
                    FMapped.push_back(nullptr);  // an empty header names no column
                }
                ++FFields;
            } else {
                const std::u16string_view field = ReadDelimitedField();
                if (inHeader) {
                    FMapped.push_back(FCursor.Columns().FindColumn(field));
                } else if (static_cast<size_t>(FFields) < FMapped.size()) {
                    SetValue(FMapped[static_cast<size_t>(FFields)], field);
                }
                if (FReader.Has(0) && FReader.Peek() == delimiter) {
                    FReader.Advance();
                }
                ++FFields;
            }
            goOn = Progress();
        }
        // A last line without a line break (a stop asked for mid-line inserts nothing).
        if (goOn && !(FHeaders && logicalLine == 1)) {
            EndRow();
        }
        return goOn;
    }

    // Reads a field from the position (leading blanks skipped, never past the delimiter or a
    // line break). The answer lies in the loaded text or in FField, valid until the reader
    // moves on.
    std::u16string_view ReadDelimitedField() {
        const char16_t delimiter = FOptions.Delimiter;
        while (FReader.Has(0)) {
            const char16_t c = FReader.Peek();
            if (c > 32 || c == delimiter || IsLineBreak(c)) {
                break;
            }
            FReader.Advance();
        }
        StartToken();
        if (std::u16string_view field; FieldInPlace(field)) {
            return field;
        }
        FField.clear();
        if (FOptions.Quote != 0 && FReader.Has(0) && FReader.Peek() == FOptions.Quote) {
            ReadQuoted();
        }
        AppendRunBefore(delimiter);
        return FField;
    }

    // Appends the characters up to the next stop or line break to FField, a loaded run at a
    // time.
    void AppendRunBefore(char16_t stop) {
        while (FReader.Has(0)) {
            const std::u16string_view loaded = FReader.Loaded();
            const size_t run = RunBefore(loaded, stop);
            FField.append(loaded.data(), run);
            FReader.Advance(run);
            if (run < loaded.size()) {
                return;
            }
        }
    }

    // The field at the position where the loaded text holds it whole and its characters are
    // the text's own: unquoted, or quoted without a line break or a doubled quote and with the
    // delimiter or a line break right after its closing quote. The position moves past it. Any
    // other field (false) is read by ReadDelimitedField's general way, which gives the same
    // characters.
    bool FieldInPlace(std::u16string_view& field) {
        const std::u16string_view loaded = FReader.Loaded();
        const char16_t delimiter = FOptions.Delimiter;
        const char16_t quote = FOptions.Quote;
        if (quote != 0 && !loaded.empty() && loaded.front() == quote) {
            const size_t close = 1 + RunBefore(loaded.substr(1), quote);
            // After the closing quote: the field's end, not a second quote (doubled, even where
            // the quote is also the delimiter or a line break) nor more text.
            if (close + 1 >= loaded.size() || loaded[close] != quote ||
                loaded[close + 1] == quote ||
                (loaded[close + 1] != delimiter && !IsLineBreak(loaded[close + 1]))) {
                return false;
            }
            field = loaded.substr(1, close - 1);
            FReader.Advance(close + 1);
            return true;
        }
        const size_t run = RunBefore(loaded, delimiter);
        if (run == loaded.size()) {
            return false;  // the field may go on in the next chunk
        }
        field = loaded.substr(0, run);
        FReader.Advance(run);
        return true;
    }

    // From an opening quote to its closing quote: a doubled quote is one quote; line breaks
    // belong to the value (and count as lines).
    void ReadQuoted() {
        const char16_t quote = FOptions.Quote;
        FReader.Advance();
        while (FReader.Has(0)) {
            // The characters before the next quote or line break go over as one run.
            const std::u16string_view loaded = FReader.Loaded();
            if (const size_t run = RunBefore(loaded, quote); run > 0) {
                FField.append(loaded.data(), run);
                FReader.Advance(run);
                continue;
            }
            const char16_t c = loaded.front();
            if (c == quote) {
                if (FReader.Peek(1) == quote && FReader.Has(1)) {
                    FField.push_back(quote);
                    FReader.Advance(2);
                    continue;
                }
                FReader.Advance();
                return;
            }
            FField.push_back(c);
            FReader.Advance();
            if (c == u'\n' || (c == u'\r' && FReader.Peek() != u'\n')) {
                FReader.NewLine();
            }
        }
    }

    bool RunTagged() {
        bool goOn = true;
        while (goOn && FReader.Has(0)) {
            const char16_t c = FReader.Peek();
            if (IsLineBreak(c)) {
                FReader.SkipLineBreak();
                FReader.NewLine();
            } else if (c == u'<') {
                StartToken();
                FReader.Advance();
                if (FReader.Peek() == u'/') {
                    FReader.Advance();
                    ReadTagName();
                    const bool stop = EndTag();
                    ExpectTagEnd();
                    if (stop) {
                        return goOn;
                    }
                } else {
                    ReadTagName();
                    const bool empty = FReader.Peek() == u'/';
                    if (empty) {
                        FReader.Advance();
                    }
                    StartTag(empty);
                    ExpectTagEnd();
                }
            } else {
                StartToken();
                FField.clear();
                if (FOptions.Quote != 0 && c == FOptions.Quote) {
                    ReadQuoted();
                }
                AppendRunBefore(u'<');
                TaggedValue();
            }
            goOn = Progress();
        }
        return goOn;
    }

    void ReadTagName() {
        FTagName.clear();
        while (FReader.Has(0)) {
            const char16_t c = FReader.Peek();
            if (c <= 32 || c == u'<' || c == u'>' || c == u'/') {
                break;
            }
            FTagName.push_back(c);
            FReader.Advance();
        }
    }

    void ExpectTagEnd() {
        if (!FReader.Has(0) || FReader.Peek() != u'>') {
            Raise(kBadTagCharacter, FTokenColumn);
        }
        FReader.Advance();
    }

    void StartTag(bool empty) {
        if (!FInRow && !FInColumns) {
            if (FForeignDepth > 0) {
                FForeignDepth += empty ? 0 : 1;
            } else if (FHeaders && EqualTextNoCase(FTagName, kTagColumns)) {
                FMapped.clear();
                FInColumns = !empty;
            } else if (EqualTextNoCase(FTagName, kTagRow)) {
                FCursor.InitializeRow(*FRow);
                FFields = 0;
                FRowLine = FReader.Line;
                FInRow = !empty;
            } else if (!empty) {
                ++FForeignDepth;
            }
            return;
        }
        if (FColumnOpen) {
            Raise(kBadStartingColumnTag, FTokenColumn);
        }
        if (FInColumns && !EqualTextNoCase(FTagName, kTagColumn)) {
            Raise(kBadStartingColumnsTag, FTokenColumn);
        }
        FColumnTag = FTagName;
        FColumnOpen = !empty;
        FCurrent = nullptr;
        if (FInRow) {
            ++FFields;
            for (TWDBColumn* column : FMapped) {
                if (column != nullptr && EqualTextNoCase(column->Name(), FTagName)) {
                    FCurrent = column;
                    break;
                }
            }
        }
    }

    // Answers true when the import stops (MaxRows reached).
    bool EndTag() {
        if (FForeignDepth > 0) {
            --FForeignDepth;
            return false;
        }
        if (!FInRow && !FInColumns) {
            Raise(kBadEndingRowTag, FTokenColumn);
        }
        if (FColumnOpen) {
            if (!EqualTextNoCase(FTagName, FColumnTag)) {
                Raise(kBadEndingColumnTag, FTokenColumn);
            }
            FColumnOpen = false;
            FCurrent = nullptr;
            return false;
        }
        if (FInColumns) {
            FInColumns = false;
            return false;
        }
        if (!EqualTextNoCase(FTagName, kTagRow)) {
            Raise(kBadEndingRowTag, FTokenColumn);
        }
        FInRow = false;
        return EndRow();
    }

    void TaggedValue() {
        if (FForeignDepth > 0 || !FColumnOpen) {
            return;
        }
        if (FInColumns) {
            FMapped.push_back(FCursor.Columns().FindColumn(FField));
        } else if (FInRow) {
            SetValue(FCurrent, XMLUnescape(FField));
        }
    }

    // Inserts the row when it is one; answers true when the import stops (MaxRows reached).
    bool EndRow() {
        if (FFields == 0) {
            return false;
        }
        if (FMaxRows >= 0 && FRows >= FMaxRows) {
            return true;
        }
        try {
            if (const int32_t number = FInsert(*FRow); number > 0) {
                FLastRow = number;
            }
        } catch (const std::exception& e) {
            FCursor.RaiseImportError(FFileName, ExceptionErrorText(e), 0, FRowLine);
        }
        ++FRows;
        return FMaxRows >= 0 && FRows >= FMaxRows;
    }

    void SetValue(TWDBColumn* column, std::u16string_view text) {
        if (column == nullptr || text.empty()) {
            return;
        }
        TWDBValue& value = *FRow->Values().Item(column->Index());
        using T = TWDBDataType;
        switch (value.DataType()) {
            case T::Boolean: {
                bool b = false;
                if (!StrToBooleanWithLiterals(text, FOptions.TrueText, FOptions.FalseText, b)) {
                    Raise(kBadBoolean, FTokenColumn);
                }
                Store([&] { value.SetAsBoolean(b); });
                return;
            }
            case T::Float: {
                double f = 0;
                if (!StrToFloatWithDecimalChar(text, FOptions.DecimalChar, f)) {
                    Raise(kBadFloat, FTokenColumn);
                }
                Store([&] { value.SetAsFloat(f); });
                return;
            }
            case T::Decimal: {
                int64_t d = 0;
                if (!StrToDecimalWithDecimalChar(text, FOptions.DecimalChar, d)) {
                    Raise(kBadDecimal, FTokenColumn);
                }
                Store([&] { value.SetAsDecimal(d); });
                return;
            }
            case T::Date: {
                int32_t day = 0;
                if (!StrToDateWithFormat(text, FOptions.DateFormat, day)) {
                    Raise(kBadDate, FTokenColumn);
                }
                Store([&] { value.SetAsDate(day); });
                return;
            }
            case T::Time: {
                int32_t time = 0;
                if (!StrToTimeWithFormat(text, FOptions.TimeFormat, time)) {
                    Raise(kBadTime, FTokenColumn);
                }
                Store([&] { value.SetAsTime(time); });
                return;
            }
            case T::Timestamp: {
                int64_t stamp = 0;
                if (!StrToTimestampWithFormat(text, FOptions.DateFormat, FOptions.TimeFormat,
                                              stamp)) {
                    Raise(kBadTimestamp, FTokenColumn);
                }
                Store([&] { value.SetAsTimestamp(stamp); });
                return;
            }
            default:
                Store([&] { value.SetAsString(text); });
                return;
        }
    }

    // A value's own error (range, length, conversion) becomes the import error at the field.
    template <typename F>
    void Store(F&& set) {
        try {
            set();
        } catch (const std::exception& e) {
            Raise(ExceptionErrorText(e), FTokenColumn);
        }
    }

    void StartToken() {
        FTokenLine = FReader.Line;
        FTokenColumn = FReader.ColumnOf(FReader.Position());
    }

    [[noreturn]] void Raise(std::u16string_view message, int32_t column) {
        FCursor.RaiseImportError(FFileName, message, column, FTokenLine);
    }

    bool Progress() {
        TWDBSessionManager* session = FCursor.Manager().Session();
        if (session == nullptr) {
            return true;
        }
        return session->UpdateProgressPercent(Percent(FReader.BytesConsumed()));
    }

    // The bytes consumed in percent of the stream's, rounded.
    int32_t PercentOf(int64_t consumed) const {
        return FTotalBytes > 0
                   ? static_cast<int32_t>(std::llround(static_cast<double>(consumed) * 100.0 /
                                                       static_cast<double>(FTotalBytes)))
                   : 100;
    }

    // PercentOf(consumed), asked after every token. The percent never falls as the bytes grow,
    // so it holds from the bytes it was worked out at up to the first byte count of the next
    // percent (found by halving the span once per percent), and is reused in between.
    int32_t Percent(int64_t consumed) {
        if (consumed >= FPercentFrom && consumed < FPercentTo) {
            return FPercent;
        }
        FPercent = PercentOf(consumed);
        FPercentFrom = consumed;
        if (PercentOf(FTotalBytes) == FPercent) {
            FPercentTo = INT64_MAX;
            return FPercent;
        }
        int64_t low = consumed;  // PercentOf(low) == FPercent < PercentOf(high)
        int64_t high = FTotalBytes;
        while (high - low > 1) {
            const int64_t middle = low + (high - low) / 2;
            (PercentOf(middle) == FPercent ? low : high) = middle;
        }
        FPercentTo = high;
        return FPercent;
    }

    TWDBLocalCursor& FCursor;
    TTextReader& FReader;
    const TTextOptions& FOptions;
    std::vector<TWDBColumn*>& FMapped;
    const std::u16string& FFileName;
    bool FHeaders;
    int32_t FMaxRows;
    int64_t FTotalBytes;
    const std::function<int32_t(TWDBCursorRow&)>& FInsert;
    std::unique_ptr<TWDBCursorRow> FRow;
    std::u16string FField;
    std::u16string FTagName;
    std::u16string FColumnTag;
    TWDBColumn* FCurrent = nullptr;
    int32_t FFields = 0;
    int32_t FRows = 0;
    int32_t FLastRow = 0;
    int32_t FRowLine = 1;
    int32_t FTokenLine = 1;
    int32_t FTokenColumn = 1;
    int32_t FForeignDepth = 0;
    // Percent's last answer and the bytes consumed it holds for, [FPercentFrom, FPercentTo).
    int32_t FPercent = 0;
    int64_t FPercentFrom = 0;
    int64_t FPercentTo = 0;
    bool FInRow = false;
    bool FInColumns = false;
    bool FColumnOpen = false;
};

// Collects text and writes it out in pieces of about 64 KB.
class TTextWriter {
public:
    TTextWriter(TWDBStream& stream, bool unicode, TWDBLocalCursor& cursor,
                const std::u16string& fileName)
        : FStream(stream), FUnicode(unicode), FCursor(cursor), FFileName(fileName) {
        Text.reserve(kTextChunkSize);
    }

    std::u16string Text;

    void WriteIfFull() {
        if (Text.size() * (FUnicode ? 2 : 1) > static_cast<size_t>(kTextChunkSize - 1)) {
            Flush();
        }
    }
    void Flush() {
        if (FUnicode) {
            FBytes.resize(Text.size() * 2);
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(FBytes.data(), Text.data(), FBytes.size());
            } else {
                for (size_t i = 0; i < Text.size(); ++i) {
                    FBytes[2 * i] = static_cast<char>(Text[i] & 0xFF);
                    FBytes[2 * i + 1] = static_cast<char>(Text[i] >> 8);
                }
            }
        } else {
            // ASCII is the same in Windows-1252: a chunk without other characters (most
            // exports) is narrowed in one pass in place of the table conversion.
            FBytes.resize(Text.size());
            const char16_t* from = Text.data();
            char* to = FBytes.data();
            const size_t size = Text.size();
            char16_t seen = 0;
            size_t i = 0;
#if defined(__SSE2__)
            // Sixteen at a time: packed to bytes (exact below 0x100, and any character from
            // 0x80 up sends the chunk to the table conversion below anyway).
            __m128i any = _mm_setzero_si128();
            for (; i + 16 <= size; i += 16) {
                const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
                const __m128i high =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 8));
                any = _mm_or_si128(any, _mm_or_si128(low, high));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_packus_epi16(low, high));
            }
            alignas(16) char16_t lanes[8];
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes), any);
            for (const char16_t lane : lanes) {
                seen |= lane;
            }
#endif
            for (; i < size; ++i) {
                seen |= from[i];
                to[i] = static_cast<char>(from[i]);
            }
            if (seen >= 0x80) {
                FBytes = platform::text::Utf16ToCodePage(
                    Text, platform::text::kCodePageWestern,
                    platform::text::ConversionMode::Replacing);
            }
        }
        Text.clear();
        WriteBytes(FBytes.data(), FBytes.size());
    }
    void WriteBytes(const void* data, size_t size) {
        if (size > 0 &&
            FStream.Write(data, static_cast<int32_t>(size)) != static_cast<int32_t>(size)) {
            FCursor.RaiseExportError(FFileName, kExportWriteFailed);
        }
    }

private:
    TWDBStream& FStream;
    bool FUnicode;
    TWDBLocalCursor& FCursor;
    const std::u16string& FFileName;
    std::string FBytes;
};

// The text of a value for export.
void AppendValueText(const TWDBValue& value, const TTextOptions& options, std::u16string& out) {
    if (value.IsNull()) {
        return;
    }
    using T = TWDBDataType;
    switch (value.DataType()) {
        case T::Boolean:
            out +=
                BooleanToStrWithLiterals(value.GetAsBoolean(), options.TrueText, options.FalseText);
            return;
        case T::Float:
            out += FloatToStrWithDecimalChar(value.GetAsFloat(), options.DecimalChar);
            return;
        case T::Decimal:
            out += DecimalToStrWithDecimalChar(value.GetAsDecimal(), options.DecimalChar);
            return;
        case T::Date:
            out += DateToStrWithFormat(value.GetAsDate(), options.DateFormat);
            return;
        case T::Time:
            out += TimeToStrWithFormat(value.GetAsTime(), options.TimeFormat);
            return;
        case T::Timestamp:
            out += TimestampToStrWithFormat(value.GetAsTimestamp(), options.DateFormat,
                                            options.TimeFormat);
            return;
        case T::SmallInt:
        case T::Integer:
        case T::BigInt: {
            // The digits straight into the text (the value's own text, no string per value).
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits,
                                           value.DataType() == T::BigInt
                                               ? value.GetAsLargeInt()
                                               : static_cast<int64_t>(value.GetAsInteger()))
                                 .ptr;
            const size_t at = out.size();
            out.resize(at + static_cast<size_t>(end - digits));
            std::copy(digits, end, out.begin() + static_cast<std::ptrdiff_t>(at));
            return;
        }
        default:
            break;
    }
    const bool isText = value.DataType() == T::Char ||
                        (value.DataType() == T::Blob && value.SubType() == kSubTypeCharBlob);
    if (value.DataType() == T::Char && value.CharSet() == kCharSetUnicode &&
        options.Format == kTextFormatDelimited) {
        // The characters in place: no copy of the text per value.
        const char16_t* data = nullptr;
        int32_t count = 0;
        value.GetWideCharData(data, count);
        const std::u16string_view text(data, data != nullptr ? static_cast<size_t>(count) : 0);
        if (options.Quote != 0) {
            AppendQuotedString(out, text, options.Quote);
        } else {
            out += text;
        }
        return;
    }
    std::u16string text = value.GetAsString();
    if (options.Format != kTextFormatDelimited) {
        text = XMLEscape(text);
    }
    if (isText && options.Quote != 0) {
        out += QuoteString(text, options.Quote);
    } else {
        out += text;
    }
}

TTextOptions MakeOptions(int32_t format, char16_t delimiter, char16_t quote,
                         std::u16string_view dateFormat, std::u16string_view timeFormat,
                         std::u16string_view amText, std::u16string_view pmText,
                         char16_t decimalChar, std::u16string_view trueText,
                         std::u16string_view falseText) {
    TTextOptions options;
    options.Format = format;
    options.Delimiter = delimiter;
    options.Quote = quote;
    options.DateFormat = ParseDateFormat(dateFormat);
    options.TimeFormat = ParseTimeFormat(timeFormat, amText, pmText);
    options.DecimalChar = decimalChar;
    options.TrueText = trueText;
    options.FalseText = falseText;
    return options;
}

// The session's progress operation for a scope.
class TProgressScope {
public:
    explicit TProgressScope(TWDBSessionManager* session) : FSession(session) {
        if (FSession != nullptr) {
            FSession->StartProgress();
        }
    }
    ~TProgressScope() {
        if (FSession != nullptr) {
            try {
                FSession->FinishProgress();
            } catch (...) {
                // A failing progress handler must not hide the operation's own outcome.
            }
        }
    }
    TProgressScope(const TProgressScope&) = delete;
    TProgressScope& operator=(const TProgressScope&) = delete;

    bool Update(int32_t percent) {
        return FSession == nullptr || FSession->UpdateProgressPercent(percent);
    }

private:
    TWDBSessionManager* FSession;
};

}  // namespace

void TWDBLocalCursor::SetMappedColumns(const std::vector<std::u16string>& names) {
    FMappedColumns.clear();
    TWDBColumns& columns = Columns();
    if (names.empty()) {
        for (int32_t c = 0; c < columns.Count(); ++c) {
            if (!columns.Items(c).Internal()) {
                FMappedColumns.push_back(&columns.Items(c));
            }
        }
        return;
    }
    for (const std::u16string& name : names) {
        FMappedColumns.push_back(static_cast<TWDBColumn*>(columns.FindByName(name, true)));
    }
}

void TWDBLocalCursor::RaiseImportError(std::u16string_view fileName, std::u16string_view message,
                                       int32_t column, int32_t line) const {
    const TWDBStorageTable& table = FManager->Table();
    RaiseWDBError(kErrorImport, texts::kImport,
                  {fileName, table.ObjectType, table.Name, IntegerToStr(line), IntegerToStr(column),
                   message});
}

void TWDBLocalCursor::RaiseExportError(std::u16string_view fileName,
                                       std::u16string_view message) const {
    const TWDBStorageTable& table = FManager->Table();
    RaiseWDBError(kErrorExport, texts::kExport, {table.ObjectType, table.Name, fileName, message});
}

bool TWDBLocalCursor::ImportFromStream(TWDBStream& stream,
                                       const std::vector<std::u16string>& columns, int32_t format,
                                       int32_t encoding, char16_t delimiter, char16_t quote,
                                       std::u16string_view dateFormat,
                                       std::u16string_view timeFormat, std::u16string_view amText,
                                       std::u16string_view pmText, char16_t decimalChar,
                                       std::u16string_view trueText, std::u16string_view falseText,
                                       bool headers, int32_t maxRows) {
    const std::u16string fileName = StreamFileName(stream);
    if (headers) {
        FMappedColumns.clear();
    } else {
        SetMappedColumns(columns);
    }
    const TTextOptions options = MakeOptions(format, delimiter, quote, dateFormat, timeFormat,
                                             amText, pmText, decimalChar, trueText, falseText);
    TProgressScope progress(FManager->Session());
    const int64_t start = stream.GetPosition();
    const int64_t end = stream.GetSize();
    if (end - start <= 0) {
        return true;
    }
    bool goOn = true;
    // What the rows' writes took of the read lock is given back, as every cursor operation does.
    struct ReleaseReadLock {
        TWDBTableManager& m;
        ~ReleaseReadLock() { m.ReleaseReadLock(); }
    } release{*FManager};
    // The rows take the bulk load's way: the cursor follows the last row and the row set is
    // rebuilt once, after the last line, and an import into an empty table goes past the cache.
    LoadRows([&] {
        bool unicode = encoding == kTextEncodingUnicode;
        int64_t skip = 0;
        if (encoding != kTextEncodingAnsi) {
            std::byte head[2] = {};
            const int32_t got = end - start >= 2 ? stream.Read(head, 2) : 0;
            const std::span<const std::byte> bytes(head, static_cast<size_t>(std::max(got, 0)));
            if (HasUnicodeSignature(bytes)) {
                unicode = true;
                skip = 2;
            } else if (encoding == kTextEncodingAuto) {
                unicode = LooksLikeUnicode(bytes);
            }
            stream.SetPosition(start + skip);
        }
        TTextReader reader(stream, unicode, skip, end, *this, fileName);
        // A row's failure is logged as InsertRow's would be before it becomes the import error.
        const std::function<int32_t(TWDBCursorRow&)> insert = [this](TWDBCursorRow& row) {
            try {
                return AppendRow(row);
            } catch (const std::exception& e) {
                FManager->LogEvent(kLogCategoryError, kRequestInsertRow, ExceptionErrorText(e),
                                   ExceptionErrorCode(e));
                throw;
            }
        };
        TTextImport import(*this, reader, options, FMappedColumns, fileName, headers, maxRows,
                           end - start, insert);
        goOn = import.Run();
        return import.LastRow();
    });
    FindNearestValidRow(kSyncForward);
    return goOn;
}

bool TWDBLocalCursor::ExportToStream(TWDBStream& stream, const std::vector<std::u16string>& columns,
                                     int32_t format, int32_t encoding, char16_t delimiter,
                                     char16_t quote, std::u16string_view dateFormat,
                                     std::u16string_view timeFormat, std::u16string_view amText,
                                     std::u16string_view pmText, char16_t decimalChar,
                                     std::u16string_view trueText, std::u16string_view falseText,
                                     bool headers, int32_t maxRows) {
    const std::u16string fileName = StreamFileName(stream);
    SetMappedColumns(columns);
    const TTextOptions options = MakeOptions(format, delimiter, quote, dateFormat, timeFormat,
                                             amText, pmText, decimalChar, trueText, falseText);
    TProgressScope progress(FManager->Session());
    const bool unicode = encoding != kTextEncodingAnsi;
    TTextWriter writer(stream, unicode, *this, fileName);
    if (unicode) {
        const uint8_t mark[2] = {0xFF, 0xFE};
        writer.WriteBytes(mark, 2);
    }
    const bool delimited = format == kTextFormatDelimited;
    std::u16string& out = writer.Text;
    auto appendName = [&](const TWDBColumn& column) {
        if (quote != 0) {
            out += QuoteString(column.Name(), quote);
        } else {
            out += column.Name();
        }
    };
    if (headers) {
        if (delimited) {
            for (size_t i = 0; i < FMappedColumns.size(); ++i) {
                if (i > 0) {
                    out.push_back(delimiter);
                }
                appendName(*FMappedColumns[i]);
            }
            out += kLineBreak;
        } else {
            out += u"<columns>\r\n";
            for (const TWDBColumn* column : FMappedColumns) {
                out += u"<column>";
                appendName(*column);
                out += u"</column>\r\n";
            }
            out += u"</columns>\r\n";
        }
    }

    bool goOn = true;
    const int32_t limit = maxRows == -1 ? GetRowCount() : maxRows;
    int32_t rows = 0;
    // Writes a row; answers whether the export goes on to the next.
    auto writeRow = [&](TWDBRowValues& values) {
        if (delimited) {
            for (size_t i = 0; i < FMappedColumns.size(); ++i) {
                if (i > 0) {
                    out.push_back(delimiter);
                }
                AppendValueText(*values.Item(FMappedColumns[i]->Index()), options, out);
            }
            out += kLineBreak;
        } else {
            out += u"<row>\r\n";
            for (const TWDBColumn* column : FMappedColumns) {
                out.push_back(u'<');
                out += column->Name();
                out.push_back(u'>');
                AppendValueText(*values.Item(column->Index()), options, out);
                out += u"</";
                out += column->Name();
                out += u">\r\n";
            }
            out += u"</row>\r\n";
        }
        writer.WriteIfFull();
        if (++rows >= limit) {
            return false;
        }
        goOn = progress.Update(static_cast<int32_t>(
            std::llround(static_cast<double>(rows) * 100.0 / static_cast<double>(limit))));
        return goOn;
    };
    if (limit > 0 && CanReadInPlace()) {
        ReadVisibleRows(writeRow);
    } else if (limit > 0) {
        std::unique_ptr<TWDBCursorRow> row = CreateRow(false);
        FirstRow();
        while (!IsEOF()) {
            GetCurrentRow(*row, false);
            if (!writeRow(row->Values())) {
                break;
            }
            NextVisibleRow();
        }
    }
    writer.Flush();
    return goOn;
}

}  // namespace wrendb
