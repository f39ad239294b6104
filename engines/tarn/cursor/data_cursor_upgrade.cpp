// Upgrade of tables stored in the older file formats (versions 0 to 5) to the current one.
//
// Each of the three files is converted into a temporary file beside the table and replaces the
// old one only once its own conversion has finished; the old file stays under the upgrade-backup
// extension. A failure therefore leaves the files converted so far and the old version of the
// one that failed. The index pages are not carried over: the closing repair run rebuilds every
// index from the records, recounts them and gives the first BLOB blocks their record's
// identifier.
//
// Old files were protected by the legacy scrambler (its own inverse); an encrypted table comes
// out enciphered with its password's key. Value texts of old descriptors are read with the
// table locale's own formats, so the process-wide format settings are never changed.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_file.h"
#include "engines/tarn/core/data_locale.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/engine_file.h"
#include "engines/tarn/core/field_keys.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/support_paths.h"
#include "engines/tarn/core/le_bytes.h"
#include "engines/tarn/core/support_locale.h"
#include "engines/tarn/core/support_numbers.h"
#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/core/tarn_crypto.h"
#include "engines/tarn/core/value_conversions.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/date_time_text.h"

namespace tarn {

namespace {

// Brings a closed table of an older format version to the current layout, in the order data file,
// index file, BLOB file, then a repair run. The data pass settles the block size, the BLOB field
// count and the key, and the index and BLOB passes reuse them through lambdas sharing the same
// locals, so the order matters. In each pass old bytes are read, unscrambled, rearranged,
// enciphered if the table is encrypted, and written to a temporary file that is then renamed into
// place. Texts from versions up to 4 go through ConvertOldValueText on the way.
constexpr int32_t kOldHeaderBytes = 127;
constexpr int32_t kOldPageSize = 4096;
constexpr int32_t kNewIndexPageSize = 4096;

std::string NowText() {
    return WideToAnsi(platform::DateTimeToStr(platform::Now()));
}

// A short string of an old layout: length byte and at most `capacity` characters.
std::string OldShort(const uint8_t* p, size_t capacity) {
    // The length byte comes from the file, so it is capped: with capacity 30, a stored length of
    // 200 still yields 30 characters. The caller must have capacity + 1 bytes at p.
    const size_t n = std::min<size_t>(p[0], capacity);
    return std::string(reinterpret_cast<const char*>(p + 1), n);
}

std::string UpperText(std::string s) {
    for (char& c : s) {
        c = AnsiUpperChar(c);
    }
    return s;
}

// Old layouts of a field descriptor: versions 0 to 2 and 3 to 5.
struct TOldFieldLayout {
    // Byte positions inside one stored descriptor; Size is the distance to the next one. Min, Max
    // and Default each take a length byte and 50 characters, hence the steps of 51: 92, 143, 194
    // in the first layout and 94, 145, 196 in the second.
    size_t Size, Offset, BcdScale, Required, Min, Max, Default;
};
constexpr TOldFieldLayout kOldFieldLayouts[2] = {{265, 88, 87, 90, 92, 143, 194},
                                                 {768, 90, 89, 92, 94, 145, 196}};

// The field as the old records hold it.
struct TOldField {
    // Where the field's bytes start in the old record. It has to be kept apart because
    // TFieldDescriptor::Offset is recomputed for the new record.
    uint16_t Offset = 0;
    // Scale used to turn the old eight-byte BCD value into a TBcd.
    uint8_t BcdScale = 0;
};

// Rounds up to the next multiple of eight: 9 gives 16, while 16 stays 16 and 0 stays 0. Meant for
// lengths that are not negative.
int64_t RoundUp8(int64_t n) {
    return (n + 7) / 8 * 8;
}

}  // namespace

// Rewrites a minimum, maximum or default text from the table locale's notation to the standard
// one. Empty texts and the types not listed come back unchanged. Date and time texts that cannot
// be parsed are kept as they are, whereas a bad number raises and ends the upgrade.
std::string TDataCursor::ConvertOldValueText(const std::string& text, uint8_t type,
                                             uint32_t localeID) {
    if (text.empty() || (type != kFieldDate && type != kFieldFloat && type != kFieldBCD &&
                         type != kFieldTime && type != kFieldTimeStamp)) {
        return text;
    }
    TEngineFormatSettings fs;
    Engine().GetLocaleFormatSettings(localeID, fs);
    const std::string upper = UpperText(text);
    // Turns a std::exception from a parser into an empty result, so the caller can go on to the
    // next format or keep the text.
    auto tryParse = [](auto parse) -> std::optional<platform::TDateTime> {
        try {
            return parse();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    auto asDate = [&] {
        return tryParse([&] { return ParseDateWithFormat(text, fs.ShortDateFormat); });
    };
    auto asTime = [&] {
        return tryParse([&] { return ParseTimeWithFormat(text, fs.LongTimeFormat); });
    };
    // Only the locale's decimal separator is exchanged: where that is a comma, "12,5" becomes
    // "12.5".
    auto asNumber = [&] {
        std::string plain = text;
        std::replace(plain.begin(), plain.end(), fs.DecimalSeparator, '.');
        return plain;
    };
    switch (type) {
        case kFieldDate: {
            // The bare word, in any letter case, was a placeholder for the current date and has to
            // be caught before parsing is tried.
            if (upper == "DATE") {
                return "CURRENT_DATE";
            }
            const auto d = asDate();
            return d ? DateToStandardStr(*d) : text;
        }
        case kFieldFloat:
            // A text that does not convert raises: the upgrade stops.
            return FloatToStandardStr(StandardStrToFloat(asNumber()));
        case kFieldBCD:
            return CurrencyToStandardStr(StandardStrToCurrency(asNumber()));
        case kFieldTime: {
            if (upper == "TIME") {
                return "CURRENT_TIME";
            }
            const auto t = asTime();
            return t ? TimeToStandardStr(true, *t) : text;
        }
        // Reached by kFieldTimeStamp alone, since the test at the top has already returned for the
        // types without a case here. The keywords come first, then the fullest format, then date
        // only, then time only; a text that is just a time is written back as a time, not as a
        // timestamp.
        default: {
            if (upper == "NOW") {
                return "CURRENT_TIMESTAMP";
            }
            if (upper == "DATE") {
                return "CURRENT_DATE";
            }
            if (upper == "TIME") {
                return "CURRENT_TIME";
            }
            const auto ts = tryParse([&] {
                return ParseTimeStampWithFormat(text, fs.ShortDateFormat, fs.LongTimeFormat);
            });
            if (ts) {
                return TimeStampToStandardStr(true, *ts);
            }
            if (const auto d = asDate()) {
                return TimeStampToStandardStr(true, *d);
            }
            if (const auto t = asTime()) {
                return TimeToStandardStr(true, *t);
            }
            return text;
        }
    }
}

// Runs the whole upgrade on the calling cursor's table, which must be closed and writable. Neither
// parameter is used: progress and log lines go to whatever callbacks are set. A table already at
// the current version or a higher one is logged and left untouched.
void TDataCursor::UpgradeTable(bool /*progressWanted*/, bool /*logWanted*/) {
    FDirectory->CommitPending();
    CheckClosed();
    FDirectory->CheckReadOnly(FTableName);
    // The destructor drops both callbacks on each way out, including the early returns and an
    // exception, so no caller's pointer stays behind in the cursor.
    struct TClearCallbacks {
        TDataCursor& C;
        ~TClearCallbacks() {
            C.SetStepProgressCallback(nullptr, nullptr);
            C.SetLogCallback(nullptr, nullptr);
        }
    } clearCallbacks{*this};
    const TDataEngineSettings& settings = Engine().Settings();
    const std::string& name = FTableName;
    const bool inMemory = FDirectory->IsInMemory();
    // The table's files named as every table names them ("Objects.dat" and "Objects" alike).
    auto tableFile = [&](const std::string& ext) {
        return TableFileName(FDirectory->Path(), FTableName, settings.TableDataExtension, ext,
                             inMemory);
    };
    // Temporary files beside the table: the renames that replace the old files then stay
    // within one folder.
    auto tempFile = [&](const std::string& ext) {
        return TableFileName(FDirectory->Path(), "__upgrade_" + TrimText(FTableName),
                             settings.TableDataExtension, ext, inMemory);
    };
    const std::string latest = TDataEngine::TableVersionText(kTableFileVersion);
    // Prepares a file object without opening it. Memory mode, name and exclusive access are set
    // first so that the later Open, CreateFile or Rename works on the right file.
    auto newFile = [&](TEngineFile& f, const std::string& fileName) {
        f.SetInMemory(inMemory);
        f.SetFileName(fileName);
        f.SetExclusive(true);
    };
    auto readAt = [&](TEngineFile& f, int64_t at, uint8_t* buffer, int64_t count) {
        f.Seek(0, at);
        f.Read(buffer, count);
    };
    auto writeAt = [&](TEngineFile& f, int64_t at, const uint8_t* buffer, int64_t count) {
        f.Seek(0, at);
        f.Write(buffer, count);
    };
    // The old file goes to the backup extension (an older backup replaced), the temporary
    // file takes its name.
    auto replace = [&](TEngineFile& temp, const std::string& fileName, const std::string& backup) {
        TEngineFile old;
        newFile(old, backup);
        if (old.Exists()) {
            old.Delete();
        }
        TEngineFile current;
        newFile(current, fileName);
        current.Rename(backup);
        temp.Rename(fileName);
    };

    // The version.
    std::array<uint8_t, kOldHeaderBytes> old{};
    TEngineFile oldData;
    newFile(oldData, tableFile(settings.TableDataExtension));
    oldData.Open();
    // A file holding fewer than 127 bytes cannot contain a complete old header and is rejected
    // here, before any field of it is used.
    if (oldData.Read(old.data(), kOldHeaderBytes, true) < kOldHeaderBytes) {
        Raise(TARN_HEADERCORRUPT);
    }
    // The handle is exclusive, so it is given up before ReadOldDataHeader runs and taken again for
    // the descriptors.
    oldData.Close();
    // The fields taken from this header are used as stored, without unscrambling, also for
    // encrypted tables. The version must be known before anything else can be interpreted.
    const uint8_t version = old[8];
    if (version == kTableFileVersion) {
        DoLog(name + " is already at the highest " + "table version of " + latest +
              ", upgrade aborted");
        return;
    }
    if (version > kTableFileVersion) {
        DoLog(name + " is already at a higher " + "table version then the current engine version" +
              ", upgrade aborted");
        return;
    }
    DoLog("Upgrade of table " + name + " to version " + latest + " started at " + NowText());

    // The new data header; the password is found (or asked for) before anything is written.
    std::array<uint8_t, kTableHeaderSize> header{};
    std::string password;
    ReadOldDataHeader(header.data(), password);
    const bool encrypted = header[172] != 0;
    TDataPassword* key = nullptr;
    if (encrypted) {
        // Without a session there is no password to look up, so an encrypted table then ends in
        // the rights error below. At this point no file has been changed.
        key = FDirectory->Session() != nullptr ? FDirectory->Session()->FindPasswordByText(password)
                                               : nullptr;
        if (key == nullptr) {
            Raise(TARN_NOTSUFFTABLERIGHTS);
        }
        // The check value lies directly behind the encryption flag at byte 172, and is made with
        // the same key that enciphers the rest of the table.
        key->MakeCheckValue(header.data() + 173);
    }
    // Does nothing for an unencrypted table, which lets the writing code below call it without
    // asking. It works in place, so a buffer that is needed in plain form afterwards must be
    // copied first.
    auto encipher = [&](uint8_t* b, size_t n) {
        if (key != nullptr) {
            key->Encrypt(b, n);
        }
    };
    // Each call starts again from the two seeds, so the buffers passed here follow the units of
    // the old file: the descriptor area, one record, one index page, one part of a BLOB block.
    auto unscramble = [&](uint8_t* b, size_t n) {
        if (encrypted) {
            ScrambleBuffer(b, n, kOldDataSeed1, kOldDataSeed2);
        }
    };
    header[8] = kTableFileVersion;
    // Zero is accepted at this point because a table without BLOB fields needs no block size; the
    // BLOB pass makes its own, stricter check.
    const int32_t oldBlockSize = GetI32(old.data() + 4);
    if (oldBlockSize < 0 || oldBlockSize > 65536) {
        Raise(TARN_HEADERCORRUPT);
    }
    // The new block may be a little larger than the old one: 500 becomes 504, 512 stays 512.
    const auto newBlockSize = static_cast<int32_t>(RoundUp8(std::max(oldBlockSize, 0)));
    PutU32(header.data() + 51, static_cast<uint32_t>(newBlockSize));
    // The stored number is one more than the count of record slots: 11 means 10 slots. An empty or
    // damaged value is held at zero.
    const int32_t headerSlots = std::max(0, GetI32(old.data() + 13) - 1);
    const uint16_t fieldCount = GetU16(old.data() + 23);
    const uint16_t blobFieldCount = GetU16(old.data() + 25);
    // These versions have no stored BLOB numbers; the record loop hands them out. With 2 BLOB
    // fields and 10 slots the header gets 20, which is also the number given to the second BLOB
    // field of slot 10: (10 - 1) * 2 + 2.
    if (version <= 3) {
        PutU32(header.data() + 55,
               static_cast<uint32_t>(blobFieldCount) * static_cast<uint32_t>(headerSlots));
    }
    const uint32_t localeID = GetU32(old.data() + 103);
    const int32_t oldRecordLength = GetU16(old.data() + 21);
    // Nine bytes is the least a record may have because the loop below copies that many from each
    // one. The check also keeps the slot calculation from dividing by zero.
    if (fieldCount == 0 || fieldCount > kMaxTableFields || oldRecordLength < 9) {
        Raise(TARN_HEADERCORRUPT);
    }

    // Field descriptors.
    const TOldFieldLayout& layout = kOldFieldLayouts[version <= 2 ? 0 : 1];
    std::vector<uint8_t> oldDescriptors(layout.Size * fieldCount);
    oldData.Open();
    if (oldData.GetSize() < kOldHeaderBytes + static_cast<int64_t>(oldDescriptors.size())) {
        Raise(TARN_HEADERCORRUPT);
    }
    readAt(oldData, kOldHeaderBytes, oldDescriptors.data(),
           static_cast<int64_t>(oldDescriptors.size()));
    // Up to version 3 only the size modulo 65536 is unscrambled, and the bytes after that are
    // taken as stored. A version 3 table with 100 fields has 76800 descriptor bytes, of which the
    // first 11264 are treated.
    unscramble(oldDescriptors.data(),
               version <= 3 ? oldDescriptors.size() % 65536 : oldDescriptors.size());
    std::vector<TFieldDescriptor> fields(fieldCount);
    std::vector<TOldField> oldFields(fieldCount);
    const std::string fieldStep = "Upgrading field definitions for " + name;
    int64_t running = kRecordFixedSize;
    for (uint16_t i = 0; i < fieldCount; ++i) {
        const uint8_t* d = oldDescriptors.data() + i * layout.Size;
        TFieldDescriptor& f = fields[i];
        f.FieldNumber = GetU16(d);
        f.Name = OldShort(d + 2, 30).substr(0, TFieldDescriptor::kNameCapacity);
        f.Description = OldShort(d + 33, 50);
        f.DataType = d[84];
        f.SubType = d[85];
        f.DeclaredSize = d[86];
        f.Decimals = d[87];
        f.Required = d[layout.Required];
        // Byte 93 lies between Required (92) and Min (94) in the second layout; before version 4
        // it is not read and the setting becomes 0.
        f.CharCase = version >= 4 ? d[93] : 0;
        f.MinValue = OldShort(d + layout.Min, 50);
        f.MaxValue = OldShort(d + layout.Max, 50);
        f.DefaultValue = OldShort(d + layout.Default, 50);
        f.CompressionLevel = 0;
        oldFields[i].Offset = GetU16(d + layout.Offset);
        oldFields[i].BcdScale = d[layout.BcdScale];
        // BLOB subtypes other than memo and graphic are reduced to the plain BLOB, subtype 0.
        if (f.DataType == kFieldBlob && f.SubType != 0 && f.SubType != kSubtypeMemo &&
            f.SubType != kSubtypeGraphic) {
            f.SubType = 0;
        }
        // The type must already be set, since it decides how the texts are read. Version 5 texts
        // are carried over unchanged.
        if (version <= 4) {
            f.MinValue = ConvertOldValueText(f.MinValue, f.DataType, localeID);
            f.MaxValue = ConvertOldValueText(f.MaxValue, f.DataType, localeID);
            f.DefaultValue = ConvertOldValueText(f.DefaultValue, f.DataType, localeID);
        }
        const std::string upper = UpperText(f.Name);
        // The comparison ignores letter case, so "RecordID" becomes "_RecordID". A name already at
        // full capacity loses its last character to the underscore.
        if (upper == "RECORDID" || upper == "RECORDHASH") {
            const std::string renamed = ("_" + f.Name).substr(0, TFieldDescriptor::kNameCapacity);
            DoLog("Field name '" + f.Name + "'" +
                  " is a reserved field name and has been changed to " + "'" + renamed + "'");
            f.Name = renamed;
        }
        // Fields are packed in descriptor order, each with one flag byte in front of its data: 4
        // data bytes move the next field on by 5. DataSize has to be settled before the running
        // total is advanced.
        f.Offset = static_cast<uint16_t>(running);
        SetFieldDataSize(f);
        SetFieldDataScale(f);
        running += f.DataSize + 1;
        // Tested after each field, so an offset that is stored never exceeds the record limit and
        // the 16-bit cast loses nothing.
        if (running > kMaxRecordLength) {
            Raise(TARN_HEADERCORRUPT);
        }
        DoStepProgress(fieldStep, static_cast<uint16_t>(std::lround((i + 1) * 100.0 / fieldCount)));
    }
    // The bytes added by the rounding stay zero in each record, and they are part of what is
    // hashed below.
    const auto recordLength = static_cast<int32_t>(RoundUp8(running));
    PutU16(header.data() + 45, static_cast<uint16_t>(recordLength));

    TEngineFile tempData;
    newFile(tempData, tempFile(settings.TableDataTempExtension));
    tempData.CreateFile();
    // The data header is written unenciphered, since its version and encryption flag must be
    // readable before a key is known. The descriptors follow from the current file position, each
    // enciphered on its own.
    writeAt(tempData, 0, header.data(), kTableHeaderSize);
    std::vector<uint8_t> block(TFieldDescriptor::kEncodedSize);
    for (const TFieldDescriptor& f : fields) {
        std::fill(block.begin(), block.end(), 0);
        f.WriteTo(block.data());
        encipher(block.data(), block.size());
        tempData.Write(block.data(), static_cast<int64_t>(block.size()));
    }
    DoStepProgress(fieldStep, 100);
    DoLog("Field definitions of " + name + " upgraded to " + "latest table version " + latest);

    // Records.
    const std::string recordStep = "Upgrading records for " + name;
    const int64_t oldFirstRecord = kOldHeaderBytes + static_cast<int64_t>(oldDescriptors.size());
    // A header that claims more slots than the file holds converts only those that are there.
    const int64_t inFile =
        std::max<int64_t>(0, (oldData.GetSize() - oldFirstRecord) / oldRecordLength);
    const auto slots = static_cast<int32_t>(std::min<int64_t>(headerSlots, inFile));
    std::vector<uint8_t> oldRecord(static_cast<size_t>(oldRecordLength));
    std::vector<uint8_t> record(static_cast<size_t>(recordLength));
    std::vector<uint8_t> hashCopy(static_cast<size_t>(recordLength));
    // Versions up to 4 point into the BLOB file by byte offset, the new format by block number
    // counted from 1 behind the 512-byte header. With 512-byte blocks, offset 512 is block 1 and
    // offset 1536 is (1536 - 512) / 512 + 1 = 3. Zero and negative values pass unchanged, so an
    // empty link stays empty.
    auto blockOf = [&](int32_t offset) {
        return offset > 0 && oldBlockSize > 0 ? (offset - 512) / oldBlockSize + 1 : offset;
    };
    for (int32_t q = 1; q <= slots; ++q) {
        std::fill(oldRecord.begin(), oldRecord.end(), 0);
        readAt(oldData, oldFirstRecord + static_cast<int64_t>(q - 1) * oldRecordLength,
               oldRecord.data(), oldRecordLength);
        unscramble(oldRecord.data(), oldRecord.size());
        std::fill(record.begin(), record.end(), 0);
        // A second image of the record used only for the hash. It receives the same field bytes
        // except for BLOB fields, which stay zero there, so block numbers do not influence the
        // hash.
        std::fill(hashCopy.begin(), hashCopy.end(), 0);
        std::memcpy(record.data(), oldRecord.data(), 9);
        std::memcpy(hashCopy.data(), oldRecord.data(), 9);
        int32_t blobNumber = 0;
        for (uint16_t i = 0; i < fieldCount; ++i) {
            const TFieldDescriptor& f = fields[i];
            const size_t from = oldFields[i].Offset;
            uint8_t* to = record.data() + f.Offset;
            uint8_t* hashTo = hashCopy.data() + f.Offset;
            // The old bytes of the field, checked against the old record.
            auto oldBytes = [&](size_t n) -> const uint8_t* {
                if (from + n > oldRecord.size()) {
                    Raise(TARN_HEADERCORRUPT, f.Name);
                }
                return oldRecord.data() + from;
            };
            // Old records keep an autoincrement value as four bytes with no flag in front, so the
            // flag is set to 1 here and the value moves in behind it.
            if (f.DataType == kFieldInteger && f.SubType == kSubtypeAutoInc) {
                to[0] = hashTo[0] = 1;
                std::memcpy(to + 1, oldBytes(4), 4);
                std::memcpy(hashTo + 1, oldBytes(4), 4);
            } else if (f.DataType == kFieldBlob) {
                ++blobNumber;
                // Version 5 references already have the new form. Version 4 has the same nine
                // bytes but an offset in place of the block number, and earlier versions have only
                // the flag and the offset.
                if (version == 5) {
                    std::memcpy(to, oldBytes(9), 9);
                } else {
                    std::memcpy(to, oldBytes(version == 4 ? 9 : 5), version == 4 ? 9 : 5);
                    PutI32(to + 1, blockOf(GetI32(to + 1)));
                    if (version <= 3) {
                        // Gives each BLOB field of each slot its own number: with 2 BLOB fields,
                        // slot 3 gets (3 - 1) * 2 + 1 = 5 and then 6.
                        PutU32(to + 5,
                               static_cast<uint32_t>((q - 1) * blobFieldCount + blobNumber));
                    }
                }
            } else if (f.DataType == kFieldBCD && version <= 4) {
                const uint8_t* v = oldBytes(9);
                to[0] = hashTo[0] = v[0];
                const platform::TBcd bcd = CurrToBcdScaled(oldFields[i].BcdScale, GetI64(v + 1));
                std::memcpy(to + 1, &bcd, std::min<size_t>(sizeof(bcd), f.DataSize));
                std::memcpy(hashTo + 1, to + 1, f.DataSize);
            } else {
                std::memcpy(to, oldBytes(f.DataSize + 1u), f.DataSize + 1u);
                std::memcpy(hashTo, to, f.DataSize + 1u);
            }
        }
        // The hash covers the fields only, from kRecordFixedSize to the end, and must be taken and
        // stored at byte 9 before the record is enciphered.
        const TDigest digest =
            Md5OfBuffer(hashCopy.data() + kRecordFixedSize, hashCopy.size() - kRecordFixedSize);
        std::memcpy(record.data() + 9, digest.data(), 16);
        encipher(record.data(), record.size());
        tempData.Write(record.data(), recordLength);
        DoStepProgress(recordStep, static_cast<uint16_t>(std::lround(q * 100.0 / slots)));
    }
    DoStepProgress(recordStep, 100);
    DoLog(std::to_string(slots) + " records of " + name + " upgraded to " +
          "latest table version " + latest);
    oldData.Close();
    tempData.Close();
    replace(tempData, tableFile(settings.TableDataExtension),
            tableFile(settings.TableDataUpgradeExtension));

    // Index file: header, descriptors and the text-index settings pages.
    TEngineFile oldIndex;
    newFile(oldIndex, tableFile(settings.TableIndexExtension));
    if (oldIndex.Exists()) {
        oldIndex.Open();
        // The header size follows the version, and the old index pages of the later layout are
        // addressed in units of 4096 with the header as page 0.
        const int32_t oldHeaderSize = version <= 2 ? 2560 : 4096;
        std::vector<uint8_t> oldHeader(static_cast<size_t>(oldHeaderSize));
        if (oldIndex.GetSize() < oldHeaderSize) {
            Raise(TARN_HEADERCORRUPT);
        }
        readAt(oldIndex, 0, oldHeader.data(), oldHeaderSize);
        unscramble(oldHeader.data(), oldHeader.size());
        std::array<uint8_t, 512> indexHeader{};
        PutI32(indexHeader.data(), GetI32(oldHeader.data()));
        indexHeader[8] = kTableFileVersion;
        std::memcpy(indexHeader.data() + 9, Engine().SignatureDigest().data(), 16);
        // Starts at 1 for an index file without pages and is raised below if text-index settings
        // pages are copied.
        PutI32(indexHeader.data() + 29, 1);
        const uint8_t secondaries = oldHeader[13];
        if (secondaries > kMaxSecondaryIndexes) {
            Raise(TARN_HEADERCORRUPT);
        }
        indexHeader[33] = secondaries;
        // Slots that get no descriptor remain zero.
        std::vector<uint8_t> descriptors(kIndexSlots * TIndexDescriptor::kEncodedSize, 0);
        auto putDescriptor = [&](int32_t slot, const TIndexDescriptor& d) {
            d.WriteTo(descriptors.data() + slot * TIndexDescriptor::kEncodedSize);
        };
        const std::string indexStep = "Upgrading index definitions for " + name;
        const bool early = version <= 2;
        const size_t width = early ? 76 : 120;
        // Slot 0 is the primary index, so a table with 3 secondaries has descriptors 0 to 3.
        for (int32_t j = 0; j <= secondaries; ++j) {
            const uint8_t* o = oldHeader.data() + 14 + j * width;
            TIndexDescriptor d;
            d.Name = OldShort(o, 30);
            // The key length grew from one byte to two after version 2, which is why the flags
            // behind it are found one byte further on.
            d.KeyLength = early ? o[31] : GetU16(o + 31);
            d.Descending = o[early ? 32 : 33];
            d.CaseInsensitive = o[early ? 33 : 34];
            d.Unique = o[early ? 34 : 35];
            d.Compression = early ? 0 : o[36];
            d.FieldCount = std::min<uint8_t>(o[early ? 35 : 37], 16);
            for (int32_t k = 0; k < 16; ++k) {
                d.FieldNumbers[static_cast<size_t>(k)] = GetU16(o + (early ? 36 : 54) + 2 * k);
                // Old indexes have one direction for the whole key; it is repeated for each field
                // because the new descriptor stores it per field.
                d.FieldDescending[static_cast<size_t>(k)] = d.Descending != 0 ? 1 : 0;
            }
            putDescriptor(j, d);
            // Skipping slot 0 also avoids a division by zero when there are no secondary indexes.
            if (j >= 1) {
                DoStepProgress(indexStep,
                               static_cast<uint16_t>(std::lround(j * 100.0 / secondaries)));
            }
        }
        int32_t settingsChain = 0;
        if (!early) {
            // When this byte is set, the descriptor just copied into slot 0 is overwritten by the
            // default primary one.
            if (oldHeader[3978] != 0) {
                putDescriptor(0, TIndexDescriptor::DefaultPrimary());
            }
            TIndexDescriptor text = TIndexDescriptor::TextIndex();
            // Versions 3 and 4 get the standard text index; only version 5 supplies its own field
            // list and a chain of settings pages.
            if (version == 5) {
                text.FieldCount = std::min<uint8_t>(oldHeader[3891], 16);
                for (int32_t k = 0; k < 16; ++k) {
                    text.FieldNumbers[static_cast<size_t>(k)] =
                        GetU16(oldHeader.data() + 3908 + 2 * k);
                }
                settingsChain = GetI32(oldHeader.data() + 3950);
                if (settingsChain > 0) {
                    // The copied chain always starts at page 1, whatever page number it began at
                    // in the old file.
                    PutI32(indexHeader.data() + 162 + 4 * kTextIndexSlot, 1);
                }
            }
            putDescriptor(kTextIndexSlot, text);
        }
        TEngineFile tempIndex;
        newFile(tempIndex, tempFile(settings.TableIndexTempExtension));
        tempIndex.CreateFile();
        auto writeIndexHeader = [&] {
            // Works on a copy because the header may be written twice: enciphering the original
            // would spoil the page count update that follows.
            std::array<uint8_t, 512> image = indexHeader;
            encipher(image.data(), image.size());
            writeAt(tempIndex, 0, image.data(), 512);
        };
        writeIndexHeader();
        encipher(descriptors.data(), descriptors.size());
        tempIndex.Write(descriptors.data(), static_cast<int64_t>(descriptors.size()));
        DoStepProgress(indexStep, 100);
        DoLog("Index definitions of " + name + " upgraded to " + "latest table version " + latest);
        if (settingsChain > 0) {
            // The pages are renumbered 1, 2, ... in chain order, and so are their links.
            std::vector<std::vector<uint8_t>> pages;
            std::set<int32_t> seen;
            const int64_t size = oldIndex.GetSize();
            for (int32_t p = settingsChain; p > 0;) {
                // A page number seen twice means the chain loops, and a page must lie wholly
                // inside the file: page 1 needs at least 8192 bytes. Either fault stops the
                // upgrade before the index file is replaced.
                if (!seen.insert(p).second || static_cast<int64_t>(p + 1) * kOldPageSize > size) {
                    Raise(TARN_INDEXCORRUPT);
                }
                std::vector<uint8_t> page(kOldPageSize);
                readAt(oldIndex, static_cast<int64_t>(p) * kOldPageSize, page.data(), kOldPageSize);
                unscramble(page.data(), page.size());
                // Bytes 7 to 10 hold the next page's number, readable only after unscrambling;
                // zero or less ends the chain.
                p = GetI32(page.data() + 7);
                pages.push_back(std::move(page));
            }
            for (size_t y = 0; y < pages.size(); ++y) {
                std::vector<uint8_t>& page = pages[y];
                // Index y becomes page y + 1, so its successor is y + 2. Three pages get the links
                // 2, 3 and 0.
                PutI32(page.data() + 7, y + 1 < pages.size() ? static_cast<int32_t>(y + 2) : 0);
                encipher(page.data(), page.size());
                writeAt(tempIndex,
                        kIndexFirstPageOffset + static_cast<int64_t>(y) * kNewIndexPageSize,
                        page.data(), kNewIndexPageSize);
            }
            // One more than the last page number in use: three copied pages give 4. The header
            // goes out again to carry it.
            PutI32(indexHeader.data() + 29, static_cast<int32_t>(pages.size()) + 1);
            writeIndexHeader();
        }
        oldIndex.Close();
        tempIndex.Close();
        replace(tempIndex, tableFile(settings.TableIndexExtension),
                tableFile(settings.TableIndexUpgradeExtension));
    }

    // BLOB file: header and blocks.
    TEngineFile oldBlob;
    newFile(oldBlob, tableFile(settings.TableBlobExtension));
    if (blobFieldCount > 0 && oldBlob.Exists()) {
        oldBlob.Open();
        std::array<uint8_t, 512> blobHeader{};
        // A block must be larger than its own header, otherwise the payload length computed below
        // would be zero or wrap around.
        if (oldBlob.GetSize() < 512 || oldBlockSize <= kBlockHeaderSize) {
            Raise(TARN_HEADERCORRUPT);
        }
        readAt(oldBlob, 0, blobHeader.data(), 512);
        unscramble(blobHeader.data(), blobHeader.size());
        std::array<uint8_t, 512> newHeader{};
        PutI32(newHeader.data(), GetI32(blobHeader.data()));
        newHeader[8] = kTableFileVersion;
        std::memcpy(newHeader.data() + 9, Engine().SignatureDigest().data(), 16);
        int32_t firstFree = GetI32(blobHeader.data() + 25);
        int32_t nextBlock = GetI32(blobHeader.data() + 29);
        // The head of the free chain and the next block position are byte offsets in these
        // versions, just like the references in the records.
        if (version <= 4) {
            firstFree = blockOf(firstFree);
            nextBlock = blockOf(nextBlock);
        }
        PutI32(newHeader.data() + 25, firstFree);
        PutI32(newHeader.data() + 29, nextBlock);
        DoLog("BLOB header of " + name + " upgraded to " + "latest table version " + latest);
        TEngineFile tempBlob;
        newFile(tempBlob, tempFile(settings.TableBlobTempExtension));
        tempBlob.CreateFile();
        encipher(newHeader.data(), newHeader.size());
        writeAt(tempBlob, 0, newHeader.data(), 512);
        const std::string blobStep = "Upgrading BLOB blocks for " + name;
        // Blocks keep their order and an incomplete last one is dropped. A block number therefore
        // stays valid although blocks may grow: with 500-byte blocks, old offset 1012 is block 2,
        // which now starts at 512 + 504 = 1016.
        const int64_t blocks = (oldBlob.GetSize() - 512) / oldBlockSize;
        std::vector<uint8_t> oldBlock(static_cast<size_t>(oldBlockSize));
        std::vector<uint8_t> newBlock(static_cast<size_t>(newBlockSize));
        oldBlob.Seek(0, 512);
        for (int64_t b = 1; b <= blocks; ++b) {
            oldBlob.Read(oldBlock.data(), oldBlockSize);
            // Header and payload are unscrambled separately, each from the start of the seeds.
            unscramble(oldBlock.data(), kBlockHeaderSize);
            unscramble(oldBlock.data() + kBlockHeaderSize, oldBlock.size() - kBlockHeaderSize);
            if (version <= 4) {
                // The first two integers of the block header are links to other blocks and change
                // from offsets to block numbers.
                PutI32(oldBlock.data(), blockOf(GetI32(oldBlock.data())));
                PutI32(oldBlock.data() + 4, blockOf(GetI32(oldBlock.data() + 4)));
            }
            std::fill(newBlock.begin(), newBlock.end(), 0);
            // The old block fills the front of the new one and the bytes gained by rounding stay
            // zero. The whole block is then enciphered in one piece.
            std::memcpy(newBlock.data(), oldBlock.data(), oldBlock.size());
            encipher(newBlock.data(), newBlock.size());
            tempBlob.Write(newBlock.data(), newBlockSize);
            DoStepProgress(blobStep, static_cast<uint16_t>(std::lround(b * 100.0 / blocks)));
        }
        DoLog(std::to_string(blocks) + " BLOB blocks of " + name + " upgraded to " +
              "latest table version " + latest);
        oldBlob.Close();
        tempBlob.Close();
        replace(tempBlob, tableFile(settings.TableBlobExtension),
                tableFile(settings.TableBlobUpgradeExtension));
    }

    // The repair run closes the cursor, which clears the callbacks: the last text still goes
    // to them.
    const auto stepRoutine = FStepProgressCallback;
    void* const stepData = FStepProgressUserData;
    const auto logRoutine = FLogCallback;
    void* const logData = FLogUserData;
    // Must come after the renames, because it works on the table under its own name and builds the
    // index pages from the converted records.
    RepairTable(false, true, false, false, true);
    // Put back only for the final log line; the guard declared at the top clears them again on
    // return.
    SetStepProgressCallback(stepData, stepRoutine);
    SetLogCallback(logData, logRoutine);
    DoLog("Upgrade of table " + name + " to version " + latest + " completed at " + NowText());
}

}  // namespace tarn
