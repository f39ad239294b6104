// Restructuring a table: AlterTable and its three ways.
//
// The cheapest way that keeps the stored data right is chosen:
//   - a copy into a new table when anything the stored records depend on changed (encryption,
//     password, page or block size, locale, the fields' count or stored form);
//   - an in-place rebuild of the changed indexes when only indexes or text-index settings
//     changed;
//   - a header update otherwise (names, descriptions, limit texts and the like).
//
// The copy builds its table under a temporary name and replaces the old one only when every
// record was handled: a stop or a failure before that leaves the old table as it was. Its new
// table numbers its fields by position from the start (the old numbers only say which old field
// a new one continues), so that index and text-index keys are built with the numbers the table
// keeps.
//
// The index rebuild works on a copy of the index file. Records that cannot enter a rebuilt
// unique index are only noted while the keys are built and leave the table once the rebuild
// completed: a stopped rebuild puts the old index file back, which must still find every record
// it lists in the data file.

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/data_table.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/locale_string_list.h"
#include "engines/tarn/core/support_locale.h"
#include "engines/tarn/core/support_numbers.h"
#include "engines/tarn/core/support_paths.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/cursor/deferred_flush.h"

namespace tarn {

namespace {

bool StopWordsDiffer(const TLocaleStringList& old, const TStringList& words, uint32_t locale) {
    if (old.Count() != static_cast<int>(words.size())) {
        return true;
    }
    // Stop words are matched without regard to case, as the list compares them.
    for (int i = 0; i < old.Count(); ++i) {
        if (LocaleCompareStr(locale, old[i], words[static_cast<size_t>(i)], true, 0) != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

void TDataCursor::TAlterLoss::Report(int32_t cause, const std::string& context) {
    if (!StopAsking) {
        Cursor.DoDataLost(cause, context, Continue, StopAsking);
    }
}

void TDataCursor::AlterTable(TCreateTableDef def, bool noBackup, bool /*progressWanted*/,
                             bool /*dataLostWanted*/) {
    CommitPendingTransaction();
    CheckClosedForRewrite();
    def.IndexPageSize = static_cast<uint32_t>(RoundUpToMultiple(def.IndexPageSize, 8));
    def.BlobBlockSize = static_cast<uint32_t>(RoundUpToMultiple(def.BlobBlockSize, 8));
    ValidateTableDef(def);
    def.Overwrite = false;
    def.OpenAfterCreate = false;

    OpenCursor(true, false);
    const TCloseOnExit close(*this);
    SetIndexNumber(kRecordNumberOrder);

    TDataSession* session = FDirectory->Session();
    TDataDirectory* temp = FDirectory;
    const bool ownTemp = !FDirectory->IsInMemory() &&
                         !Engine().Settings().CreateTempTablesInDatabase && session != nullptr;
    if (ownTemp) {
        const std::string folder = session->GetPrivateDir();
        temp = session->OpenDataDir(folder, folder, false, false, false);
    }
    struct TTemp {
        TDataSession* Session;
        TDataDirectory* Database;
        bool Own;
        ~TTemp() {
            if (Own) {
                try {
                    Session->CloseDataDir(Database);
                } catch (...) {
                    // As above.
                }
            }
        }
    } tempGuard{session, temp, ownTemp};

    const uint32_t lastAutoInc =
        def.LastAutoInc == kKeepLastAutoInc ? Data().LastAutoInc() : def.LastAutoInc;
    GetTextIndexParams();
    if (!def.UseStopWords) {
        def.StopWords = FStopWords.Items();
        def.UseStopWords = true;
    }
    if (def.SpaceChars.none()) {
        def.SpaceChars = FSpaceChars;
    }
    if (def.IncludeChars.none()) {
        def.IncludeChars = FIncludeChars;
    }

    const std::vector<TFieldDescriptor> oldFields = TableFieldDescs();
    std::string oldPassword = IsEncrypted() ? FTable->GetPasswordText() : std::string();
    bool rebuild = def.Encrypted != IsEncrypted() ||
                   (def.Encrypted && TrimText(def.Password) != oldPassword) ||
                   def.IndexPageSize != GetIndexPageSize() ||
                   def.BlobBlockSize != GetBlobBlockSize() || def.LocaleID != Data().LocaleID() ||
                   def.Fields.size() != oldFields.size();
    for (size_t i = 0; !rebuild && i < oldFields.size(); ++i) {
        rebuild = FieldDescChanged(oldFields[i], def.Fields[i]);
    }
    TAlterLoss loss{*this};
    if (rebuild) {
        AlterByCopy(def, lastAutoInc, noBackup, temp, loss);
        return;
    }
    const bool textChanged = StopWordsDiffer(FStopWords, def.StopWords, def.LocaleID) ||
                             def.SpaceChars != FSpaceChars || def.IncludeChars != FIncludeChars;
    bool indexesChanged = textChanged || def.SecondaryCount != GetIndexCount();
    for (int32_t slot = 0; !indexesChanged && slot <= def.SecondaryCount; ++slot) {
        indexesChanged = IndexDescChanged(GetIndexDesc(slot),
                                          def.Indexes[static_cast<size_t>(slot)], def.Fields);
    }
    if (!indexesChanged) {
        indexesChanged =
            IndexDescChanged(GetIndexDesc(kTextIndexSlot), def.Indexes[kTextIndexSlot], def.Fields);
    }
    if (indexesChanged && !AlterIndexes(def, textChanged, noBackup, temp, loss)) {
        return;
    }
    AlterHeader(def, lastAutoInc);
}

// --- Copy into a new table ---------------------------------------------------------------------

void TDataCursor::AlterByCopy(TCreateTableDef& def, uint32_t lastAutoInc, bool noBackup,
                              TDataDirectory* temp, TAlterLoss& loss) {
    TDataSession* session = FDirectory->Session();
    const std::string password = TrimText(def.Password);
    struct TSessionPassword {
        TDataSession* Session = nullptr;
        std::string Text;
        ~TSessionPassword() {
            if (Session != nullptr) {
                Session->DelPassword(Text);
            }
        }
    } sessionPassword;
    if (def.Encrypted && session != nullptr && !session->HasPassword(password)) {
        session->AddPassword(password);
        sessionPassword = {session, password};
    }

    // Old field position -> new field position (0: the field goes), by field number.
    const int32_t oldCount = GetFieldCount();
    std::vector<int32_t> target(static_cast<size_t>(oldCount) + 1, 0);
    for (int32_t p = 1; p <= oldCount; ++p) {
        for (size_t i = 0; i < def.Fields.size(); ++i) {
            if (def.Fields[i].FieldNumber == FieldDescAt(p).FieldNumber) {
                target[static_cast<size_t>(p)] = static_cast<int32_t>(i + 1);
            }
        }
    }
    NumberFieldsByPosition(def);
    def.LastAutoInc = lastAutoInc;

    auto copy = std::make_unique<TDataCursor>(temp, temp->GetTempTableName());
    // The temporary table's errors name the table being restructured.
    copy->SetDisplayName(GetDisplayName());
    copy->SetFieldMapped(true);
    copy->CreateTable(def);
    copy->OpenCursor(true, false);
    copy->SetKeepRecordIDs(true);
    copy->SetNoTriggers(true);
    copy->SetIndexNumber(kRecordNumberOrder);
    // Nothing reads the new table before it replaces the old one: each record's write is not
    // flushed on its own (which would write and journal every index leaf it touched), only
    // once at the end.
    TDeferredFlush deferred(*copy);

    std::vector<uint8_t> record(static_cast<size_t>(GetRecordSize()));
    std::vector<uint8_t> buffer(static_cast<size_t>(copy->GetRecordSize()));
    TProgress progress(*this);
    const int32_t slots = PhysicalRecordCount();
    for (int32_t slot = 1; slot <= slots && loss.Continue; ++slot) {
        if (!ReadRecordByNumber(slot, record.data(), kReadForward)) {
            progress.Report(static_cast<uint64_t>(slot), static_cast<uint64_t>(slots));
            continue;
        }
        copy->InitRecord(buffer.data());
        for (int32_t p = 1; p <= oldCount && loss.Continue; ++p) {
            const int32_t to = target[static_cast<size_t>(p)];
            if (to == 0) {
                loss.Report(dlFieldDeletion, FieldDescAt(p).Name);
            } else if (!copy->TransferFieldValue(*this, p, record.data(), to, buffer.data())) {
                // The field keeps its default.
                loss.Report(dlFieldConversion, FieldDescAt(p).Name);
            }
        }
        if (!loss.Continue) {
            copy->FreeAllBlobs(true);
            break;
        }
        std::memcpy(buffer.data() + 5, record.data() + 5, 4);
        try {
            copy->AppendRecord(buffer.data());
        } catch (const ETarnEngineError& e) {
            copy->FreeAllBlobs(true);
            switch (e.ErrorCode()) {
                case TARN_KEYVIOL:
                    loss.Report(dlKeyViolation, e.ErrorIndex());
                    break;
                case TARN_MINVALERR:
                case TARN_MAXVALERR:
                case TARN_REQDERR:
                    loss.Report(dlValidityCheckFail, e.ErrorField());
                    break;
                default:
                    loss.Report(dlUnknown, {});
            }
        } catch (const std::exception&) {
            copy->FreeAllBlobs(true);
            loss.Report(dlUnknown, {});
        }
        copy->FreeAllBlobs(true);
        progress.Report(static_cast<uint64_t>(slot), static_cast<uint64_t>(slots));
    }

    deferred.End();
    {
        TWriteSection write(*copy);
        if (copy->Data().LastAutoInc() < lastAutoInc) {
            copy->Data().SetLastAutoInc(lastAutoInc);
        }
        copy->Data().SetLastRecordID(Data().LastRecordID());
        copy->Flush();
    }
    progress.Finish();
    copy->CloseCursor();
    CloseCursor();
    if (!loss.Continue) {
        copy->DeleteTable();
        return;
    }
    if (FDirectory->IsInMemory() || noBackup) {
        DeleteTable();
    } else {
        RenameToBackup();
    }
    copy->MoveTable(FDirectory, FTableName);
}

// --- Index rebuild -----------------------------------------------------------------------------

bool TDataCursor::AlterIndexes(const TCreateTableDef& def, bool textChanged, bool noBackup,
                               TDataDirectory* temp, TAlterLoss& loss) {
    BackupIndexFile(temp);
    uint32_t marked = 0;
    bool textMarked = false;
    std::vector<int32_t> lost;
    bool completed = true;
    try {
        const int32_t oldCount = GetIndexCount();
        const int32_t newCount = def.SecondaryCount;
        auto freePages = [&](int32_t slot) {
            if (slot == kTextIndexSlot) {
                SelectTextIndex();
            } else {
                SelectIndex(static_cast<uint8_t>(slot));
            }
            if (RootPage() != 0) {
                FreeIndexPages(RootPage());
            }
            // ReplaceIndexDesc reloads an active slot, which the text index cannot be.
            SelectIndex(kRecordNumberOrder);
        };
        for (int32_t n = oldCount; n > newCount; --n) {
            DropIndex(static_cast<uint8_t>(n), false, true);
        }
        if (newCount > oldCount) {
            SetIndexCount(static_cast<uint8_t>(newCount));
            for (int32_t n = newCount; n > oldCount; --n) {
                ReplaceIndexDesc(n, def.Indexes[static_cast<size_t>(n)]);
                marked |= 1u << n;
            }
        }
        for (int32_t n = 0; n <= std::min(oldCount, newCount); ++n) {
            const TIndexDescriptor& d = def.Indexes[static_cast<size_t>(n)];
            if (IndexDescChanged(GetIndexDesc(n), d, def.Fields)) {
                marked |= 1u << n;
                freePages(n);
                ReplaceIndexDesc(n, d);
            }
        }
        if (textChanged || IndexDescChanged(GetIndexDesc(kTextIndexSlot),
                                            def.Indexes[kTextIndexSlot], def.Fields)) {
            textMarked = true;
            freePages(kTextIndexSlot);
            ReplaceIndexDesc(kTextIndexSlot, def.Indexes[kTextIndexSlot]);
        }
        SetIndexCount(static_cast<uint8_t>(newCount));
        if (textMarked) {
            SetTextIndexParams(&def.StopWords, def.SpaceChars, def.IncludeChars);
            WriteTextIndexParams();
        }

        if (marked != 0 || textMarked) {
            TProgress progress(*this);
            const int32_t slots = PhysicalRecordCount();
            std::vector<uint8_t> record(static_cast<size_t>(GetRecordSize()));
            std::vector<uint8_t> key;
            for (int32_t slot = 1; slot <= slots; ++slot) {
                if (ReadRecordByNumber(slot, record.data(), kReadForward)) {
                    try {
                        // Every unique key is checked before any key goes in: a record that
                        // violates one then stands in none of the rebuilt indexes.
                        for (int32_t n = 0; n <= newCount; ++n) {
                            if ((marked >> n & 1u) != 0 && IsIndexUnique(n)) {
                                SelectIndex(static_cast<uint8_t>(n));
                                key.assign(FKeyLength, 0);
                                BuildKeyFromRecord(record.data(), key.data());
                                if (KeyExists(key.data())) {
                                    RaiseKeyViolation();
                                }
                            }
                        }
                        for (int32_t n = 0; n <= newCount; ++n) {
                            if ((marked >> n & 1u) != 0) {
                                SelectIndex(static_cast<uint8_t>(n));
                                key.assign(FKeyLength, 0);
                                BuildKeyFromRecord(record.data(), key.data());
                                InsertKey(key.data(), slot);
                            }
                        }
                        if (textMarked) {
                            AddAllTextEntries(record.data(), slot);
                        }
                    } catch (const ETarnEngineError& e) {
                        if (e.ErrorCode() == TARN_KEYVIOL) {
                            loss.Report(dlKeyViolation, e.ErrorIndex());
                            if (loss.Continue || loss.StopAsking) {
                                lost.push_back(slot);
                            }
                        } else {
                            loss.Report(dlUnknown, {});
                        }
                    } catch (const std::exception&) {
                        // Not an engine error: asked about even after stop-asking.
                        DoDataLost(dlUnknown, {}, loss.Continue, loss.StopAsking);
                    }
                    if (!loss.Continue) {
                        completed = false;
                        break;
                    }
                }
                progress.Report(static_cast<uint64_t>(slot), static_cast<uint64_t>(slots));
            }
            if (completed) {
                progress.Finish();
            }
        }
        if (completed) {
            if (!lost.empty() && HasTextIndex()) {
                GetTextIndexParams();
            }
            // The lost records' keys stand in every index that was not rebuilt.
            for (int32_t number : lost) {
                RemoveLostRecord(number, kRecordNumberOrder, marked);
            }
            FFilterBitmapValid = false;
            Flush();
        }
    } catch (...) {
        // A failed rebuild would leave indexes that lack records: the old file comes back.
        FTextParamsModified = false;
        FTextParamsLoaded = false;
        try {
            SelectIndex(kRecordNumberOrder);
            EndIndexBackup(temp, false, true);
        } catch (...) {
            // The rebuild's failure is the one the caller gets.
        }
        throw;
    }
    SelectIndex(kRecordNumberOrder);
    if (completed) {
        EndIndexBackup(temp, true, noBackup);
        return true;
    }
    // The old index file comes back with its settings pages; the new settings go unwritten.
    FTextParamsModified = false;
    FTextParamsLoaded = false;
    EndIndexBackup(temp, false, true);
    return false;
}

// --- Header update -----------------------------------------------------------------------------

void TDataCursor::AlterHeader(const TCreateTableDef& def, uint32_t lastAutoInc) {
    for (size_t i = 0; i < def.Fields.size(); ++i) {
        SetTableFieldDesc(static_cast<int32_t>(i + 1), def.Fields[i]);
    }
    for (int32_t slot = 0; slot <= def.SecondaryCount; ++slot) {
        UpdateIndexDesc(slot, def.Indexes[static_cast<size_t>(slot)]);
    }
    SetTableInfo(def.LocaleID, def.UserMajor, def.UserMinor, def.Encrypted, def.Password,
                 def.Description, def.IndexPageSize, def.BlobBlockSize, lastAutoInc);
}

}  // namespace tarn
