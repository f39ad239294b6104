/*
 * Implements a table dataset over one engine table: it opens the browsing cursor, translates field
 * and index definitions to and from engine descriptors, and runs maintenance, key searches,
 * ranges, master/detail links and transfers. Work on an open table goes through the shared
 * `FCursor`; otherwise a temporary cursor is made for one call. Layout changes collect the
 * definitions, build one table definition from them and hand it to an exclusive cursor, and they
 * need the dataset inactive. Index definitions are marked stale by whatever may change them and
 * read again at the next refresh. Searches and ranges first fill key buffers, then move the
 * cursor, then resynchronise the dataset with it.
 */
#include "engines/tarn/components/tarn_table.h"

#include <algorithm>

#include "engines/tarn/components/tarn_component_texts.h"
#include "engines/tarn/components/tarn_database.h"
#include "engines/tarn/components/tarn_params.h"
#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_table.h"
#include "engines/tarn/core/index_file.h"
#include "engines/tarn/core/support_paths.h"
#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/core/tarn_engine_error.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "platform/data/db_error.h"

namespace tarn {

using platform::TIndexOption;

namespace {

// These two numbers stand in for a column number when an index uses the RecordID or RecordHash
// name. IndexFieldNumber writes them and LoadIndexDefs turns them back into names, so both
// directions must agree.
constexpr uint16_t kRecordIDField = 65535;
constexpr uint16_t kRecordHashField = 65534;

// Clears a usage flag on every way out.
struct TFlagHold {
    TTarnDBDataSet& DataSet;
    int Flag;
    // The flag is raised before `Database()` is used in the methods below and dropped when the
    // scope ends, also when an exception leaves it. The destructor sets it to false and does not
    // restore an earlier value.
    TFlagHold(TTarnDBDataSet& dataSet, int flag) : DataSet(dataSet), Flag(flag) {
        DataSet.SetDBFlag(Flag, true);
    }
    ~TFlagHold() { DataSet.SetDBFlag(Flag, false); }
    // A copy would drop the flag at the end of its own life while the first holder is still
    // working.
    TFlagHold(const TFlagHold&) = delete;
    TFlagHold& operator=(const TFlagHold&) = delete;
};

// The cut comes after the conversion, so the limit is 255 bytes of ANSI text and not 255 wide
// characters.
std::string ShortText(const std::u16string& s) {
    return WideToAnsi(s).substr(0, 255);
}

// Converts one definition to the engine's form. Texts are cut to the descriptor's capacities
// without an error, so a longer name or limit value is stored shortened.
TFieldDescriptor BuildFieldDesc(const TTarnFieldDef& def) {
    TFieldDescriptor d;
    d.FieldNumber = uint16_t(def.FieldNo());
    d.Name = WideToAnsi(def.Name()).substr(0, TFieldDescriptor::kNameCapacity);
    d.Description = WideToAnsi(def.Description()).substr(0, TFieldDescriptor::kDescriptionCapacity);
    const TEngineFieldType t = FieldTypeToEngineType(def.DataType());
    d.DataType = t.Type;
    d.SubType = t.SubType;
    // `Size` means different things by type: a length for strings and bytes, the number of
    // decimals for ftBCD. A BCD field of Size 4 thus gets Decimals 4 and no declared size, while a
    // GUID takes 38 whatever its Size says. Other types keep the descriptor's defaults.
    switch (def.DataType()) {
        case platform::TFieldType::ftString:
        case platform::TFieldType::ftBytes:
        case platform::TFieldType::ftVarBytes:
        case platform::TFieldType::ftFixedChar:
        case platform::TFieldType::ftWideString:
            d.DeclaredSize = uint16_t(def.Size());
            break;
        case platform::TFieldType::ftGuid:
            d.DeclaredSize = 38;
            break;
        case platform::TFieldType::ftBCD:
            d.Decimals = uint8_t(def.Size());
            break;
        default:
            break;
    }
    d.Required = def.Required() ? 1 : 0;
    d.CharCase = uint8_t(def.CharCase());
    d.MinValue = WideToAnsi(def.MinValue()).substr(0, TFieldDescriptor::kValueTextCapacity);
    d.MaxValue = WideToAnsi(def.MaxValue()).substr(0, TFieldDescriptor::kValueTextCapacity);
    d.DefaultValue = WideToAnsi(def.DefaultValue()).substr(0, TFieldDescriptor::kValueTextCapacity);
    d.CompressionLevel = def.Compression();
    return d;
}

// The two reserved names are tested first, so they win over a field definition of the same name.
uint16_t IndexFieldNumber(TTarnFieldDefs& fields, std::u16string_view name) {
    if (platform::SameName(name, u"RecordID")) {
        return kRecordIDField;
    }
    if (platform::SameName(name, u"RecordHash")) {
        return kRecordHashField;
    }
    return uint16_t(fields.Find(name).FieldNo());
}

// Builds an index descriptor from name lists. Field names become numbers here, so the field
// definitions must already carry their final numbers; BuildTableDef numbers the fields before it
// comes to the indexes.
TIndexDescriptor BuildIndexDesc(TTarnFieldDefs& fields, const std::u16string& name,
                                const std::u16string& fieldList, platform::TIndexOptions options,
                                const std::u16string& descFields, TIndexCompression compression,
                                bool noKeyStatistics) {
    TIndexDescriptor d;
    d.Name = WideToAnsi(name).substr(0, 60);
    d.Descending = options.Contains(TIndexOption::ixDescending) ? 1 : 0;
    d.CaseInsensitive = options.Contains(TIndexOption::ixCaseInsensitive) ? 1 : 0;
    d.Unique = options.Contains(TIndexOption::ixUnique) ? 1 : 0;
    d.Compression = uint8_t(compression);
    for (std::u16string_view f : platform::SplitNameList(fieldList)) {
        // Names beyond kMaxIndexFields are dropped without an error.
        if (d.FieldCount >= kMaxIndexFields) {
            break;
        }
        d.FieldNumbers[d.FieldCount++] = IndexFieldNumber(fields, f);
    }
    // Descending fields are matched by number against the fields already taken. With A, B, C
    // numbered 1, 2, 3 and B listed as descending, FieldNumbers is 1, 2, 3 and FieldDescending is
    // 0, 1, 0. A descending name that is not part of the index changes nothing.
    for (std::u16string_view f : platform::SplitNameList(descFields)) {
        const uint16_t n = IndexFieldNumber(fields, f);
        for (int i = 0; i < d.FieldCount; ++i) {
            if (d.FieldNumbers[size_t(i)] == n) {
                d.FieldDescending[size_t(i)] = 1;
            }
        }
    }
    d.NoKeyStatistics = noKeyStatistics ? 1 : 0;
    return d;
}

TIndexDescriptor BuildIndexDesc(TTarnFieldDefs& fields, const TTarnIndexDef& def) {
    return BuildIndexDesc(fields, def.Name(), def.Fields(), def.Options(), def.DescFields(),
                          def.Compression(), def.NoKeyStatistics());
}

}  // namespace

TTarnTable::TTarnTable(platform::TComponent* owner)
    : TTarnDBDataSet(owner),
      FFieldDefs(std::make_unique<TTarnFieldDefs>(this)),
      FIndexDefs(std::make_unique<TTarnIndexDefs>(this)),
      FMasterLink(std::make_unique<platform::TMasterDataLink>(this)) {
    // A refresh reads the table only when the definitions are not up to date (they lose that
    // at every open, property change, create and alter); LoadIndexDefs itself always reads.
    FIndexDefs->OnRefresh = [this](TTarnIndexDefs& defs) {
        if (!defs.Updated()) {
            LoadIndexDefs();
        }
    };
    // The link reports master moves through these two handlers: a change narrows the table to the
    // new master values, a disable lifts the range again.
    FMasterLink->OnMasterChange = [this](platform::TMasterDataLink&) { MasterChanged(); };
    FMasterLink->OnMasterDisable = [this](platform::TMasterDataLink&) { MasterDisabled(); };
}

TTarnTable::~TTarnTable() {
    // Closing has to happen in this destructor, while the definitions, the master link and this
    // class's overrides still exist. Once the base destructor runs, virtual calls no longer reach
    // this class.
    CloseForDestroy();
}

std::u16string TTarnTable::EngineVersion() const {
    return ctext::kEngineVersion;
}

// Accepts a bare name or a full path. "C:\data\orders" sets the database name to "C:\data\" and
// the table name to "orders". While the component is loading, the text is stored as it is, without
// the split or the inactive check.
void TTarnTable::SetTableName(const std::u16string& value) {
    if (IsLoading()) {
        FTableName = value;
        return;
    }
    const std::string name = NormalizePathDelimiters(WideToAnsi(value.substr(0, 255)));
    std::u16string result = AnsiToWide(name);
    if (result == FTableName) {
        return;
    }
    CheckInactive();
    if (IsDirectoryPath(name)) {
        const size_t cut = result.find_last_of(u'\\');
        SetDatabaseName(result.substr(0, cut + 1));
        result = result.substr(cut + 1);
    }
    FTableName = std::move(result);
    // Both lists described the former table, so the next refresh has to read the new one.
    FFieldDefs->SetUpdated(false);
    FIndexDefs->SetUpdated(false);
}

// Setting the value it already has is accepted on an open table; only a real change needs the
// table closed. SetReadOnly follows the same rule.
void TTarnTable::SetExclusive(bool value) {
    if (value != FExclusive) {
        CheckInactive();
        FExclusive = value;
    }
}

void TTarnTable::SetReadOnly(bool value) {
    if (value != FReadOnly) {
        CheckInactive();
        FReadOnly = value;
    }
}

void TTarnTable::SetIndexName(const std::u16string& value) {
    SetIndex(value, false);
}

void TTarnTable::SetIndexFieldNames(const std::u16string& value) {
    // Index name and index field names share one text, with a flag telling which it is. An empty
    // field list clears the flag and so equals an empty index name.
    SetIndex(value, !value.empty());
}

// Switches the index, on an open table at once. The new text is stored only after the switch has
// succeeded, so a failing lookup or switch leaves both properties as they were.
void TTarnTable::SetIndex(const std::u16string& value, bool byFields) {
    if (Active()) {
        CheckBrowseMode();
    }
    if (value == FIndexText && byFields == FIndexByFields) {
        return;
    }
    if (Active()) {
        SwitchToIndex(ResolveIndex(value, byFields));
        // The link range is made of values for the fields of the current index, so it is set up
        // again after the switch and before the records are fetched anew.
        CheckMasterRange();
    }
    FIndexText = value;
    FIndexByFields = byFields;
    if (Active()) {
        Resync(platform::TResyncMode{});
    }
}

void TTarnTable::CheckTableName() const {
    if (FTableName.empty()) {
        platform::DatabaseError(ctext::SMissingTableName, this);
    }
}

// Gives the engine's index name. An empty text stays empty and costs no read of the definitions; a
// field list is looked up in them, and a plain name is returned unchanged.
std::u16string TTarnTable::ResolveIndex(const std::u16string& text, bool byFields) {
    if (text.empty()) {
        return {};
    }
    FIndexDefs->Update();
    return byFields ? FIndexDefs->FindIndexForFields(text).Name() : text;
}

TDataCursor* TTarnTable::CreateCursor(bool) {
    CheckTableName();
    // Marking the definitions stale here makes the index lookup below read them from the table
    // just opened.
    FIndexDefs->SetUpdated(false);
    auto cursor = std::make_unique<TDataCursor>(Database()->Handle(), WideToAnsi(FTableName));
    cursor->OpenCursor(FExclusive, FReadOnly);
    // The engine opens a read-only table file or database read-only whatever was asked.
    FReadOnly = FReadOnly || (cursor->Table() != nullptr && cursor->Table()->ReadOnly()) ||
                (cursor->Directory() != nullptr && cursor->Directory()->ReadOnly());
    // The index lookup can reach LoadIndexDefs, which uses `FCursor` when it is set. Without this
    // early assignment it would open a second cursor on the table, which does not fit an exclusive
    // open.
    FCursor = cursor.get();
    struct TForget {
        TDataCursor*& C;
        ~TForget() { C = nullptr; }
    } forget{FCursor};
    // If this or the next step throws, `forget` is destroyed before `cursor`, so `FCursor` is
    // cleared before the object it points to is freed.
    const std::u16string index = ResolveIndexName();
    if (!index.empty()) {
        cursor->SetIndexName(WideToAnsi(index));
    }
    return cursor.release();
}

void TTarnTable::CursorOpened() {
    ResolveIndexName();
    // A detail table is limited to the master's current values as part of opening.
    CheckMasterRange();
}

// `FReadOnly` also holds what CreateCursor found out at opening, so a table that the engine opened
// read-only refuses changes even if the property was never set.
bool TTarnTable::GetCanModify() const {
    return TTarnDBDataSet::GetCanModify() && !FReadOnly;
}

// Runs `work` on a cursor that lives for this call only. With `open` false the cursor gets its
// modes but stays unopened, which is how the delete, optimise, repair and upgrade calls take it.
// The result of `work` must not point into the cursor, which is gone on return.
template <class F>
auto TTarnTable::WithTempCursor(bool exclusive, bool open, F&& work) {
    TFlagHold hold(*this, 3);
    CheckTableName();
    TDataCursor cursor(Database()->Handle(), WideToAnsi(FTableName));
    if (open) {
        cursor.OpenCursor(exclusive, FReadOnly);
    } else {
        cursor.SetExclusive(exclusive);
        cursor.SetReadOnly(FReadOnly);
    }
    // Declared after the cursor, so it closes before the cursor is destroyed. It is built only
    // after OpenCursor has returned, so a failed open is not followed by a close. Errors of the
    // close are swallowed because an exception leaving a destructor ends the program.
    struct TClose {
        TDataCursor& C;
        bool Open;
        ~TClose() {
            if (Open) {
                try {
                    C.CloseCursor();
                } catch (...) {
                }
            }
        }
    } close{cursor, open};
    return work(cursor);
}

// Prefers the table's own cursor, so values come from the open table. Otherwise the temporary
// cursor is left unopened, unlike in WithOpenCursor. The flag is held here only on the first path,
// since WithTempCursor takes it itself.
template <class F>
auto TTarnTable::WithAnyCursor(F&& work) {
    if (FCursor != nullptr) {
        TFlagHold hold(*this, 3);
        return work(*FCursor);
    }
    return WithTempCursor(false, false, std::forward<F>(work));
}

// Replaces the whole list, so definitions edited by the caller are lost. An inactive table is
// opened shared for the time of the read.
void TTarnTable::LoadFieldDefs() {
    TFlagHold hold(*this, 4);
    CheckTableName();
    auto load = [this](TDataCursor& cursor) {
        FFieldDefs->BeginUpdate();
        FFieldDefs->Clear();
        const int32_t count = cursor.GetFieldCount();
        for (int32_t i = 1; i <= count; ++i) {
            // Byte 485 marks internal columns (hidden from the definitions).
            const TFieldDescriptor* d = cursor.GetFieldDesc(i);
            if (d != nullptr && d->MemoryOnly[5] == 0) {
                FFieldDefs->Add(FieldDescToDef(*d));
            }
        }
        FFieldDefs->EndUpdate();
        FFieldDefs->SetUpdated(true);
        return 0;
    };
    if (FCursor != nullptr) {
        load(*FCursor);
    } else {
        WithTempCursor(false, true, load);
    }
}

// Rebuilds the index definitions from the engine's descriptors, in slot order with the primary
// index first. Like LoadFieldDefs it reads the open cursor if there is one.
void TTarnTable::LoadIndexDefs() {
    TFlagHold hold(*this, 5);
    CheckTableName();
    auto load = [this](TDataCursor& cursor) {
        // Undoes IndexFieldNumber, so a list built here gives the same numbers when BuildTableDef
        // resolves it again for an alter.
        auto nameOf = [&cursor](uint16_t n) -> std::u16string {
            if (n == kRecordIDField) {
                return u"RecordID";
            }
            if (n == kRecordHashField) {
                return u"RecordHash";
            }
            return AnsiToWide(cursor.FieldDescByNumber(n).Name);
        };
        FIndexDefs->BeginUpdate();
        FIndexDefs->Clear();
        const int32_t count = cursor.GetIndexCount();
        // The count leaves out the primary index in slot 0, hence `<=`: with a count of 2, slots
        // 0, 1 and 2 are read.
        for (int32_t slot = 0; slot <= count; ++slot) {
            const TIndexDescriptor& d = cursor.GetIndexDesc(slot);
            std::u16string fields, desc;
            for (int i = 0; i < d.FieldCount; ++i) {
                const std::u16string name = nameOf(d.FieldNumbers[size_t(i)]);
                fields += (i > 0 ? u";" : u"") + name;
                if (d.FieldDescending[size_t(i)] != 0) {
                    // Only the descending fields are collected. For A;B;C with B and C flagged,
                    // `desc` becomes "B;C".
                    desc += (desc.empty() ? u"" : u";") + name;
                }
            }
            platform::TIndexOptions options;
            if (slot == 0) {
                options.Include(TIndexOption::ixPrimary);
            }
            // The primary index is reported as unique whatever its own flag says.
            if (d.Unique != 0 || slot == 0) {
                options.Include(TIndexOption::ixUnique);
            }
            if (d.Descending != 0) {
                options.Include(TIndexOption::ixDescending);
            }
            if (d.CaseInsensitive != 0) {
                options.Include(TIndexOption::ixCaseInsensitive);
            }
            TTarnIndexDef& def = FIndexDefs->AddIndexDef();
            def.SetName(AnsiToWide(d.Name));
            def.SetFields(fields);
            def.SetOptions(options);
            def.SetDescFields(desc);
            // Caps the stored byte before the cast, so a 7 becomes 3.
            def.SetCompression(TIndexCompression(std::min<uint8_t>(d.Compression, 3)));
            def.SetNoKeyStatistics(d.NoKeyStatistics != 0);
        }
        FIndexDefs->EndUpdate();
        return 0;
    };
    if (FCursor != nullptr) {
        load(*FCursor);
    } else {
        WithTempCursor(false, true, load);
    }
}

// Answers without opening the table: an active one exists by definition, an empty name never does,
// and otherwise the directory is asked. Having no database or no open directory gives false
// instead of an error.
bool TTarnTable::GetExists() {
    if (Active()) {
        return true;
    }
    if (FTableName.empty()) {
        return false;
    }
    TFlagHold hold(*this, 3);
    TDataDirectory* directory = Database() != nullptr ? Database()->Handle() : nullptr;
    return directory != nullptr && directory->TableExists(ShortText(FTableName), false, false);
}

// Collects the field and index definitions and the options into one definition for a create or an
// alter. It also writes the field numbers back into `FFieldDefs`, since the index descriptors look
// them up there by name.
TCreateTableDef TTarnTable::BuildTableDef(const TTarnTableOptions& options, bool alter) {
    TCreateTableDef def;
    // Field numbers: by position on a create; kept on an alter, new fields after the largest.
    int next = 0;
    if (alter) {
        // The largest number is found before any is given out. Fields numbered 1, 3, 0 and 0
        // become 1, 3, 4 and 5; the gap at 2 is not filled.
        for (int i = 0; i < FFieldDefs->Count(); ++i) {
            next = std::max(next, FFieldDefs->Items(i).FieldNo());
        }
    }
    for (int i = 0; i < FFieldDefs->Count(); ++i) {
        TTarnFieldDef& f = FFieldDefs->Items(i);
        if (!alter) {
            f.SetFieldNo(i + 1);
        } else if (f.FieldNo() == 0) {
            f.SetFieldNo(++next);
        }
        def.Fields.push_back(BuildFieldDesc(f));
    }
    // The primary definition goes first; a second one is refused.
    int primary = -1;
    for (int i = 0; i < FIndexDefs->Count(); ++i) {
        if (FIndexDefs->Items(i).Options().Contains(TIndexOption::ixPrimary)) {
            if (primary >= 0) {
                platform::DatabaseError(ctext::SOnePrimaryIndex, this);
            }
            primary = i;
        }
    }
    // Slot 0 is kept for the primary index and the others follow in list order. For X, P
    // (primary), Y the slots are P, X, Y and SecondaryCount is 2. Without a primary definition
    // slot 0 keeps its defaults and the others still start at 1.
    int slot = 1;
    for (int i = 0; i < FIndexDefs->Count(); ++i) {
        const TIndexDescriptor d = BuildIndexDesc(*FFieldDefs, FIndexDefs->Items(i));
        if (i == primary) {
            def.Indexes[0] = d;
        } else {
            def.Indexes[size_t(slot++)] = d;
        }
    }
    def.SecondaryCount = slot - 1;
    // The text index has a slot of its own, is not counted in SecondaryCount and is filled in on
    // every call, whatever the options hold.
    def.Indexes[kTextIndexSlot] = BuildIndexDesc(*FFieldDefs, u"Sys Text", options.TextIndexFields,
                                                 {}, {}, TIndexCompression::icFull, true);
    def.LocaleID = uint32_t(options.LocaleID);
    def.UserMajor = options.UserMajorVersion;
    def.UserMinor = options.UserMinorVersion;
    def.Encrypted = options.Encrypted;
    def.Password = ShortText(options.Password);
    def.Description = ShortText(options.Description);
    def.IndexPageSize = uint32_t(options.IndexPageSize);
    def.BlobBlockSize = uint32_t(options.BlobBlockSize);
    // -1 keeps the table's value in an alter; a new table has none to keep and starts at 0.
    def.LastAutoInc =
        !alter && options.LastAutoIncValue < 0 ? 0 : uint32_t(options.LastAutoIncValue);
    // An empty list is not the same as no list: it turns stop words on with none in it, while a
    // missing one leaves the definition's defaults.
    if (options.TextIndexStopWords) {
        def.UseStopWords = true;
        for (const std::u16string& w : *options.TextIndexStopWords) {
            def.StopWords.push_back(WideToAnsi(w));
        }
    }
    def.SpaceChars = StringToCharSet(WideToAnsi(options.TextIndexSpaceChars));
    def.IncludeChars = StringToCharSet(WideToAnsi(options.TextIndexIncludeChars));
    return def;
}

// Supplies definitions when the caller gave none. The first source with any entry wins and the
// sources are never mixed: own definitions, then the field objects, then the dataset's general
// field definitions.
void TTarnTable::FillFieldDefsFromFields() {
    if (FFieldDefs->Count() > 0) {
        return;
    }
    for (const platform::TField* field : Fields().List()) {
        // Fields of other kinds are not columns of the table and must not be created in it.
        if (field->FieldKind() == platform::TFieldKind::fkData) {
            FFieldDefs->Add({.FieldNo = field->FieldNo(),
                             .Name = field->FieldName(),
                             .DataType = field->DataType(),
                             .Size = field->Size(),
                             .Required = field->Required()});
        }
    }
    if (FFieldDefs->Count() > 0) {
        return;
    }
    for (int i = 0; i < FieldDefs().Count(); ++i) {
        const platform::TFieldDef& def = FieldDefs().Items(i);
        FFieldDefs->Add({.FieldNo = def.FieldNo(),
                         .Name = def.Name(),
                         .DataType = def.DataType(),
                         .Size = def.Size(),
                         .Required = def.Required()});
    }
}

void TTarnTable::CreateTable(const TTarnTableOptions& options) {
    CheckInactive();
    FillFieldDefsFromFields();
    TFlagHold hold(*this, 3);
    CheckTableName();
    // Built before the cursor exists, so a refused definition, such as two primary indexes, fails
    // before the engine is asked for anything.
    TCreateTableDef def = BuildTableDef(options, false);
    TDataCursor cursor(Database()->Handle(), WideToAnsi(FTableName));
    cursor.SetExclusive(true);
    // Done before the engine call so that it also holds when the call throws; the next refresh
    // then reads what is really stored.
    FIndexDefs->SetUpdated(false);
    cursor.CreateTable(std::move(def));
}

// The definitions describe the complete table wanted, not the differences: BuildTableDef passes on
// all fields and indexes. Existing fields must keep their numbers, and a field with number 0
// counts as new.
void TTarnTable::AlterTable(const TTarnTableOptions& options, bool noBackups) {
    CheckInactive();
    FillFieldDefsFromFields();
    TFlagHold hold(*this, 3);
    CheckTableName();
    TCreateTableDef def = BuildTableDef(options, true);
    TDataCursor cursor(Database()->Handle(), WideToAnsi(FTableName));
    cursor.SetExclusive(true);
    // The engine takes plain function pointers, so the lambdas capture nothing and get the table
    // back through `self`.
    cursor.SetProgressCallback(this, [](void* self, uint16_t percent) {
        auto& t = *static_cast<TTarnTable*>(self);
        if (t.OnAlterProgress) {
            t.OnAlterProgress(t, percent);
        }
    });
    cursor.SetDataLostCallback(this, [](void* self, int32_t cause, const std::string& context,
                                        bool& continueOn, bool& stopAsking) {
        auto& t = *static_cast<TTarnTable*>(self);
        // Without a handler, `continueOn` and `stopAsking` go back to the engine with the values
        // it passed in.
        if (t.OnDataLost) {
            t.OnDataLost(t, TDataLossCause(cause), AnsiToWide(context), continueOn, stopAsking);
        }
    });
    FIndexDefs->SetUpdated(false);
    // The last two arguments tell the engine whether anyone listens to progress and to data loss.
    cursor.AlterTable(std::move(def), noBackups, bool(OnAlterProgress), bool(OnDataLost));
}

void TTarnTable::DeleteTable() {
    CheckInactive();
    FIndexDefs->SetUpdated(false);
    // The cursor is exclusive and not opened beforehand, so the engine call itself decides how to
    // reach the files.
    WithTempCursor(true, false, [](TDataCursor& c) {
        c.DeleteTable();
        return 0;
    });
}

void TTarnTable::OptimizeTable(const std::u16string& indexName, bool noBackups) {
    CheckInactive();
    WithTempCursor(true, false, [&](TDataCursor& c) {
        c.SetProgressCallback(this, [](void* self, uint16_t percent) {
            auto& t = *static_cast<TTarnTable*>(self);
            if (t.OnOptimizeProgress) {
                t.OnOptimizeProgress(t, percent);
            }
        });
        return c.OptimizeTable(ShortText(indexName), noBackups, bool(OnOptimizeProgress));
    });
}

namespace {

// The events are template arguments because a lambda without captures can still name them, and
// only such a lambda converts to the function pointer the cursor expects. Repair and upgrade can
// so share one pair of callbacks.
template <auto Progress, auto Log>
void SetMaintenanceCallbacks(TDataCursor& c, TTarnTable* table) {
    c.SetStepProgressCallback(table, [](void* self, const std::string& step, uint16_t percent) {
        auto& t = *static_cast<TTarnTable*>(self);
        if (t.*Progress) {
            (t.*Progress)(t, AnsiToWide(step), percent);
        }
    });
    c.SetLogCallback(table, [](void* self, const std::string& message) {
        auto& t = *static_cast<TTarnTable*>(self);
        if (t.*Log) {
            (t.*Log)(t, AnsiToWide(message));
        }
    });
}

}  // namespace

bool TTarnTable::RepairTable(bool rebuildIndexes) {
    CheckInactive();
    return WithTempCursor(true, false, [&](TDataCursor& c) {
        SetMaintenanceCallbacks<&TTarnTable::OnRepairProgress, &TTarnTable::OnRepairLog>(c, this);
        return c.RepairTable(false, false, bool(OnRepairProgress), bool(OnRepairLog),
                             rebuildIndexes);
    });
}

void TTarnTable::UpgradeTable() {
    CheckInactive();
    // The upgrade may rewrite the stored index information, so the definitions count as stale from
    // here on, even if it fails.
    FIndexDefs->SetUpdated(false);
    WithTempCursor(true, false, [&](TDataCursor& c) {
        SetMaintenanceCallbacks<&TTarnTable::OnUpgradeProgress, &TTarnTable::OnUpgradeLog>(c, this);
        c.UpgradeTable(bool(OnUpgradeProgress), bool(OnUpgradeLog));
        return 0;
    });
}

int32_t TTarnTable::GetLastAutoIncValue() {
    return WithAnyCursor([](TDataCursor& c) { return int32_t(c.GetLastAutoIncValue()); });
}

uint16_t TTarnTable::GetUserMajorVersion() {
    return WithAnyCursor([](TDataCursor& c) { return c.GetUserMajorVersion(); });
}

uint16_t TTarnTable::GetUserMinorVersion() {
    return WithAnyCursor([](TDataCursor& c) { return c.GetUserMinorVersion(); });
}

// Fills the lookup buffer and searches with it, so earlier lookup values are replaced. GotoKey
// alone repeats a search with whatever the buffer then holds.
bool TTarnTable::FindKey(const std::vector<platform::Variant>& values) {
    CheckBrowseMode();
    SetKeyFields(kiLookup, values);
    return GotoKey();
}

void TTarnTable::FindNearest(const std::vector<platform::Variant>& values) {
    CheckBrowseMode();
    SetKeyFields(kiLookup, values);
    GotoNearest();
}

// Exact search with the lookup buffer. The buffer holds a record image, from which a key for the
// current index is built; its FieldCount tells the search how many key fields take part.
bool TTarnTable::GotoKey() {
    CheckBrowseMode();
    DoBeforeScroll();
    CursorPosChanged();
    if (FCursor == nullptr) {
        return false;
    }
    const TKeyBuffer& buffer = GetKeyBuffer(kiLookup);
    std::vector<uint8_t> key(size_t(FCursor->GetKeySize()) + 1, 0);
    FCursor->BuildKeyFromRecord(reinterpret_cast<const uint8_t*>(buffer.Record.data()), key.data());
    // A miss returns before the resync, so the after-scroll event does not fire although the
    // before-scroll event has.
    if (!FCursor->Find(true, key.data(), buffer.FieldCount, false, 0, nullptr)) {
        return false;
    }
    // Finding the key is not the end of it: with rmExact the resync can itself fail on the record.
    // This one error code is reported as a miss, and others pass on to the caller.
    try {
        Resync(platform::TResyncMode{platform::TResyncModeItem::rmExact,
                                     platform::TResyncModeItem::rmCenter});
    } catch (const ETarnEngineError& e) {
        if (e.ErrorCode() != 8709) {
            throw;
        }
        return false;
    }
    DoAfterScroll();
    return true;
}

// Works like GotoKey but asks for no exact match: the position the partial search leaves is taken
// as it is, so the resync goes without rmExact and there is no result to check.
void TTarnTable::GotoNearest() {
    CheckBrowseMode();
    DoBeforeScroll();
    CursorPosChanged();
    if (FCursor == nullptr) {
        return;
    }
    const TKeyBuffer& buffer = GetKeyBuffer(kiLookup);
    FCursor->FindPartialKey(reinterpret_cast<const uint8_t*>(buffer.Record.data()),
                            buffer.FieldCount);
    Resync(platform::TResyncMode{platform::TResyncModeItem::rmCenter});
    DoAfterScroll();
}

int32_t TTarnTable::KeyFieldCount() {
    // While a key is being edited the count belongs to the buffer under edit, which may be a range
    // bound; otherwise it is the lookup buffer's.
    return GetKeyBuffer(State() == platform::TDataSetState::dsSetKey ? KeyIndex() : kiLookup)
        .FieldCount;
}

void TTarnTable::SetKeyFieldCount(int32_t value) {
    if (State() != platform::TDataSetState::dsSetKey) {
        platform::DatabaseError(ctext::SNotEditing, this);
    }
    // The searches pass this number on. Setting 1 with a three-field index makes GotoKey search by
    // the first field alone.
    GetKeyBuffer(KeyIndex()).FieldCount = value;
}

void TTarnTable::ApplyRange() {
    CheckBrowseMode();
    // The table moves to the first record only when ApplyKeyRange reports true; otherwise the
    // position stays.
    if (ApplyKeyRange()) {
        First();
    }
}

void TTarnTable::CancelRange() {
    CheckBrowseMode();
    // Brings the cursor to the dataset's current record before the limits go, so that the resync
    // starts from that record and not from wherever buffering left the cursor.
    UpdateCursorPos();
    if (ResetKeyRange()) {
        Resync(platform::TResyncMode{});
    }
}

// Both bounds must be filled before the range is applied, since ApplyRange works with whatever the
// two buffers hold.
void TTarnTable::SetRange(const std::vector<platform::Variant>& startValues,
                          const std::vector<platform::Variant>& endValues) {
    CheckBrowseMode();
    SetKeyFields(kiRangeStart, startValues);
    SetKeyFields(kiRangeEnd, endValues);
    ApplyRange();
}

// --- Master / detail ----------------------------------------------------------------------------

void TTarnTable::SetMasterSource(platform::TDataSource* source) {
    // A table that followed itself through a chain of links would trigger its own master changes
    // without end. A null source skips the test, so unlinking is not refused here.
    if (source != nullptr && IsLinkedTo(source)) {
        platform::DatabaseError(ctext::SCircularDataLinks, this);
    }
    FMasterLink->SetDataSource(source);
}

// Runs when the master moves: the new values become the range and the detail goes to its first
// record.
void TTarnTable::MasterChanged() {
    CheckBrowseMode();
    SetLinkRanges(FMasterLink->Fields());
    ApplyRange();
}

void TTarnTable::MasterDisabled() {
    CancelRange();
}

// Sets the link range without moving to the first record, unlike MasterChanged. Its callers are in
// the middle of opening or of an index switch and settle the position themselves.
void TTarnTable::CheckMasterRange() {
    if (FMasterLink->Active() && !FMasterLink->Fields().empty()) {
        SetLinkRanges(FMasterLink->Fields());
        ApplyKeyRange();
    }
}

// Gives a new detail record the master's values, paired by position with the index fields. With
// master field CustNo at 1042 and an index on CustNo;OrderNo, CustNo becomes 1042 and OrderNo is
// left alone. The record then fits the link range.
void TTarnTable::InitNewRecordValues() {
    if (FMasterLink->Active()) {
        const std::vector<platform::TField*>& fields = FMasterLink->Fields();
        for (size_t i = 0; i < fields.size(); ++i) {
            SetIndexField(int(i), *fields[i]);
        }
    }
}

// Both lists are emptied first, so an unlinked table returns two empty ones. The lists pair by
// position and may differ in length, because `detailFields` takes all fields of the index. If no
// index is found, only `masterFields` is filled.
void TTarnTable::GetDetailLinkFields(std::vector<platform::TField*>& masterFields,
                                     std::vector<platform::TField*>& detailFields) {
    masterFields.clear();
    detailFields.clear();
    platform::TDataSource* source = MasterSource();
    if (source == nullptr || source->DataSet() == nullptr || MasterFields().empty()) {
        return;
    }
    masterFields = source->DataSet()->GetFieldList(MasterFields());
    FIndexDefs->Update();
    const TTarnIndexDef* index = nullptr;
    if (!FIndexByFields && !FIndexText.empty()) {
        index = &FIndexDefs->Find(FIndexText);
    } else if (FIndexByFields) {
        index = FIndexDefs->GetIndexForFields(FIndexText, false);
    } else {
        // With no index chosen the table runs in primary order, so the primary index supplies the
        // detail fields.
        for (int i = 0; i < FIndexDefs->Count() && index == nullptr; ++i) {
            if (FIndexDefs->Items(i).Options().Contains(TIndexOption::ixPrimary)) {
                index = &FIndexDefs->Items(i);
            }
        }
    }
    if (index != nullptr) {
        detailFields = GetFieldList(index->Fields());
    }
}

// Takes the master link off along with the filter. Names and source must be copied before the link
// is cleared, because their getters read from it.
void TTarnTable::SaveFilterState() {
    TTarnDBDataSet::SaveFilterState();
    FSavedMasterFields = MasterFields();
    FSavedMasterSource = MasterSource();
    FMasterLink->SetFieldNames({});
    FMasterLink->SetDataSource(nullptr);
}

void TTarnTable::RestoreFilterState() {
    TTarnDBDataSet::RestoreFilterState();
    // The names go back before the source, so the link already knows its fields when the source is
    // attached.
    FMasterLink->SetFieldNames(FSavedMasterFields);
    FMasterLink->SetDataSource(FSavedMasterSource);
    FSavedMasterSource = nullptr;
    FSavedMasterFields.clear();
}

// --- Transfers ----------------------------------------------------------------------------------

template <class F>
auto TTarnTable::WithOpenCursor(F&& work) {
    // Import, export and the stream calls need an open cursor. They use the table's own while it
    // is active, and otherwise one opened shared for the call and closed afterwards.
    if (FCursor != nullptr) {
        TFlagHold hold(*this, 3);
        return work(*FCursor);
    }
    return WithTempCursor(false, true, std::forward<F>(work));
}

void TTarnTable::ImportTable(const std::u16string& fileName, char16_t delimiter, bool withHeaders,
                             const std::vector<std::u16string>* fieldNames,
                             const std::u16string& dateFormat, const std::u16string& timeFormat,
                             char16_t decimalSeparator) {
    WithOpenCursor([&](TDataCursor& c) {
        CursorImportTable(c, fileName, delimiter, withHeaders, fieldNames, dateFormat, timeFormat,
                          decimalSeparator);
        return 0;
    });
}

void TTarnTable::ExportTable(const std::u16string& fileName, char16_t delimiter, bool withHeaders,
                             const std::vector<std::u16string>* fieldNames,
                             const std::u16string& dateFormat, const std::u16string& timeFormat,
                             char16_t decimalSeparator) {
    WithOpenCursor([&](TDataCursor& c) {
        CursorExportTable(c, fileName, delimiter, withHeaders, fieldNames, dateFormat, timeFormat,
                          decimalSeparator);
        return 0;
    });
}

std::vector<uint8_t> TTarnTable::SaveToStream() {
    // The bytes are returned by value, so they outlive a temporary cursor.
    return WithOpenCursor([this](TDataCursor& c) { return CursorSaveToStream(c); });
}

void TTarnTable::LoadFromStream(const std::vector<uint8_t>& data) {
    WithOpenCursor([&](TDataCursor& c) {
        CursorLoadFromStream(c, data);
        return 0;
    });
}

}  // namespace tarn
