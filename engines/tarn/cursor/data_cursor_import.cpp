// Import and export of delimited text files.
//
// Format (written by ExportTable, read by ImportTable): 8-bit text in the table's code page, one
// record per line, lines ending in a carriage return and a line feed (the last line of an
// imported file may lack them). A line holds the values of the listed fields in list order,
// separated by the delimiter, with none after the last; with headers the first line holds the
// field names. Export writes a NULL value and every BLOB field as nothing, a string in double
// quotes with its inner double quotes doubled, dates, times and timestamps with the caller's
// formats, floats and BCD values with the caller's decimal separator, other types in the
// engine's standard text (ConvertFieldValue). Import reads plain or quoted values as
// TImportParser splits them; an empty place leaves the field as the record's defaults make it;
// BLOB fields stay NULL whatever the text holds.
//
// Design notes of the import:
//   1. The file is read in chunks of 64 KiB into a buffer with one more byte, and every byte
//      after the bytes read is zero, so the parser always meets a zero byte behind the text.
//   2. Only lines whose carriage-return-line-feed pair lies wholly in the buffer are parsed: the
//      first line of a chunk is parsed at once, and after each line end the parse goes on only
//      when another pair follows in the buffer (or the chunk is the file's last). Otherwise the
//      text after the line end is carried to the front of the buffer and the next read fills
//      the rest. A quoted value cannot hold a line end, so a pair found is always a line end.
//   3. A zero byte reached in a chunk that is not the last means the line does not fit the
//      buffer; reached before the end of the bytes read it is a zero byte in the file. Both are
//      refused (the parse cannot see past it), so no text after it is lost silently.
//   4. A record is appended when its line end is read, or at the end of the file when its line
//      holds data; lines with nothing but line ends add nothing.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engines/tarn/core/engine_file.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/support_os.h"
#include "engines/tarn/core/value_conversions.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/sql/import_parser.h"

