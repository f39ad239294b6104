// Preparation of the definition statements: the target table's database and cursor, and the
// field and index descriptors that table creation and restructuring take.
//
// Invariants:
//   1. FFieldDescs never holds more than kMaxQueryFields descriptors and FIndexDescs never more
//      than kMaxSecondaryIndexes secondary ones: a definition that would need more raises
//      TARN_FLDLIMIT (9492) or TARN_INDEXLIMIT (9487) before anything is stored past them.
//   2. A new column of ALTER TABLE gets a number above every number the table had, so its
//      values never come from a dropped column's.
//   3. A cursor that preparation opens is closed again on every path out.

#include <algorithm>

#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/support_paths.h"
#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/sql/data_query.h"
#include "engines/tarn/sql/data_query_support.h"
#include "engines/tarn/sql/expression_verifier.h"
#include "engines/tarn/sql/query_statement.h"

namespace tarn {

namespace {

// These two numbers stand in a key for RecordID and RecordHash, which need not be among the listed
// fields of the table. LookupKeyField returns them for a key column with one of those names.
constexpr uint16_t kRecordIDNumber = 65535;
constexpr uint16_t kRecordHashNumber = 65534;

}  // namespace

void TDataQuery::ClearFieldDescs() {
    FFieldDescs.clear();
}

// FIndexDescCount counts the secondary indexes, so zero still leaves slot 0 for the primary one.
// The slots are blanked as well, so that a descriptor from an earlier preparation cannot stay
// behind in a slot the next one does not fill.
void TDataQuery::ClearIndexDescs() {
    FIndexDescCount = 0;
    FIndexDescs.fill(TIndexDescriptor{});
    FTextIndexDesc = TIndexDescriptor{};
}

// Chooses the directory by the form of the target name: an empty one gives a temporary table in
// the session's private directory, a path gives the database or folder in front of its last
// delimiter, and a bare name gives the query's own directory. The cursor is created here but left
// closed; the methods that need the table's structure open it themselves.
void TDataQuery::OpenTargetTable() {
    ForgetResult();
    TDataSession* session = Session();
    TDataDirectory* own = Directory();
    std::string target = NormalizePathDelimiters(FTargetTableName);
    std::string tableName;
    if (target.empty()) {
        FResultDirectory =
            session->OpenDataDir("", session->GetPrivateDir(), false, false, own->KeepTablesOpen());
        tableName = FResultDirectory->GetTempTableName();
    } else if (IsDirectoryPath(target)) {
        size_t cut = target.find_last_of("\\:");
        std::string path = target.substr(0, cut + 1);
        tableName = ExtractTableName(target, Engine().Settings().TableDataExtension);
        if (session->ServesRemoteClient()) {
            // A remote client names databases of the server, never folders of its own.
            std::string name = StripDelimiters(path);
            std::string folder;
            session->DoGetDatabaseDirectory(name, folder);
            if (folder.empty()) {
                RaiseExecError("Unknown database " + name);
            }
            FResultDirectory =
                session->OpenDataDir(name, folder, true, false, own->KeepTablesOpen());
        } else if (IsMemoryDatabase(path)) {
            FResultDirectory =
                session->OpenDataDir("Memory", "Memory", true, false, own->KeepTablesOpen());
        } else {
            FResultDirectory = session->OpenDataDir("", StripTrailingDelimiters(path), false, false,
                                                    own->KeepTablesOpen());
        }
    } else {
        tableName = ExtractTableName(target, Engine().Settings().TableDataExtension);
        FResultDirectory = session->OpenDataDir(own->DatabaseName(), own->Path(), false, false,
                                                own->KeepTablesOpen());
    }
    // The right is checked on the directory just opened, because the target may lie in another
    // database than the query's own, and before a cursor on the table exists.
    if (session->ServesRemoteClient()) {
        CheckStatementRight(FResultDirectory);
    }
    FResultIsSourceCursor = false;
    FResultCursor = new TDataCursor(FResultDirectory, tableName);
    if (target.empty()) {
        FResultCursor->SetDisplayName("query (" + tableName + ")");
    }
}

// DeclaredSize is filled for string and byte types and Decimals for BCD. An INTEGER column leaves
// both at their defaults, whatever size or scale the definition carries.
TFieldDescriptor TDataQuery::MakeFieldDesc(const TCreateField& field, uint16_t number) const {
    TFieldDescriptor d;
    d.FieldNumber = number;
    d.Name = field.FColumnName;
    d.Description = field.FDescription;
    d.DataType = field.FDataType;
    d.SubType = field.FSubType;
    if (field.FDataType == vtString || field.FDataType == vtBytes ||
        field.FDataType == vtVarBytes) {
        d.DeclaredSize = field.FSize;
    }
    if (field.FDataType == vtBcd) {
        d.Decimals = field.FScale;
    }
    d.CharCase = field.FCharCase;
    d.Required = field.FRequired ? 1 : 0;
    d.DefaultValue = field.FDefault;
    d.MinValue = field.FMinimum;
    d.MaxValue = field.FMaximum;
    d.CompressionLevel = field.FCompression;
    return d;
}

// The listed fields are searched first, so a real column called RecordID or RecordHash wins over
// the built-in number. The result is the descriptor's FieldNumber and not its position, since the
// two differ once columns have been dropped or moved.
uint16_t TDataQuery::LookupKeyField(const TCreateIndexField& field,
                                    const std::vector<TFieldDescriptor>& fields) const {
    for (const TFieldDescriptor& d : fields) {
        if (SameShortText(d.Name, field.FColumnName)) {
            return d.FieldNumber;
        }
    }
    if (SameShortText(field.FColumnName, "RecordID")) {
        return kRecordIDNumber;
    }
    if (SameShortText(field.FColumnName, "RecordHash")) {
        return kRecordHashNumber;
    }
    // Without a match the lookup ends in an error, not in a number. The token gives the error its
    // place in the statement; without one the message has just the name, with line and column 0.
    if (field.FColumn != nullptr) {
        Verifier().ExpectedKindError(field.FColumn.get(), kkColumnName);
    }
    Verifier().RaiseError(0, 0, "Expected column name but instead found " + field.FColumnName);
}

// Key columns are resolved against the list the caller passes, so that list has to describe the
// table the index is meant for: the new fields in CREATE TABLE, the open table's in CREATE INDEX,
// and the already edited list in ALTER TABLE.
void TDataQuery::FillIndexDesc(TIndexDescriptor& desc, const TCreateIndex& index,
                               const std::vector<TFieldDescriptor>& fields) const {
    // In ALTER TABLE the slot still holds the table's earlier index. Without the reset, descending
    // flags and key columns of the old definition would survive in the new one.
    desc = TIndexDescriptor{};
    desc.Name = index.FIndexName;
    desc.Unique = index.FUnique ? 1 : 0;
    desc.CaseInsensitive = index.FNoCase ? 1 : 0;
    desc.Compression = index.FCompression;
    desc.NoKeyStatistics = index.FNoKeyStats ? 1 : 0;
    // Has to come before the loop, which writes one array entry per key column, and before the
    // column count is narrowed to a byte.
    if (index.FFields.size() > desc.FieldNumbers.size()) {
        Verifier().RaiseError(index.FLine, index.FColumn, "Too many index columns");
    }
    desc.FieldCount = static_cast<uint8_t>(index.FFields.size());
    for (size_t i = 0; i < index.FFields.size(); ++i) {
        desc.FieldNumbers[i] = LookupKeyField(*index.FFields[i], fields);
        if (index.FFields[i]->FDescending) {
            desc.FieldDescending[i] = 1;
            desc.Descending = 1;
        }
    }
}

// FillIndexDesc serves here for the column numbers and their count; the other values it took from
// the statement are replaced by fixed ones. A text index on (Title DESC, Body) with fields 2 and 5
// keeps 2, 5 and the count 2, but loses the descending flag.
void TDataQuery::FillTextIndexDesc(const std::vector<TFieldDescriptor>& fields) {
    FillIndexDesc(FTextIndexDesc, *FTextIndex, fields);
    FTextIndexDesc.Name = "Sys Text";
    FTextIndexDesc.Unique = 0;
    FTextIndexDesc.Descending = 0;
    FTextIndexDesc.CaseInsensitive = 0;
    FTextIndexDesc.FieldDescending.fill(0);
    FTextIndexDesc.Compression = 3;
    FTextIndexDesc.NoKeyStatistics = 1;
}

void TDataQuery::PrepareCreateTable() {
    ClearFieldDescs();
    ClearIndexDescs();
    // The target is opened before the limits are tested because both errors name its table. The
    // index limit has one more than the secondary indexes, for the primary one in slot 0.
    OpenTargetTable();
    if (FCreateFields.size() > kMaxQueryFields) {
        RaiseError(TARN_FLDLIMIT, {.Database = Directory()->GetDatabaseName(),
                                   .Table = FResultCursor->TableName()});
    }
    if (FCreateIndexes.size() > static_cast<size_t>(kMaxSecondaryIndexes) + 1) {
        RaiseError(TARN_INDEXLIMIT, {.Database = Directory()->GetDatabaseName(),
                                     .Table = FResultCursor->TableName()});
    }
    for (size_t i = 0; i < FCreateFields.size(); ++i) {
        FFieldDescs.push_back(MakeFieldDesc(*FCreateFields[i], static_cast<uint16_t>(i + 1)));
    }
    for (size_t i = 0; i < FCreateIndexes.size(); ++i) {
        FillIndexDesc(FIndexDescs[i], *FCreateIndexes[i], FFieldDescs);
        // Slot 0 takes the first definition as the primary index and is not counted: three
        // definitions fill slots 0 to 2 and leave FIndexDescCount at 2.
        if (i > 0) {
            ++FIndexDescCount;
        }
    }
    if (FCreateIndexes.empty()) {
        FIndexDescs[0] = TIndexDescriptor::DefaultPrimary();
    }
    if (FTextIndex != nullptr) {
        FillTextIndexDesc(FFieldDescs);
    }
}

void TDataQuery::PrepareCreateIndex() {
    ClearFieldDescs();
    ClearIndexDescs();
    OpenTargetTable();
    TDataCursor& cursor = *FResultCursor;
    cursor.SetExclusive(true);
    cursor.SetQueryResult(false);
    // Set up before the open, so that an error raised while opening or while resolving the key
    // columns also leaves through the closer.
    TCursorCloser closer(&cursor);
    cursor.OpenCursor(true);
    // The table's fields go into a local list and FFieldDescs stays empty, since they serve here
    // just to turn key column names into field numbers.
    std::vector<TFieldDescriptor> fields;
    for (int32_t i = 1; i <= cursor.GetFieldCount(); ++i) {
        fields.push_back(cursor.FieldDescAt(i));
    }
    // FIndexDescCount is still 0 after ClearIndexDescs, so the new index is handed over in slot 0
    // and not behind the table's existing indexes.
    FillIndexDesc(FIndexDescs[FIndexDescCount], *FCreateIndexes.front(), fields);
}

void TDataQuery::PrepareAlterTable() {
    ClearFieldDescs();
    ClearIndexDescs();
    OpenTargetTable();
    TDataCursor& cursor = *FResultCursor;
    // With IF EXISTS and no such table, preparation ends quietly with empty descriptor lists and a
    // cursor that was not opened.
    if (FIfExists && !FResultDirectory->TableExists(cursor.TableName(), false, false)) {
        return;
    }
    cursor.SetExclusive(true);
    cursor.SetQueryResult(false);
    TCursorCloser closer(&cursor);
    cursor.OpenCursor(true);
    // Options not given keep the table's.
    if (FPasswordGiven) {
        FAlterChanged = true;
    } else {
        FEncrypted = cursor.IsEncrypted();
        FPassword = FEncrypted ? cursor.GetTablePassword() : std::string();
    }
    // A given option counts as a change even if it equals the table's value; the two are not
    // compared.
    auto option = [this](bool given, auto& value, auto tableValue) {
        if (given) {
            FAlterChanged = true;
        } else {
            value = tableValue;
        }
    };
    option(FLocaleGiven, FLocaleID, cursor.GetLocaleID());
    option(FIndexPageSizeGiven, FIndexPageSize, cursor.GetIndexPageSize());
    option(FBlobBlockSizeGiven, FBlobBlockSize, cursor.GetBlobBlockSize());
    option(FDescriptionGiven, FDescription, cursor.GetDescription());
    option(FUserMajorVersionGiven, FUserMajorVersion, cursor.GetUserMajorVersion());
    option(FUserMinorVersionGiven, FUserMinorVersion, cursor.GetUserMinorVersion());
    if (FStopWordsGiven || FSpaceCharsGiven || FIncludeCharsGiven) {
        FAlterChanged = true;
    }

    // Taken from the field numbers, not from their count: with fields 1, 2 and 5 the first added
    // column gets 6. DROP does not lower it, so dropping 5 and adding a column in the same
    // statement still gives 6.
    uint16_t highest = 0;
    for (int32_t i = 1; i <= cursor.GetFieldCount(); ++i) {
        FFieldDescs.push_back(cursor.FieldDescAt(i));
        highest = std::max(highest, FFieldDescs.back().FieldNumber);
    }
    // Searches the list as edited so far, so a later action finds a column by the name an earlier
    // action gave it, and no longer finds a dropped one.
    auto find = [this](const std::string& name) -> int {
        for (size_t i = 0; i < FFieldDescs.size(); ++i) {
            if (SameShortText(FFieldDescs[i].Name, name)) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    for (const auto& action : FCreateFields) {
        const TCreateField& f = *action;
        const int at = find(f.FColumnName);
        if (f.FAdd) {
            if (at >= 0) {
                if (f.FIfNotExists) {
                    continue;
                }
                Verifier().RaiseErrorAt(f.FColumn.get(),
                                        "Duplicate " + f.FColumnName + " column not allowed");
            }
            if (FFieldDescs.size() >= kMaxQueryFields) {
                RaiseError(TARN_FLDLIMIT, {.Database = Directory()->GetDatabaseName(),
                                           .Table = cursor.TableName()});
            }
            FAlterChanged = true;
            if (highest == 0xFFFF) {
                RaiseError(TARN_FLDLIMIT, {.Database = Directory()->GetDatabaseName(),
                                           .Table = cursor.TableName()});
            }
            TFieldDescriptor d = MakeFieldDesc(f, ++highest);
            const size_t count = FFieldDescs.size() + 1;
            // Positions count from 1. With three fields, 1 to 4 are inserted, where 4 means the
            // end; 0 (no position) and anything above 4 append.
            if (f.FPosition > 0 && f.FPosition <= count) {
                FFieldDescs.insert(FFieldDescs.begin() + (f.FPosition - 1), d);
            } else {
                FFieldDescs.push_back(d);
            }
        } else if (f.FRedefine) {
            if (at < 0) {
                if (f.FIfExists) {
                    continue;
                }
                Verifier().ExpectedKindError(f.FColumn.get(), kkColumnName);
            }
            // Copied before the erase, which destroys the element. The position then counts in the
            // shortened list: moving B in A, B, C, D to position 3 leaves A, C, D and gives A, C,
            // B, D.
            TFieldDescriptor d = FFieldDescs[static_cast<size_t>(at)];
            if (f.FPosition > 0) {
                FFieldDescs.erase(FFieldDescs.begin() + at);
                if (f.FPosition <= FFieldDescs.size() + 1) {
                    FFieldDescs.insert(FFieldDescs.begin() + (f.FPosition - 1), d);
                } else {
                    FFieldDescs.push_back(d);
                }
            }
            // Looked up again because the move may have changed its index, and before the rename
            // below, since the search goes by the old name. FieldNumber is left alone, so the
            // column keeps its identity.
            TFieldDescriptor& r = FFieldDescs[static_cast<size_t>(find(f.FColumnName))];
            if (f.FDataType != 0) {
                r.DataType = f.FDataType;
                r.SubType = f.FSubType;
                // A new type replaces size and decimals too: a string column redefined as INTEGER
                // must not keep its old length.
                r.DeclaredSize =
                    (f.FDataType == vtString || f.FDataType == vtBytes || f.FDataType == vtVarBytes)
                        ? f.FSize
                        : 0;
                r.Decimals = f.FDataType == vtBcd ? f.FScale : 0;
                FAlterChanged = true;
            }
            if (!f.FNewColumnName.empty()) {
                r.Name = f.FNewColumnName;
                FAlterChanged = true;
            }
            if (f.FDescriptionGiven) {
                r.Description = f.FDescription;
                FAlterChanged = true;
            }
            if (f.FCharCaseGiven) {
                r.CharCase = f.FCharCase;
                FAlterChanged = true;
            }
            if (f.FRequiredGiven) {
                r.Required = f.FRequired ? 1 : 0;
                FAlterChanged = true;
            }
            if (f.FDefaultGiven) {
                r.DefaultValue = f.FDefault;
                FAlterChanged = true;
            }
            if (f.FMinimumGiven) {
                r.MinValue = f.FMinimum;
                FAlterChanged = true;
            }
            if (f.FMaximumGiven) {
                r.MaxValue = f.FMaximum;
                FAlterChanged = true;
            }
            if (f.FCompressionGiven) {
                r.CompressionLevel = f.FCompression;
                FAlterChanged = true;
            }
            r.MemoryOnly[0] = 0;
        } else if (f.FDrop) {
            if (at < 0) {
                if (f.FIfExists) {
                    continue;
                }
                Verifier().ExpectedKindError(f.FColumn.get(), kkColumnName);
            }
            FAlterChanged = true;
            FFieldDescs.erase(FFieldDescs.begin() + at);
        }
    }

    const int32_t secondaries = cursor.GetIndexCount();
    // Tested before the copy, which fills slots 0 to secondaries and would otherwise run into
    // slots beyond the secondary indexes.
    if (secondaries > kMaxSecondaryIndexes) {
        RaiseError(TARN_INDEXLIMIT,
                   {.Database = Directory()->GetDatabaseName(), .Table = cursor.TableName()});
    }
    for (int32_t i = 0; i <= secondaries; ++i) {
        FIndexDescs[static_cast<size_t>(i)] = cursor.GetIndexDesc(i);
    }
    FIndexDescCount = static_cast<uint8_t>(secondaries);
    bool primaryDropped = false;
    for (const auto& key : FCreateIndexes) {
        FAlterChanged = true;
        if (key->FDrop) {
            FIndexDescs[0] = TIndexDescriptor::DefaultPrimary();
            primaryDropped = true;
            continue;
        }
        // ADD is accepted if the table has just the default primary index or if an earlier DROP in
        // this statement removed the real one. A definition without ADD replaces the primary index
        // unasked.
        if (key->FAdd && !primaryDropped && !cursor.HasDefaultPrimaryIndex()) {
            Verifier().RaiseError(key->FLine, key->FColumn,
                                  "Cannot REDEFINE an existing primary index using the ADD "
                                  "keyword");
        }
        // Runs after the column actions, so the key may name a column that this statement adds or
        // renames.
        FillIndexDesc(FIndexDescs[0], *key, FFieldDescs);
    }
    // The last slot of a cursor's index list holds the text index. The table's own stays in force
    // unless the statement defines a new one.
    FTextIndexDesc = cursor.GetIndexDesc(kIndexSlots - 1);
    if (FTextIndex != nullptr) {
        FAlterChanged = true;
        FillTextIndexDesc(FFieldDescs);
    }
}

}  // namespace tarn
