// The switch of a table's files to the files of its work copy (OPTIMIZE, REPAIR and ALTER
// TABLE build whole new files under the work name first), and its recovery when a process
// died in the middle.
//
// Order of a switch (the table and the copy are closed; the copy's files are whole and, when
// the session forces flushes, on disk):
//   1. The switch record "<name>.WDBSwt" is written beside the table: the extensions of the old
//      and the new files and the old and new structure checksums, with a CRC. A record that
//      is not whole counts as absent.
//   2. Each old file is renamed aside ("<name>__Old<ext>"), then each new file from its work
//      name ("<name>__Work<ext>") to the table's name.
//   3. The catalog takes the new definition (ALTER TABLE; its write is the caller's, journaled).
//   4. The record is removed, then the old files set aside are deleted.
//
// Recovery (every open of a table's files, before they are opened): with a whole record, when
// the catalog holds the record's new checksum the switch is completed (steps 2 and 4), else
// it is undone (the new files deleted, the old ones renamed back) and the record removed.
// Without one, work files and files set aside are leftovers and are deleted. So after a kill
// the table is either as before or as after a finished run, never a mix.

#include <cstring>
#include <string>
#include <vector>

#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_undo.h"
#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "engines/wrendb/foundation/wdb_file_manager.h"
#include "engines/wrendb/foundation/wdb_file_stream.h"
#include "engines/wrendb/storage/wdb_table_file_manager.h"
#include "engines/wrendb/storage/wdb_table_names.h"
#include "platform/text/unicode.h"