namespace tarn {

namespace {

// Text bytes per read and per write.
constexpr size_t kTextChunk = 65536;
// An import value is cut to this many characters before it is converted.
constexpr size_t kMaxImportValue = 512;
// Work buffer of one value: room for the longest conversion text.
constexpr size_t kValueBuffer = 4097;

bool IsDateTimeType(uint8_t type) {
    return type == kFieldDate || type == kFieldTime || type == kFieldTimeStamp;
}

}  // namespace

int32_t TDataCursor::ListFieldPosition(const TFieldDescriptor* field) const {
    if (field == nullptr) {
        return 0;
    }
    FindFieldDesc(field->Name);  // 9985 for a name the cursor lacks
    return FieldPosition(field->Name);
}

bool TDataCursor::ImportFieldValue(int32_t position, uint8_t* record, const std::string& value,
                                   const std::string& dateFormat, const std::string& timeFormat,
                                   char decimalSeparator) {
    const TFieldDescriptor& f = FieldDescAt(position);
    if (f.DataType == kFieldBlob) {
        SetFieldData(position, record, nullptr);
        return true;
    }
    std::vector<uint8_t> work(std::max<size_t>({kValueBuffer, f.DataSize + 1u}), 0);
    std::memcpy(work.data(), value.data(), value.size());
    bool ok = false;
    if (IsDateTimeType(f.DataType)) {
        ok = ImportDateTimeValue(work, f.DataType, dateFormat, timeFormat);
    } else if (f.DataType == kFieldFloat || f.DataType == kFieldBCD) {
        ok = ImportNumberValue(work, f.DataType, f.Decimals, decimalSeparator);
    } else {
        ok = ConvertFieldValue(kFieldString, static_cast<uint32_t>(value.size() + 1), work,
                               f.Decimals, f.DataSize, f.DataType);
    }
    if (ok) {
        SetFieldData(position, record, work.data());
    }
    return ok;
}

int32_t TDataCursor::ImportTable(const std::string& fileName, char delimiter,
                                 const std::vector<const TFieldDescriptor*>& fields,
                                 const std::string& dateFormat, const std::string& timeFormat,
                                 char decimalSeparator, bool withHeaders, bool /*progressWanted*/) {
    CheckActive();
    TImportParser parser(this);
    parser.Delimiter = delimiter;
    parser.ErrorCode = TARN_IMPORTERROR;
    parser.TableName = FTableName;
    parser.Context = "import data";
    std::vector<char> text(kTextChunk + 1, '\0');
    parser.SetText(text.data());
    // These delimiters would read as line ends or as values: every line would lose its values.
    switch (static_cast<uint8_t>(delimiter)) {
        case kImportEnd:
        case kImportValue:
        case kImportSingleQuoted:
        case kImportDoubleQuoted:
        case kImportLineFeed:
        case kImportCarriageReturn:
            parser.RaiseError("Invalid delimiter");
        default:
            break;
    }
    // Positions of the listed fields (0: ignored); with headers the header line makes the list.
    std::vector<int32_t> positions;
    if (!withHeaders) {
        for (const TFieldDescriptor* f : fields) {
            positions.push_back(ListFieldPosition(f));
        }
    }

    TEngineFile file;
    file.SetFileName(fileName);
    file.SetReadOnly(true);
    file.Open();
    const int64_t fileSize = file.GetSize();
    std::vector<uint8_t> record(static_cast<size_t>(GetRecordSize()));
    InitRecord(record.data());
    TProgress progress(*this);
    int32_t imported = 0;
    int64_t bytesRead = 0;
    size_t fieldIndex = 0;
    bool lineHasData = false;
    bool firstLine = true;
    size_t carried = 0;
    bool last = false;
    auto appendLine = [&] {
        AppendRecord(record.data());
        ++imported;
    };
    while (!last) {
        const size_t asked = kTextChunk - carried;
        const auto got = static_cast<size_t>(
            file.Read(text.data() + carried, static_cast<int64_t>(asked), true));
        bytesRead += static_cast<int64_t>(got);
        last = got < asked;
        const size_t filled = carried + got;
        std::fill(text.begin() + static_cast<std::ptrdiff_t>(filled), text.end(), '\0');
        carried = 0;
        parser.SetText(text.data());
        uint8_t kind = parser.NextToken();
        if (positions.empty() && !withHeaders) {
            parser.RaiseError("No fields specified");
        }
        for (bool leave = false; !leave;) {
            const bool headerLine = firstLine && withHeaders;
            if (kind == kImportCarriageReturn) {
                if (parser.NextToken() != kImportLineFeed) {
                    parser.ExpectedError('\n');
                }
                if (lineHasData) {
                    if (!headerLine) {
                        appendLine();
                    }
                } else if (headerLine) {
                    parser.RaiseError("No fields specified");
                }
                parser.NextLine();
                firstLine = false;
                InitRecord(record.data());
                fieldIndex = 0;
                lineHasData = false;
                const size_t offset = parser.Offset();
                if (last || std::string_view(text.data() + offset, filled - offset).find("\r\n") !=
                                std::string_view::npos) {
                    kind = parser.NextToken();
                    continue;
                }
                carried = filled - offset;
                std::memmove(text.data(), text.data() + offset, carried);
                leave = true;
            } else if (kind == kImportEnd) {
                if (!last || parser.Offset() < filled) {
                    parser.InvalidExpressionError();
                }
                if (lineHasData && !headerLine) {
                    appendLine();
                }
                leave = true;
            } else if (kind == static_cast<uint8_t>(delimiter)) {
                lineHasData = true;
                ++fieldIndex;
                kind = parser.NextToken();
            } else if (headerLine) {
                lineHasData = true;
                TFieldDescriptor named;
                named.Name = parser.GetTokenValue();
                const int32_t position = ListFieldPosition(&named);
                // An empty header place leaves its column unread.
                if (positions.size() <= fieldIndex) {
                    positions.resize(fieldIndex + 1, 0);
                }
                positions[fieldIndex] = position;
                kind = parser.NextToken();
            } else {
                if (fieldIndex >= positions.size()) {
                    parser.RaiseError("Invalid number of fields");
                }
                const int32_t position = positions[fieldIndex];
                if (position != 0) {
                    lineHasData = true;
                    const std::string value = parser.GetTokenValue().substr(0, kMaxImportValue);
                    if (!ImportFieldValue(position, record.data(), value, dateFormat, timeFormat,
                                          decimalSeparator)) {
                        parser.InvalidExpressionError();
                    }
                }
                kind = parser.NextToken();
            }
        }
        if (fileSize > 0) {
            progress.Report(static_cast<uint64_t>(bytesRead), static_cast<uint64_t>(fileSize));
        }
    }
    progress.Finish();
    return imported;
}

std::string TDataCursor::ExportFieldText(int32_t position, const uint8_t* record,
                                         const std::string& dateFormat,
                                         const std::string& timeFormat,
                                         char decimalSeparator) const {
    const TFieldDescriptor& f = FieldDescAt(position);
    std::vector<uint8_t> work(std::max<size_t>({kValueBuffer, f.DataSize + 1u}), 0);
    if (f.DataType == kFieldBlob || !GetFieldData(position, record, work.data())) {
        return {};
    }
    bool ok = false;
    if (IsDateTimeType(f.DataType)) {
        ok = ExportDateTimeValue(work, f.DataType, dateFormat, timeFormat);
    } else if (f.DataType == kFieldFloat || f.DataType == kFieldBCD) {
        ok = ExportNumberValue(work, f.DataType, decimalSeparator);
    } else {
        ok = ConvertFieldValue(f.DataType, f.DataSize, work, f.Decimals,
                               static_cast<uint32_t>(work.size() - 1), kFieldString);
    }
    if (!ok) {
        RaiseError(TARN_EXPORTERROR, {.Database = FDatabaseName,
                                      .Table = GetDisplayName(),
                                      .Field = f.Name,
                                      .Message = "Error exporting data value"});
    }
    std::string out(reinterpret_cast<const char*>(work.data()),
                    strnlen(reinterpret_cast<const char*>(work.data()), work.size()));
    if (f.DataType != kFieldString) {
        return out;
    }
    std::string quoted = "\"";
    for (char c : out) {
        quoted += c;
        if (c == '"') {
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

int32_t TDataCursor::ExportTable(const std::string& fileName, char delimiter,
                                 const std::vector<const TFieldDescriptor*>& fields,
                                 const std::string& dateFormat, const std::string& timeFormat,
                                 char decimalSeparator, bool withHeaders, bool /*progressWanted*/) {
    CheckActive();
    if (fields.empty()) {
        RaiseError(TARN_EXPORTERROR, {.Database = FDatabaseName,
                                      .Table = GetDisplayName(),
                                      .Message = "No fields specified for export data"});
    }
    std::vector<int32_t> positions;
    for (const TFieldDescriptor* f : fields) {
        positions.push_back(ListFieldPosition(f));
    }

    TEngineFile file;
    file.SetFileName(fileName);
    file.CreateFile();
    // A text file for people and other programs: mode 0644 (less the umask), whatever the file
    // layer gives its table files.
    std::error_code ignored;
    std::filesystem::permissions(
        ToOSPath(fileName),
        std::filesystem::perms::group_write | std::filesystem::perms::others_write,
        std::filesystem::perm_options::remove, ignored);
    std::string buffer;
    buffer.reserve(kTextChunk);
    auto put = [&](const std::string& cell) {
        if (buffer.size() + cell.size() > kTextChunk - 1) {
            file.Write(buffer.data(), static_cast<int64_t>(buffer.size()));
            buffer.clear();
        }
        // A cell longer than the buffer goes out on its own.
        if (cell.size() > kTextChunk - 1) {
            file.Write(cell.data(), static_cast<int64_t>(cell.size()));
            return;
        }
        buffer += cell;
    };
    std::vector<uint8_t> record(static_cast<size_t>(GetRecordSize()));
    SetToBegin();
    const int64_t total = GetRecordCount();
    TProgress progress(*this);
    int64_t row = 0;
    for (;;) {
        if (row > 0 || withHeaders) {
            for (size_t i = 0; i < positions.size(); ++i) {
                std::string cell;
                if (positions[i] != 0) {
                    cell = row == 0 ? FieldDescAt(positions[i]).Name
                                    : ExportFieldText(positions[i], record.data(), dateFormat,
                                                      timeFormat, decimalSeparator);
                }
                if (i + 1 < positions.size()) {
                    cell += delimiter;
                } else {
                    cell += "\r\n";
                }
                put(cell);
            }
            if (total > 0) {
                progress.Report(static_cast<uint64_t>(row), static_cast<uint64_t>(total));
            }
        }
        ++row;
        if (GetNextRecord(record.data()) != TARN_NONE) {
            break;
        }
    }
    if (!buffer.empty()) {
        file.Write(buffer.data(), static_cast<int64_t>(buffer.size()));
    }
    progress.Finish();
    return static_cast<int32_t>(row - 1);
}

}  // namespace tarn
