// CREATE, ALTER, DROP and RENAME: the object words after the verb select the object kind (the
// statement's Options) and the grammar of its definition. CREATE and ALTER share one grammar per
// object; the few objects whose ALTER changes less than their CREATE say so in their routine.
// Also the small node makers the definition grammars share.

#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/sql/wdb_expr_parser.h"

namespace wrendb {

namespace {

// Objects whose DROP is the name alone and whose RENAME is old TO new.
struct TNamedObject {
    std::u16string_view Word;
    // When it is set, AcceptNamedObject demands it right after Word.
    std::u16string_view SecondWord;  // empty for one-word objects
    // Goes into the statement's Options, where it tells later readers which object kind the name
    // belongs to.
    int32_t Kind;
    // Reads the object's name. RENAME calls it twice, for the old name and for the new one.
    TWDBExprTokenPtr (TWDBExprParser::*Reader)();
};

// TABLE, INDEX and TRIGGER are missing because ParseDrop and ParseRename handle them first: tables
// have qualified names, and the other two also name their table. The search takes the first entry
// whose Word matches, so the first words must differ from each other.
constexpr TNamedObject kNamedObjects[] = {
    {u"DATABASE", u"", ok::Database, &TWDBExprParser::ParseDatabaseName},
    {u"USER", u"", ok::User, &TWDBExprParser::ParseUserName},
    {u"ROLE", u"", ok::Role, &TWDBExprParser::ParseRoleName},
    {u"MODULE", u"", ok::Module, &TWDBExprParser::ParseModuleName},
    {u"TEXT", u"FILTER", ok::TextFilter, &TWDBExprParser::ParseTextFilterName},
    {u"WORD", u"GENERATOR", ok::WordGenerator, &TWDBExprParser::ParseWordGeneratorName},
    {u"JOB", u"", ok::Job, &TWDBExprParser::ParseJobName},
    {u"MIGRATOR", u"", ok::Migrator, &TWDBExprParser::ParseMigratorName},
    {u"STORE", u"", ok::Store, &TWDBExprParser::ParseStoreName},
    {u"VIEW", u"", ok::View, &TWDBExprParser::ParseViewName},
    {u"FUNCTION", u"", ok::Function, &TWDBExprParser::ParseFunctionName},
    {u"PROCEDURE", u"", ok::Procedure, &TWDBExprParser::ParseProcedureName},
};

// Error text shared by ALTER, DROP and RENAME; RENAME adds FILE to its own copy.
constexpr std::u16string_view kAlterObjects =
    u"DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, INDEX, "
    u"TRIGGER, FUNCTION, PROCEDURE, STORE";

// The named object whose words stand here (consumed), or null.
const TNamedObject* AcceptNamedObject(TWDBExprParser& parser) {
    for (const TNamedObject& object : kNamedObjects) {
        if (parser.IsKeyword(object.Word)) {
            // The first word is consumed before the second is checked, so after TEXT or WORD there
            // is no way back to another object kind.
            parser.NextToken();
            if (!object.SecondWord.empty()) {
                parser.SkipKeyword(object.SecondWord);
            }
            // Points into the constant table, so it stays valid after the call and the caller has
            // nothing to free.
            return &object;
        }
    }
    return nullptr;
}

}  // namespace

// --- node makers -------------------------------------------------------------------------------

TWDBExprTokenPtr TWDBExprParser::NewBooleanConstant(bool value) {
    return NewConstant(TypeCode(TWDBDataType::Boolean), value ? u"TRUE" : u"FALSE");
}

// Marks a clause as present. Unlike NewBooleanConstant it sets no data type, and absence is shown
// by a null item, not by FALSE.
TWDBExprTokenPtr TWDBExprParser::NewTrueFlag() {
    TWDBExprTokenPtr node = NewToken(tk::Constant, 0);
    node->SetText(u"TRUE");
    return node;
}

TWDBExprTokenPtr TWDBExprParser::NewClause(uint16_t subKind) {
    return NewToken(tk::List, subKind);
}

// Adds one item in either case: the flag or null. The first word alone decides whether the clause
// is there; once it matches, the remaining words are required. The list must not be empty, since
// its first element is read unchecked.
void TWDBExprParser::AcceptTrueFlag(TWDBExprToken& node,
                                    std::initializer_list<std::u16string_view> words) {
    if (!IsKeyword(*words.begin())) {
        node.AddItem(nullptr);
        return;
    }
    TWDBExprTokenPtr flag = NewTrueFlag();
    for (std::u16string_view word : words) {
        SkipKeyword(word);
    }
    node.AddItem(flag.release());
}

// Works like AcceptTrueFlag but marks presence with an empty clause. ParseDrop uses it for KEEP
// CONTENTS, where KEEP decides and CONTENTS must follow.
void TWDBExprParser::AcceptEmptyFlag(TWDBExprToken& node,
                                     std::initializer_list<std::u16string_view> words) {
    if (!IsKeyword(*words.begin())) {
        node.AddItem(nullptr);
        return;
    }
    TWDBExprTokenPtr flag = NewClause();
    for (std::u16string_view word : words) {
        SkipKeyword(word);
    }
    node.AddItem(flag.release());
}

// For a name that must come after a fixed word. The reader is a member function pointer, so one
// helper serves user, store and module names.
TWDBExprTokenPtr TWDBExprParser::ParseKeywordName(std::u16string_view keyword,
                                                  TWDBExprTokenPtr (TWDBExprParser::*reader)()) {
    SkipKeyword(keyword);
    return (this->*reader)();
}

// Rebuilds the head of a definition in front of its captured source. Quotes inside the name are
// doubled so that the quoted name can be read back: the word JOB and the name a"b give JOB "a""b",
// then the separator and the source.
std::u16string TWDBExprParser::StoredDefinition(std::u16string_view word, std::u16string_view name,
                                                std::u16string_view separator,
                                                std::u16string_view source) {
    std::u16string text(word);
    text += u" \"";
    text += DoubleChar(u'"', name);
    text += u'"';
    text += separator;
    text += source;
    return text;
}

// --- CREATE and ALTER --------------------------------------------------------------------------

TWDBExprTokenPtr TWDBExprParser::ParseCreate(uint32_t flags) {
    TWDBExprTokenPtr statement = NewToken(tk::Statement, st::Create);
    // Steps over the verb, so ParseObjectDefinition starts at the object word for both CREATE and
    // ALTER.
    NextToken();
    ParseObjectDefinition(*statement, flags, true);
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParseAlter(uint32_t flags) {
    TWDBExprTokenPtr statement = NewToken(tk::Statement, st::Alter);
    NextToken();
    ParseObjectDefinition(*statement, flags, false);
    return statement;
}

// Tries TABLE first, then the table of definition routines, then MODULE, and last the objects that
// share the tail of this method. The kind goes into the statement's Options and the object's name
// is added as the first item.
void TWDBExprParser::ParseObjectDefinition(TWDBExprToken& statement, uint32_t flags, bool create) {
    // The statement's terminator ends the statement, not the END of a routine body inside it.
    flags &= ~pf::RequireTerminator;
    // TEMPORARY is recognised for CREATE alone; after ALTER it matches no object word and ends in
    // the error below.
    const bool temporary = create && IsKeyword(u"TEMPORARY");
    if (temporary || IsKeyword(u"TABLE")) {
        if (temporary) {
            NextToken();
        }
        SkipKeyword(u"TABLE");
        statement.SetOptions(ok::Table);
        TWDBExprTokenPtr name = ParseQualifiedTableName(0, std::u16string());
        // The temporary mark sits in the Options of the name node, because those of the statement
        // already hold the object kind.
        name->SetOptions(temporary ? 1 : 0);
        statement.AddItem(name.release());
        if (create) {
            ParseTableDefinition(statement, flags);
        } else {
            ParseTableAlterations(statement, flags);
        }
        ParseTableOptions(statement);
        return;
    }
    struct TDefinition {
        std::u16string_view Word;
        int32_t Kind;
        void (TWDBExprParser::*Parse)(TWDBExprToken&, uint32_t);
    };
    // The routines share one signature and are not passed create. One that has to tell CREATE from
    // ALTER can do so by the statement it receives.
    static constexpr TDefinition kDefinitions[] = {
        {u"DATABASE", ok::Database, &TWDBExprParser::ParseDatabaseDefinition},
        {u"USER", ok::User, &TWDBExprParser::ParseUserDefinition},
        {u"ROLE", ok::Role, &TWDBExprParser::ParseRoleDefinition},
        {u"STORE", ok::Store, &TWDBExprParser::ParseStoreDefinition},
        {u"JOB", ok::Job, &TWDBExprParser::ParseJobDefinition},
        {u"VIEW", ok::View, &TWDBExprParser::ParseViewDefinition},
        {u"INDEX", ok::Index, &TWDBExprParser::ParseIndexDefinition},
        {u"TRIGGER", ok::Trigger, &TWDBExprParser::ParseTriggerDefinition},
        {u"FUNCTION", ok::Function, &TWDBExprParser::ParseFunctionDefinition},
        {u"PROCEDURE", ok::Procedure, &TWDBExprParser::ParseProcedureDefinition},
    };
    for (const TDefinition& definition : kDefinitions) {
        if (IsKeyword(definition.Word)) {
            // The object word is consumed here, so a definition routine starts at the name.
            NextToken();
            statement.SetOptions(definition.Kind);
            (this->*definition.Parse)(statement, flags);
            return;
        }
    }
    if (AcceptKeyword(u"MODULE")) {
        // [module name, path, description]
        statement.SetOptions(ok::Module);
        statement.AddItem(ParseModuleName().release());
        SkipKeyword(u"PATH");
        statement.AddItem(ParsePrimary(0).release());
        statement.AddItem(ParseDescriptionClause().release());
        return;
    }
    // Text filters, word generators and migrators: CREATE names the module (and a text filter
    // its type); ALTER changes the description only.
    TWDBExprTokenPtr (TWDBExprParser::*reader)() = nullptr;
    if (IsKeyword(u"TEXT")) {
        NextToken();
        // TEXT begins two object kinds, so it is consumed first and the next word decides. A text
        // index has its own routine; a text filter goes on to the shared tail.
        if (AcceptKeyword(u"INDEX")) {
            statement.SetOptions(ok::TextIndex);
            ParseTextIndexDefinition(statement, flags);
            return;
        }
        if (!AcceptKeyword(u"FILTER")) {
            ExpectedError(u"INDEX, FILTER");
        }
        statement.SetOptions(ok::TextFilter);
        // Text filters read their name here because the type comes between name and module. The
        // reader pointer stays null, so the tail does not read a second name.
        statement.AddItem(ParseTextFilterName().release());
        if (create) {
            SkipKeyword(u"TYPE");
            statement.AddItem(ParsePrimary(0).release());
        } else {
            // Null holds the place of the type, which keeps the items as name, type, module and
            // description for ALTER too.
            statement.AddItem(nullptr);
        }
    } else if (AcceptKeyword(u"WORD")) {
        SkipKeyword(u"GENERATOR");
        statement.SetOptions(ok::WordGenerator);
        reader = &TWDBExprParser::ParseWordGeneratorName;
    } else if (AcceptKeyword(u"MIGRATOR")) {
        statement.SetOptions(ok::Migrator);
        reader = &TWDBExprParser::ParseMigratorName;
    } else {
        ExpectedError(create ? u"DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, "
                               u"TABLE, TEMPORARY, VIEW, INDEX, TEXT INDEX, TRIGGER, FUNCTION, "
                               u"PROCEDURE, STORE"
                             : kAlterObjects);
    }
    if (reader != nullptr) {
        statement.AddItem((this->*reader)().release());
    }
    // ALTER adds null instead of a module, so the description is in the same position as after
    // CREATE.
    statement.AddItem(
        create ? ParseKeywordName(u"MODULE", &TWDBExprParser::ParseModuleName).release() : nullptr);
    statement.AddItem(ParseDescriptionClause().release());
}

// --- DROP and RENAME ---------------------------------------------------------------------------

TWDBExprTokenPtr TWDBExprParser::ParseDrop(uint32_t) {
    TWDBExprTokenPtr statement = NewToken(tk::Statement, st::Drop);
    NextToken();
    if (AcceptKeyword(u"TABLE")) {
        statement->SetOptions(ok::Table);
        statement->AddItem(ParseQualifiedTableName(0, std::u16string()).release());
    } else if (AcceptKeyword(u"INDEX")) {
        statement->SetOptions(ok::Index);
        // Items are the index name, then its table; the name alone does not say which table the
        // index is on.
        statement->AddItem(ParseIndexName().release());
        SkipKeyword(u"FROM");
        statement->AddItem(ParseQualifiedTableName(0, std::u16string()).release());
    } else if (AcceptKeyword(u"TRIGGER")) {
        statement->SetOptions(ok::Trigger);
        statement->AddItem(ParseTriggerName().release());
        // A null stands between trigger name and table, and ParseRename leaves the same gap, so
        // the table is item 2 in both statements.
        statement->AddItem(nullptr);
        SkipKeyword(u"FROM");
        statement->AddItem(ParseQualifiedTableName(0, std::u16string()).release());
    } else if (const TNamedObject* object = AcceptNamedObject(*this)) {
        statement->SetOptions(object->Kind);
        statement->AddItem((this->*object->Reader)().release());
        // Databases and stores get a second item, null when KEEP CONTENTS is absent. The other
        // named objects have the name as their single item.
        if (object->Kind == ok::Database || object->Kind == ok::Store) {
            AcceptEmptyFlag(*statement, {u"KEEP", u"CONTENTS"});
        }
    } else {
        ExpectedError(kAlterObjects);
    }
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParseRename(uint32_t flags) {
    // Looks at the word after RENAME without consuming anything, so ParseRenameFile still starts
    // at the verb.
    if (PeekKeyword(u"FILE")) {
        return ParseRenameFile(flags);
    }
    TWDBExprTokenPtr statement = NewToken(tk::Statement, st::Rename);
    NextToken();
    if (AcceptKeyword(u"TABLE")) {
        statement->SetOptions(ok::Table);
        statement->AddItem(ParseQualifiedTableName(0, std::u16string()).release());
        SkipKeyword(u"TO");
        statement->AddItem(ParseQualifiedTableName(0, std::u16string()).release());
    } else if (AcceptKeyword(u"INDEX")) {
        statement->SetOptions(ok::Index);
        // Items are old name, table, new name, in the order of the source text; the new name comes
        // last for triggers as well.
        statement->AddItem(ParseIndexName().release());
        SkipKeyword(u"ON");
        statement->AddItem(ParseQualifiedTableName(0, std::u16string()).release());
        SkipKeyword(u"TO");
        statement->AddItem(ParseIndexName().release());
    } else if (AcceptKeyword(u"TRIGGER")) {
        statement->SetOptions(ok::Trigger);
        statement->AddItem(ParseTriggerName().release());
        statement->AddItem(nullptr);
        SkipKeyword(u"ON");
        statement->AddItem(ParseQualifiedTableName(0, std::u16string()).release());
        SkipKeyword(u"TO");
        statement->AddItem(ParseTriggerName().release());
    } else if (const TNamedObject* object = AcceptNamedObject(*this)) {
        statement->SetOptions(object->Kind);
        // Old and new name go through the same reader, so both obey the naming rules of that
        // object kind.
        statement->AddItem((this->*object->Reader)().release());
        SkipKeyword(u"TO");
        statement->AddItem((this->*object->Reader)().release());
    } else {
        // A copy is needed because the shared list is constant, and FILE is a valid object for
        // RENAME but not for DROP or ALTER.
        std::u16string list(kAlterObjects);
        AppendListText(list, u"FILE");
        ExpectedError(list);
    }
    return statement;
}

}  // namespace wrendb