namespace wrendb {

namespace {

constexpr char kSwitchMagic[8] = {'W', 'D', 'B', 'S', 'W', 'T', 'C', '1'};

// Record layout (little-endian): magic (8), old checksum (4), new checksum (4), old mask (1),
// new mask (1), CRC-32 of the 18 bytes before it (4). Bit i of a mask: extension i of
// TableFileExtensions.
constexpr int32_t kSwitchRecordSize = 22;

uint32_t RecordChecksum(const uint8_t* bytes, size_t count) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

}  // namespace

std::u16string TWDBBaseTableManager::TableFilePath(std::u16string_view suffix,
                                                   std::u16string_view extension) const {
    return TableFolder(*this) + TWDBTableManager::Table().OriginalName + std::u16string(suffix) +
           std::u16string(extension);
}

void TWDBBaseTableManager::SwitchToFiles(TWDBBaseTableManager& copy, uint32_t oldChecksum,
                                         uint32_t newChecksum,
                                         const std::function<void()>& writeCatalog) {
    TWDBFileManager& files = FileManager();
    uint8_t oldMask = 0;
    uint8_t newMask = 0;
    const std::vector<std::u16string> known = KnownFileExtensions();
    for (size_t i = 0; i < known.size(); ++i) {
        if (files.FileExists(TableFilePath({}, known[i]))) {
            oldMask |= static_cast<uint8_t>(1u << i);
        }
        if (files.FileExists(TableFilePath(kWorkSuffix, known[i]))) {
            newMask |= static_cast<uint8_t>(1u << i);
        }
    }
    const bool sync = ForceFlush();
    Close();
    copy.Close();
    FSwitchStep = 0;

    // 1. The record.
    uint8_t record[kSwitchRecordSize] = {};
    std::memcpy(record, kSwitchMagic, 8);
    std::memcpy(record + 8, &oldChecksum, 4);
    std::memcpy(record + 12, &newChecksum, 4);
    record[16] = oldMask;
    record[17] = newMask;
    const uint32_t crc = RecordChecksum(record, 18);
    std::memcpy(record + 18, &crc, 4);
    const std::u16string recordPath = TableFilePath({}, kSwitchRecordExtension);
    {
        std::unique_ptr<TWDBFileStream> stream = files.CreateFile(recordPath, true, false, false);
        if (stream->Write(record, kSwitchRecordSize) != kSwitchRecordSize) {
            files.FileManagerError(u"The switch record of the table files could not be written");
        }
        if (sync) {
            stream->Flush();
        }
    }
    SwitchStepDone();
    // 2. to 4.
    CompleteSwitch(oldMask, newMask);
    if (writeCatalog) {
        try {
            writeCatalog();
        } catch (...) {
            Undo([&] { UndoSwitch(oldMask, newMask); });
            throw;
        }
        SwitchStepDone();
    }
    files.DeleteFile(recordPath);
    SwitchStepDone();
    DeleteSetAside();
}

void TWDBBaseTableManager::SwitchStepDone() {
    if (OnSwitchStep) {
        OnSwitchStep(++FSwitchStep);
    }
}

void TWDBBaseTableManager::CompleteSwitch(uint8_t oldMask, uint8_t newMask) {
    TWDBFileManager& files = FileManager();
    const std::vector<std::u16string> known = KnownFileExtensions();
    for (size_t i = 0; i < known.size(); ++i) {
        const std::u16string live = TableFilePath({}, known[i]);
        const std::u16string aside = TableFilePath(kAsideSuffix, known[i]);
        const std::u16string work = TableFilePath(kWorkSuffix, known[i]);
        const bool hadOld = (oldMask & (1u << i)) != 0;
        const bool hasNew = (newMask & (1u << i)) != 0;
        // The live file is still the old one while the aside name is free and the new file
        // has not come in (or there is none).
        if (hadOld && !files.FileExists(aside) && files.FileExists(live) &&
            (!hasNew || files.FileExists(work))) {
            files.RenameFile(live, aside);
            SwitchStepDone();
        }
    }
    for (size_t i = 0; i < known.size(); ++i) {
        const std::u16string live = TableFilePath({}, known[i]);
        const std::u16string work = TableFilePath(kWorkSuffix, known[i]);
        if ((newMask & (1u << i)) != 0 && files.FileExists(work)) {
            if (files.FileExists(live)) {
                files.DeleteFile(live);
            }
            files.RenameFile(work, live);
            SwitchStepDone();
        }
    }
}

void TWDBBaseTableManager::UndoSwitch(uint8_t oldMask, uint8_t newMask) {
    TWDBFileManager& files = FileManager();
    const std::vector<std::u16string> known = KnownFileExtensions();
    for (size_t i = 0; i < known.size(); ++i) {
        const std::u16string live = TableFilePath({}, known[i]);
        const std::u16string aside = TableFilePath(kAsideSuffix, known[i]);
        const std::u16string work = TableFilePath(kWorkSuffix, known[i]);
        if (files.FileExists(work)) {
            files.DeleteFile(work);
        }
        if ((oldMask & (1u << i)) != 0) {
            if (files.FileExists(aside)) {
                if (files.FileExists(live)) {
                    files.DeleteFile(live);
                }
                files.RenameFile(aside, live);
            }
        } else if ((newMask & (1u << i)) != 0 && files.FileExists(live)) {
            // A file only the new structure has.
            files.DeleteFile(live);
        }
    }
    const std::u16string recordPath = TableFilePath({}, kSwitchRecordExtension);
    if (files.FileExists(recordPath)) {
        files.DeleteFile(recordPath);
    }
}

void TWDBBaseTableManager::DeleteSetAside() {
    TWDBFileManager& files = FileManager();
    std::vector<std::u16string> extensions = KnownFileExtensions();
    // The journal a work copy's flush left behind when it was stopped.
    extensions.push_back(u".WDBJnl");
    for (const std::u16string& extension : extensions) {
        for (std::u16string_view suffix : {kAsideSuffix, kWorkSuffix}) {
            const std::u16string path = TableFilePath(suffix, extension);
            if (files.FileExists(path)) {
                files.DeleteFile(path);
                SwitchStepDone();
            }
        }
    }
}

void TWDBBaseTableManager::RecoverFileSwitch(uint32_t catalogChecksum) {
    if (TWDBTableManager::Table().IsWorkingCopy || TWDBTableManager::Table().Transient) {
        return;
    }
    TWDBFileManager& files = FileManager();
    const std::u16string recordPath = TableFilePath({}, kSwitchRecordExtension);
    uint8_t record[kSwitchRecordSize] = {};
    bool whole = false;
    if (files.FileExists(recordPath)) {
        std::unique_ptr<TWDBFileStream> stream = files.OpenFile(recordPath, true, true, false);
        if (stream->Read(record, kSwitchRecordSize) == kSwitchRecordSize &&
            std::memcmp(record, kSwitchMagic, 8) == 0) {
            uint32_t crc = 0;
            std::memcpy(&crc, record + 18, 4);
            whole = crc == RecordChecksum(record, 18);
        }
    }
    if (whole) {
        uint32_t newChecksum = 0;
        std::memcpy(&newChecksum, record + 12, 4);
        if (newChecksum == catalogChecksum) {
            CompleteSwitch(record[16], record[17]);
        } else {
            UndoSwitch(record[16], record[17]);
        }
    }
    if (files.FileExists(recordPath)) {
        files.DeleteFile(recordPath);
    }
    DeleteSetAside();
}

std::vector<std::u16string> TWDBBaseTableManager::TableFileExtensionsPresent() {
    std::vector<std::u16string> present;
    for (const std::u16string& extension : KnownFileExtensions()) {
        if (FileManager().FileExists(TableFilePath({}, extension))) {
            present.push_back(extension);
        }
    }
    return present;
}

std::vector<std::u16string> TWDBBaseTableManager::KnownFileExtensions() const {
    const TWDBEngineManagerSettings& settings = Settings();
    return {settings.TableExtension(), settings.TableIndexExtension(),
            settings.TableBlobExtension(), settings.TablePublishExtension()};
}

}  // namespace wrendb
