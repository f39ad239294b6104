// The clause parsers of the definition statements (CREATE TABLE, ALTER TABLE, CREATE INDEX), of
// the whole-table statements (EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, DROP and
// RENAME TABLE, DROP INDEX) and of the transaction statements.
//
// Definitions are checked only for their form here: duplicate columns, unknown key columns and
// sizes out of range are found by preparation, which knows the table.

#include <algorithm>

#include "engines/tarn/sql/data_query.h"
#include "engines/tarn/sql/data_query_support.h"
#include "engines/tarn/sql/expression_evaluator.h"
#include "engines/tarn/sql/expression_parser.h"
#include "engines/tarn/sql/expression_verifier.h"
#include "engines/tarn/sql/query_statement.h"

namespace tarn {

// Both IF parsers share one pattern: once IF has been taken, the words after it are mandatory, so
// a half-written condition is an error and not an unconditional statement. The flag set here is
// read at execution by SkippedByIfExists and ExecuteDropIndex, not while parsing.
void TDataQuery::ParseIfExists() {
    if (AcceptKeyword("IF")) {
        RequireKeyword("EXISTS", "EXISTS");
        FIfExists = true;
    }
}

// Counterpart of ParseIfExists for the statements that create something. NOT is demanded first, so
// IF EXISTS on CREATE TABLE fails at the word EXISTS. ExecuteCreateTable and ExecuteCreateIndex
// turn the flag into a silent return.
void TDataQuery::ParseIfNotExists() {
    if (AcceptKeyword("IF")) {
        RequireKeyword("NOT", "NOT");
        RequireKeyword("EXISTS", "EXISTS");
        FIfNotExists = true;
    }
}

// --- Column definitions --------------------------------------------------------------------------

void TDataQuery::ParseColumnDefinition(TCreateField& field, bool typeRequired, bool newName) {
    // Reads a column name and its data type into one expression token: ParsePrimary yields the
    // column reference and ParseDataType then writes the type into that same token. With newName
    // the result goes to the FNewColumn members, which lets ParseAlterTable call this twice on one
    // field for REDEFINE old new.
    TExpressionParser& p = Parser();
    // The start position is taken before anything is consumed, so that ItemText can later return
    // the whole definition as written, with name and type.
    const size_t start = p.GetTokenPos();
    TExpTokenTree column(p.ParsePrimary(0));
    Verifier().CheckColumn(column.get());
    if (newName) {
        field.FNewColumnName = ShortString(column->ColumnName);
    } else {
        field.FColumnName = ShortString(column->ColumnName);
    }
    // The last argument makes the type optional. DROP and REDEFINE may give a bare name, and then
    // the field's type, size and scale keep what they had.
    if (p.ParseDataType(column.get(), 0, !typeRequired)) {
        Verifier().SetCastSize(column.get());
        field.FDataType = column->DataType;
        field.FSubType = column->SubType;
        // Size and scale are cleared before the type decides which one applies. In a REDEFINE with
        // two definitions the second type would otherwise keep the length or scale of the first.
        field.FSize = 0;
        field.FScale = 0;
        if (column->DataType == vtString) {
            // A string token's DataSize counts one more than the column length, so DataSize 21
            // gives FSize 20. The lower bound matters for DataSize 0: -1 cast to uint16_t would
            // become 65535.
            field.FSize = static_cast<uint16_t>(std::max(column->DataSize - 1, 0));
        } else if (column->DataType == vtBytes || column->DataType == vtVarBytes) {
            // Byte types carry no extra position, so a DataSize of 20 stays 20 here.
            field.FSize = static_cast<uint16_t>(std::max(column->DataSize, 0));
        } else if (column->DataType == vtBcd) {
            field.FScale = column->Scale;
        }
    }
    if (newName) {
        field.FNewColumn = std::move(column);
        // The new definition is appended to the old one, so "a" followed by "b INTEGER" gives "a b
        // INTEGER". The old name must therefore have been parsed first.
        field.FDefinitionText = ShortString(field.FDefinitionText + " " + ItemText(p, start));
    } else {
        field.FColumn = std::move(column);
        field.FDefinitionText = ItemText(p, start);
    }
}

// Returns the value as text, without converting it or comparing it with the column's type. The
// kind, 0 to 2, only selects the wording of the error and must stay within kExpected.
std::string TDataQuery::ParseDefaultValue(int kind) {
    TExpressionParser& p = Parser();
    static const char* const kExpected[] = {"default expression", "minimum expression",
                                            "maximum expression"};
    std::string sign;
    // The sign is a token of its own and has to be put back in front of the value: - followed by 5
    // is returned as "-5".
    if (p.TokenIs('+') || p.TokenIs('-')) {
        sign = p.GetTokenText();
        p.NextToken();
    }
    std::string text;
    if (p.TokenIs(tokString)) {
        // A string contributes its token value, whereas numbers and the listed keywords contribute
        // their token text. CURRENT_DATE thus stays a word here and is not evaluated at parse
        // time.
        text = p.GetTokenValue();
    } else if (p.TokenIs(tokInteger) || p.TokenIs(tokReal) ||
               IsOneOf({"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_GUID", "TRUE",
                        "FALSE"})) {
        text = p.GetTokenText();
    } else {
        p.ExpectedNameError(kExpected[kind], false);
    }
    p.NextToken();
    return ShortString(sign + text);
}

// Each clause is optional but is tried once, in this fixed order, so NOT NULL must come before
// DEFAULT and DEFAULT before MIN. A clause out of order is left unread for the caller, which will
// not expect it. The Given flags separate a clause that was written from a member that merely
// holds its initial value.
void TDataQuery::ParseColumnConstraints(TCreateField& field) {
    TExpressionParser& p = Parser();
    if (AcceptKeyword("DESCRIPTION")) {
        if (p.TokenIs(tokEnd)) {
            p.ExpectedNameError("description", false);
        }
        field.FDescription = ShortString(p.GetTokenValue());
        field.FDescriptionGiven = true;
        p.NextToken();
    }
    if (AcceptKeyword("NOT")) {
        RequireKeyword("NULL", "NULL");
        field.FRequired = true;
        // FRequiredGiven is needed because NULLABLE stores false in FRequired. Without the flag,
        // an explicit NULLABLE could not be told from a column with no such clause.
        field.FRequiredGiven = true;
    } else if (AcceptKeyword("NULLABLE")) {
        field.FRequired = false;
        field.FRequiredGiven = true;
    }
    // A key written on the column becomes an ordinary one-column TCreateIndex in FCreateIndexes,
    // the same list that table-level keys go to, so later steps need no special case for it.
    if (IsKeyword("PRIMARY") || IsKeyword("UNIQUE")) {
        const bool unique = IsKeyword("UNIQUE");
        auto index = std::make_unique<TCreateIndex>(this);
        // The position is taken while PRIMARY or UNIQUE is still the current token, so it marks
        // the clause and not what follows it.
        index->FLine = p.GetTokenLine();
        index->FColumn = p.GetTokenColumn();
        p.NextToken();
        if (!unique) {
            RequireKeyword("KEY", "KEY");
        } else {
            index->FUnique = true;
            // A unique column index takes the column's name: Code VARCHAR(10) UNIQUE gives an
            // index named Code. A primary key gets no name here.
            index->FIndexName = field.FColumnName;
        }
        auto key = std::make_unique<TCreateIndexField>(this);
        key->FColumnName = field.FColumnName;
        key->FItemText = field.FColumn != nullptr ? field.FColumn->Text : field.FColumnName;
        // The field keeps its own column token, so the index field needs a second one. Both are
        // owned through smart pointers, and sharing one token would free it twice.
        if (field.FColumn != nullptr) {
            TExpToken* copy = new TExpToken;
            copy->Assign(*field.FColumn);
            // The child links are cut so that the copy is a single node. Left in place, they could
            // tie the key's tree to nodes that belong to the field's tree.
            copy->Left = copy->Right = nullptr;
            copy->Arguments.clear();
            copy->Line = field.FColumn->Line;
            copy->Column = field.FColumn->Column;
            key->FColumn.reset(copy);
        }
        index->FFields.push_back(std::move(key));
        FCreateIndexes.push_back(std::move(index));
    }
    if (AcceptKeyword("DEFAULT")) {
        field.FDefault = ParseDefaultValue(0);
        field.FDefaultGiven = true;
    }
    if (AcceptKeyword("MIN") || AcceptKeyword("MINIMUM")) {
        field.FMinimum = ParseDefaultValue(1);
        field.FMinimumGiven = true;
    }
    if (AcceptKeyword("MAX") || AcceptKeyword("MAXIMUM")) {
        field.FMaximum = ParseDefaultValue(2);
        field.FMaximumGiven = true;
    }
    if (AcceptKeyword("CHARCASE")) {
        if (AcceptKeyword("UPPER")) {
            field.FCharCase = 2;
        } else if (AcceptKeyword("LOWER")) {
            field.FCharCase = 1;
        } else if (AcceptKeyword("NOCHANGE")) {
            field.FCharCase = 0;
        } else {
            p.ExpectedNameError("UPPER, LOWER, or NOCHANGE", false);
        }
        field.FCharCaseGiven = true;
    }
    if (AcceptKeyword("COMPRESS")) {
        // Values above 255 are capped before the cast, so 300 is stored as 255. The cast alone
        // would wrap it to 44.
        field.FCompression = static_cast<uint8_t>(std::min(RequireInteger(), 255));
        field.FCompressionGiven = true;
    }
}

// --- Indexes -------------------------------------------------------------------------------------

void TDataQuery::ParseIndexFlags(TCreateIndex& index) {
    // Takes the flags in either order and tolerates repeats, stopping at the first other word
    // without consuming it. Flags are only switched on, so values that ParseCreateIndex set
    // beforehand survive.
    for (;;) {
        if (AcceptKeyword("UNIQUE")) {
            index.FUnique = true;
        } else if (AcceptKeyword("NOCASE")) {
            index.FNoCase = true;
        } else {
            break;
        }
    }
}

// Reads one indexed column with its optional direction. The caller adds the field to its list
// first and passes it by reference, so on an error the partly filled field is still owned by the
// index.
void TDataQuery::ParseIndexColumn(TCreateIndexField& field) {
    TExpressionParser& p = Parser();
    const size_t start = p.GetTokenPos();
    field.FColumn.reset(p.ParsePrimary(0));
    Verifier().CheckColumn(field.FColumn.get());
    field.FColumnName = ShortString(field.FColumn->ColumnName);
    if (AcceptKeyword("DESC") || AcceptKeyword("DESCENDING")) {
        // Only a descending direction is recorded. ASC and ASCENDING are consumed and change
        // nothing, the same as leaving the direction out.
        field.FDescending = true;
    } else if (!AcceptKeyword("ASC")) {
        AcceptKeyword("ASCENDING");
    }
    // The text is taken after the direction word has been consumed, so DESC becomes part of it.
    field.FItemText = ItemText(p, start);
}

// The parentheses are mandatory and the list cannot be empty, because the do loop reads a column
// before it looks for a comma. ParseTextIndex has a loop of its own for this reason: it allows ().
void TDataQuery::ParseIndexColumns(TCreateIndex& index) {
    TExpressionParser& p = Parser();
    p.Consume('(');
    do {
        index.FFields.push_back(std::make_unique<TCreateIndexField>(this));
        ParseIndexColumn(*index.FFields.back());
    } while (p.Accept(','));
    p.Consume(')');
}

// COMPRESS must be followed by one of the four words; alone it is an error. The stored numbers do
// not follow the order in which the words are tested, so reordering the branches must not renumber
// them.
void TDataQuery::ParseIndexCompression(TCreateIndex& index) {
    if (!AcceptKeyword("COMPRESS")) {
        return;
    }
    if (AcceptKeyword("FULL")) {
        index.FCompression = 3;
    } else if (AcceptKeyword("DUPBYTE")) {
        index.FCompression = 1;
    } else if (AcceptKeyword("TRAILBYTE")) {
        index.FCompression = 2;
    } else if (AcceptKeyword("NONE")) {
        index.FCompression = 0;
    } else {
        Parser().ExpectedNameError("FULL, DUPBYTE, TRAILBYTE, or NONE", false);
    }
}

void TDataQuery::ParseNoKeyStats(TCreateIndex& index) {
    if (AcceptKeyword("NOKEYSTATS")) {
        index.FNoKeyStats = true;
    }
}

// Reads a table-level primary key for both CREATE TABLE and ALTER TABLE. The caller has already
// added the index to FCreateIndexes and, for ALTER TABLE, set FAdd or FRedefine. The line and
// column are taken first, so they point at the start of the whole constraint.
void TDataQuery::ParseKeyConstraint(TCreateIndex& index) {
    TExpressionParser& p = Parser();
    index.FLine = p.GetTokenLine();
    index.FColumn = p.GetTokenColumn();
    if (AcceptKeyword("CONSTRAINT")) {
        if (p.TokenIs(tokEnd)) {
            p.ExpectedNameError("constraint name", false);
        }
        // The constraint name is stepped over and not stored. The end-of-text test makes sure
        // there is a token to step over.
        p.NextToken();
    }
    ParseIndexFlags(index);
    RequireKeyword("PRIMARY", "PRIMARY");
    RequireKeyword("KEY", "KEY");
    ParseIndexColumns(index);
    ParseIndexCompression(index);
    ParseNoKeyStats(index);
}

// --- Table options -------------------------------------------------------------------------------

std::string TDataQuery::ParseConstantText() {
    // Reads a constant expression, not just a literal, and evaluates it while parsing. The
    // evaluator gets null for its context arguments, so the expression must have passed Verify and
    // cannot depend on a row. NULL yields an empty string, which callers cannot tell from ''.
    TExpressionParser& p = Parser();
    TExpTokenTree tree(p.ParseAdditive(0));
    Verifier().Verify(tree.get(), false, true);
    EvaluateExpression(tree.get(), nullptr, nullptr, nullptr, 0);
    if (tree->IsNull) {
        return {};
    }
    if (tree->DataType == vtString || tree->DataType == vtBlob) {
        return ShortString(tree->AsText());
    }
    TExpToken text;
    // Values of other types are converted through a temporary string token. Its type, size and
    // buffer must be set before AssignConvertedValue, which writes into it.
    text.DataType = vtString;
    text.DataSize = 256;
    text.SetBufferSize(256);
    AssignConvertedValue(&text, tree.get());
    return text.IsNull ? std::string() : ShortString(text.AsText());
}

// Takes a string constant and keeps its first byte, so ';x' gives ';' and an empty string gives
// the zero character. ParseDelimiter and ParseFormats use it for the import and export separators.
char TDataQuery::ParseConstantChar() {
    TExpressionParser& p = Parser();
    TExpTokenTree tree(p.ParsePrimary(0));
    Verifier().CheckType(tree.get(), TypeBit(vtString), false, SubTypeBit(stNone));
    Verifier().CheckConstant(tree.get());
    std::string_view text = tree->AsText();
    return text.empty() ? '\0' : text[0];
}

void TDataQuery::ParseTextIndex() {
    TExpressionParser& p = Parser();
    // Without TEXT the method returns at once, so the stop word and character set clauses below
    // are read only after a text index clause.
    if (!AcceptKeyword("TEXT")) {
        return;
    }
    RequireKeyword("INDEX", "INDEX");
    FTextIndex = std::make_unique<TCreateIndex>(this);
    FTextIndex->FLine = p.GetTokenLine();
    FTextIndex->FColumn = p.GetTokenColumn();
    p.Consume('(');
    // An empty list is accepted: TEXT INDEX () leaves FTextIndex set but without fields, which
    // differs from a null FTextIndex, where the clause was not written.
    if (!p.TokenIs(')')) {
        do {
            FTextIndex->FFields.push_back(std::make_unique<TCreateIndexField>(this));
            ParseIndexColumn(*FTextIndex->FFields.back());
        } while (p.Accept(','));
    }
    p.Consume(')');
    if (AcceptKeyword("STOP")) {
        RequireKeyword("WORDS", "WORDS");
        std::string words = ParseConstantText();
        // A written list replaces the previous one instead of adding to it, and an empty text
        // leaves no stop words at all while still counting as given.
        FStopWords.clear();
        size_t i = 0;
        while (i < words.size()) {
            size_t end = words.find(' ', i);
            if (end == std::string::npos) {
                end = words.size();
            }
            // Splitting is on blanks alone, and this test drops the empty pieces between them. For
            // "a  the", with two blanks, i = 0 finds end 1 and stores "a", i = 2 finds end 2 and
            // stores nothing, and i = 3 runs to the end, 6, and stores "the".
            if (end > i) {
                FStopWords.push_back(words.substr(i, end - i));
            }
            i = end + 1;
        }
        FStopWordsGiven = true;
    }
    ParseCharSet("SPACE", FSpaceChars, FSpaceCharsGiven);
    ParseCharSet("INCLUDE", FIncludeChars, FIncludeCharsGiven);
}

// The set is cleared first, so the text lists the complete set and not additions to it. Repeated
// characters have no effect, and an empty text gives an empty set that still counts as given.
void TDataQuery::ParseCharSet(std::string_view keyword, TCharSet& set, bool& given) {
    if (AcceptKeyword(keyword)) {
        RequireKeyword("CHARS", "CHARS");
        set.reset();
        // The bytes are read as unsigned because they serve as positions in the set. With a signed
        // char, byte 0xE9 would become -23 instead of 233.
        for (unsigned char c : ParseConstantText()) {
            set.set(c);
        }
        given = true;
    }
}

void TDataQuery::ParseDescription() {
    TExpressionParser& p = Parser();
    if (AcceptKeyword("DESCRIPTION")) {
        if (p.TokenIs(tokEnd)) {
            p.ExpectedNameError("description", false);
        }
        FDescription = ShortString(p.GetTokenValue());
        FDescriptionGiven = true;
        p.NextToken();
    }
}

void TDataQuery::ParseIndexPageSize() {
    if (AcceptKeyword("INDEX")) {
        RequireKeyword("PAGE", "PAGE");
        RequireKeyword("SIZE", "SIZE");
        FIndexPageSize = static_cast<uint32_t>(RequireInteger());
        FIndexPageSizeGiven = true;
    }
}

void TDataQuery::ParseBlobBlockSize() {
    if (AcceptKeyword("BLOB")) {
        RequireKeyword("BLOCK", "BLOCK");
        RequireKeyword("SIZE", "SIZE");
        FBlobBlockSize = static_cast<uint32_t>(RequireInteger());
        FBlobBlockSizeGiven = true;
    }
}

// Reads one USER clause, either MAJOR or MINOR, which is why ParseTableOptions calls it twice.
// Numbers above 65535 are capped so that the cast to 16 bits does not wrap them.
void TDataQuery::ParseUserVersion() {
    if (!AcceptKeyword("USER")) {
        return;
    }
    if (AcceptKeyword("MAJOR")) {
        RequireKeyword("VERSION", "VERSION");
        FUserMajorVersion = static_cast<uint16_t>(std::min(RequireInteger(), 65535));
        FUserMajorVersionGiven = true;
    } else if (AcceptKeyword("MINOR")) {
        RequireKeyword("VERSION", "VERSION");
        FUserMinorVersion = static_cast<uint16_t>(std::min(RequireInteger(), 65535));
        FUserMinorVersionGiven = true;
    } else {
        Parser().ExpectedNameError("MAJOR or MINOR", false);
    }
}

// There is no Given flag here: a negative FLastAutoInc stands for a clause that was not written.
// FAlterChanged is set because ExecuteAlterTable returns without doing anything when it is false,
// and this clause may be the statement's only change.
void TDataQuery::ParseLastAutoInc() {
    if (AcceptKeyword("LAST")) {
        RequireKeyword("AUTOINC", "AUTOINC");
        FLastAutoInc = RequireInteger();
        FAlterChanged = true;
    }
}

void TDataQuery::ParseNoBackup() {
    if (AcceptKeyword("NOBACKUP")) {
        FNoBackup = true;
    }
}

// Every option may be left out, but those written must follow this order, since each parser looks
// just at the current token and returns if it is not its own.
void TDataQuery::ParseTableOptions(bool alter) {
    ParseTextIndex();
    ParseDescription();
    ParseIndexPageSize();
    ParseBlobBlockSize();
    ParseLocale();
    ParseEncrypted();
    ParseUserVersion();
    // The second call lets a statement give both versions, in either order. If the same one is
    // written twice, the later number replaces the earlier.
    ParseUserVersion();
    ParseLastAutoInc();
    if (alter) {
        ParseNoBackup();
    }
}

// --- CREATE TABLE, CREATE INDEX, ALTER TABLE -----------------------------------------------------

void TDataQuery::ParseCreateTable() {
    TExpressionParser& p = Parser();
    ParseIfNotExists();
    ParseTableName(FTargetTableName);
    p.Consume('(');
    // The column list ends at a word that can begin a key or a table option, so such a word cannot
    // start a column definition here. In (a INTEGER, PRIMARY KEY (a)) the comma leads back to this
    // test, which stops at PRIMARY.
    while (!p.TokenIs(')') && !p.TokenIs(tokEnd) &&
           !IsOneOf({"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE", "TEXT", "DESCRIPTION", "BLOB",
                     "LOCALE", "ENCRYPTED", "USER"})) {
        FCreateFields.push_back(std::make_unique<TCreateField>(this));
        TCreateField& field = *FCreateFields.back();
        ParseColumnDefinition(field, true);
        // Constraints are read before the comma, so a DESCRIPTION directly after a column belongs
        // to the column. After a comma the loop ends at that word and ParseTableOptions takes it
        // for the table.
        if (!p.TokenIs(',')) {
            ParseColumnConstraints(field);
        }
        if (!p.Accept(',')) {
            break;
        }
    }
    if (IsOneOf({"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE"})) {
        FCreateIndexes.push_back(std::make_unique<TCreateIndex>(this));
        ParseKeyConstraint(*FCreateIndexes.back());
    }
    // The table options stand inside the parentheses of CREATE TABLE, so the closing one is
    // consumed after them. ALTER TABLE has no such parentheses.
    ParseTableOptions(false);
    p.Consume(')');
    ParseEndOfStatement();
}

void TDataQuery::ParseCreateIndex() {
    TExpressionParser& p = Parser();
    FCreateIndexes.push_back(std::make_unique<TCreateIndex>(this));
    TCreateIndex& index = *FCreateIndexes.back();
    // UNIQUE and NOCASE may have been read before this method was called and arrive through these
    // two members. ParseIndexFlags then adds whichever flags still follow.
    index.FUnique = FCreateUnique;
    index.FNoCase = FCreateNoCase;
    index.FLine = p.GetTokenLine();
    index.FColumn = p.GetTokenColumn();
    ParseIndexFlags(index);
    // INDEX is demanded only when a flag is set. In a plain CREATE INDEX it must already have been
    // consumed, or RequireName below would meet it in place of the index name.
    if (index.FUnique || index.FNoCase) {
        RequireKeyword("INDEX", "INDEX");
    }
    ParseIfNotExists();
    index.FIndexName = RequireName("index name");
    RequireKeyword("ON", "ON");
    ParseTableName(FTargetTableName);
    ParseIndexColumns(index);
    ParseIndexCompression(index);
    ParseNoKeyStats(index);
    ParseEndOfStatement();
}

void TDataQuery::ParseAlterTable() {
    TExpressionParser& p = Parser();
    ParseIfExists();
    ParseTableName(FTargetTableName);
    // Each round handles one ADD, REDEFINE or DROP and appends either a field or an index marked
    // with that action. Fields and indexes go to separate lists, so the written order is kept
    // within each list but not between them.
    while (IsOneOf({"ADD", "REDEFINE", "DROP"})) {
        const bool add = IsKeyword("ADD");
        const bool redefine = IsKeyword("REDEFINE");
        p.NextToken();
        if (!add && !redefine) {
            // DROP [CONSTRAINT name] PRIMARY KEY, or DROP [COLUMN] [IF EXISTS] column.
            if (IsKeyword("CONSTRAINT") || IsKeyword("PRIMARY")) {
                FCreateIndexes.push_back(std::make_unique<TCreateIndex>(this));
                TCreateIndex& index = *FCreateIndexes.back();
                index.FDrop = true;
                index.FLine = p.GetTokenLine();
                index.FColumn = p.GetTokenColumn();
                if (AcceptKeyword("CONSTRAINT")) {
                    if (p.TokenIs(tokEnd)) {
                        p.ExpectedNameError("constraint name", false);
                    }
                    // As in ParseKeyConstraint, the constraint's name is skipped and not kept.
                    p.NextToken();
                }
                RequireKeyword("PRIMARY", "PRIMARY");
                RequireKeyword("KEY", "KEY");
            } else {
                FCreateFields.push_back(std::make_unique<TCreateField>(this));
                TCreateField& field = *FCreateFields.back();
                field.FDrop = true;
                AcceptKeyword("COLUMN");
                if (AcceptKeyword("IF")) {
                    RequireKeyword("EXISTS", "EXISTS");
                    field.FIfExists = true;
                }
                // The type is optional when dropping, so DROP COLUMN a is enough.
                ParseColumnDefinition(field, false);
            }
        } else if (IsOneOf({"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE"})) {
            FCreateIndexes.push_back(std::make_unique<TCreateIndex>(this));
            TCreateIndex& index = *FCreateIndexes.back();
            index.FAdd = add;
            index.FRedefine = redefine;
            ParseKeyConstraint(index);
        } else {
            FCreateFields.push_back(std::make_unique<TCreateField>(this));
            TCreateField& field = *FCreateFields.back();
            field.FAdd = add;
            field.FRedefine = redefine;
            AcceptKeyword("COLUMN");
            if (AcceptKeyword("IF")) {
                if (add) {
                    // ADD takes IF NOT EXISTS and REDEFINE takes IF EXISTS. These conditions
                    // concern the one column and are kept on the field, apart from the statement's
                    // own FIfExists.
                    RequireKeyword("NOT", "NOT");
                    field.FIfNotExists = true;
                } else {
                    field.FIfExists = true;
                }
                RequireKeyword("EXISTS", "EXISTS");
            }
            // A new column must have a type, while REDEFINE may give the name alone.
            ParseColumnDefinition(field, add);
            // REDEFINE can rename. For REDEFINE a b VARCHAR(20) the first call reads just a, and
            // since b is neither the end nor a listed clause word, it starts a second definition
            // that supplies the new name and type. A clause word missing from this list would be
            // read as a new column name.
            if (redefine && !p.TokenIs(tokEnd) && !p.TokenIs(';') && !p.TokenIs(',') &&
                !IsOneOf({"AT",        "DESCRIPTION", "NOT",     "NULLABLE", "DEFAULT",  "MIN",
                          "MINIMUM",   "MAX",         "MAXIMUM", "CHARCASE", "COMPRESS", "TEXT",
                          "STOP",      "SPACE",       "INCLUDE", "INDEX",    "BLOB",     "LOCALE",
                          "ENCRYPTED", "USER",        "LAST",    "NOBACKUP"})) {
                ParseColumnDefinition(field, false, true);
            }
            if (!p.TokenIs(',')) {
                if (AcceptKeyword("AT")) {
                    // AT must precede the column's constraints, and positions above 65535 are
                    // capped to fit the member.
                    field.FPosition = static_cast<uint16_t>(std::min(RequireInteger(), 65535));
                }
                ParseColumnConstraints(field);
            }
        }
        if (!p.Accept(',')) {
            break;
        }
    }
    ParseTableOptions(true);
    ParseEndOfStatement();
}

// --- Whole-table statements
// -----------------------------------------------------------------------

void TDataQuery::ParseDelimiter() {
    if (AcceptKeyword("DELIMITER")) {
        FDelimiter = ParseConstantChar();
    }
}

void TDataQuery::ParseWithHeaders() {
    if (AcceptKeyword("WITH")) {
        RequireKeyword("HEADERS", "HEADERS");
        FWithHeaders = true;
    }
}

void TDataQuery::ParseColumns() {
    TExpressionParser& p = Parser();
    if (!AcceptKeyword("COLUMNS")) {
        return;
    }
    // FColumnNames stays unset when COLUMNS is not written, and BuildColumnDescs then takes all
    // the table's fields. Names keep their written order here.
    if (!FColumnNames) {
        FColumnNames.emplace();
    }
    p.Consume('(');
    do {
        FColumnNames->push_back(RequireName("column name"));
    } while (p.Accept(','));
    p.Consume(')');
}

void TDataQuery::ParseFormats() {
    TExpressionParser& p = Parser();
    if (AcceptKeyword("DATE")) {
        // A format must be a string token, not an expression, unlike the decimal separator below,
        // which goes through ParseConstantChar. The three clauses are tried in the order DATE,
        // TIME, DECIMAL.
        if (!p.IsStringToken()) {
            p.ExpectedNameError("date format string", false);
        }
        FDateFormat = ShortString(p.GetTokenValue());
        p.NextToken();
    }
    if (AcceptKeyword("TIME")) {
        if (!p.IsStringToken()) {
            p.ExpectedNameError("time format string", false);
        }
        FTimeFormat = ShortString(p.GetTokenValue());
        p.NextToken();
    }
    if (AcceptKeyword("DECIMAL")) {
        FDecimalSeparator = ParseConstantChar();
    }
}

// Shared by the statements that begin with an optional IF EXISTS and a table name. FStatementKind
// must already be set, as it selects the clauses that may follow. Kinds that reach the default
// branch take nothing more, and extra text is left to ParseEndOfStatement.
void TDataQuery::ParseTableStatement() {
    TExpressionParser& p = Parser();
    ParseIfExists();
    ParseTableName(FTargetTableName);
    switch (FStatementKind) {
        case skOptimizeTable:
            if (AcceptKeyword("ON")) {
                FIndexName = RequireName("index name");
            }
            ParseNoBackup();
            break;
        case skExportTable:
        case skImportTable:
            if (AcceptKeyword("EXCLUSIVE")) {
                FExclusive = true;
            }
            // Export and import differ in this one word alone. The clauses after the file name are
            // the same and must keep the order of the calls below.
            if (FStatementKind == skExportTable) {
                RequireKeyword("TO", "TO");
            } else {
                RequireKeyword("FROM", "FROM");
            }
            FFileName = RequireName("file name");
            ParseDelimiter();
            ParseWithHeaders();
            ParseColumns();
            ParseFormats();
            break;
        case skRepairTable:
            if (AcceptKeyword("FORCEINDEXREBUILD")) {
                FForceIndexRebuild = true;
            }
            break;
        case skRenameTable:
            RequireKeyword("TO", "TO");
            ParseTableName(FNewTableName);
            break;
        case skDropIndex:
            if (p.Accept('.')) {
                FIndexName = RequireName("index name");
            }
            break;
        default:
            break;
    }
    ParseEndOfStatement();
}

void TDataQuery::ParseStartTransaction() {
    TExpressionParser& p = Parser();
    if (AcceptKeyword("WITH")) {
        // The optional is created only when WITH is written. ExecuteTransaction passes an empty
        // list to StartTrans when it is unset.
        FTransactionTables.emplace();
        do {
            std::string name;
            ParseTableName(name);
            FTransactionTables->push_back(name);
        } while (p.Accept(','));
    }
    ParseEndOfStatement();
}

// WORK is accepted and ignored, so ROLLBACK and ROLLBACK WORK are the same statement; COMMIT
// treats the word alike.
void TDataQuery::ParseRollback() {
    AcceptKeyword("WORK");
    ParseEndOfStatement();
}

void TDataQuery::ParseCommit() {
    AcceptKeyword("WORK");
    if (AcceptKeyword("FLUSH")) {
        FCommitFlush = true;
    }
    ParseEndOfStatement();
}

}  // namespace tarn
