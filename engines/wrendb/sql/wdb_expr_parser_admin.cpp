// The administrative statements: backup, restore, comparison, migration, publishing and update
// files of databases; REPAIR, VERIFY, OPTIMIZE, EMPTY, IMPORT and EXPORT of tables; the store
// file statements; SET of stores, migrator and information collation; enabling, disabling and
// resetting of triggers and jobs; and the server-session statements. Table names take no schema
// qualifier except in IMPORT and EXPORT, which keep the caller's context.

#include "engines/wrendb/sql/wdb_expr_parser.h"

namespace wrendb {

namespace {

// Options of the IMPORT / EXPORT encoding node.
constexpr int32_t kEncodingAuto = -1, kEncodingAnsi = 0, kEncodingUnicode = 1;

}  // namespace

// ONLY after INCLUDE CATALOG: a backup or restore of the catalog alone, which a table list
// contradicts.
TWDBExprTokenPtr TWDBExprParser::ParseCatalogOnly(bool hasTables) {
    // The result is null when ONLY is not the current token, and nothing is consumed in that case,
    // so the caller can store the result directly as an absent option.
    if (!IsKeyword(u"ONLY")) {
        return nullptr;
    }
    // The check runs while ONLY is still the current token, before NextToken moves past it. The
    // table list has already been parsed by then, which is why the caller passes in a flag instead
    // of this method looking for the clause.
    if (hasTables) {
        InvalidExpressionError(
            u"the ONLY clause can only be specified when the TABLES clause is not specified");
    }
    TWDBExprTokenPtr only = NewTrueFlag();
    NextToken();
    return only;
}

// --- databases ---------------------------------------------------------------------------------

TWDBExprTokenPtr TWDBExprParser::ParseBackup(uint32_t) {
    // Items are added in a fixed order: database, backup name, store, tables, description,
    // compression, catalog flag, ONLY flag. An absent option still takes its place as a null item,
    // so a later item keeps its index. A new option inserted in the middle would shift all those
    // behind it.
    TWDBExprTokenPtr statement = NewToken(tk::Statement, st::Backup);
    NextToken();
    TWDBExprTokenPtr database = ParseKeywordName(u"DATABASE", &TWDBExprParser::ParseDatabaseName);
    // The name is copied here because release() on the next line empties the handle, while
    // ParseTablesClause still needs the database name further down.
    const std::u16string name = database->Name();
    statement->AddItem(database.release());
    statement->AddItem(ParseKeywordName(u"AS", &TWDBExprParser::ParseBackupName).release());
    statement->AddItem(ParseToStoreClause().release());
    TWDBExprTokenPtr tables = ParseTablesClause(name);
    // Presence is recorded before release(), which leaves the tables handle null. Testing the
    // handle later would make ParseCatalogOnly see no table list in every case.
    const bool hasTables = tables != nullptr;
    statement->AddItem(tables.release());
    statement->AddItem(ParseDescriptionClause().release());
    statement->AddItem(ParseCompressionClause().release());
    // Both handles start out null and are added after the if block, so a backup without INCLUDE
    // CATALOG contributes two null items rather than none.
    TWDBExprTokenPtr catalog, only;
    if (IsKeyword(u"INCLUDE")) {
        catalog = NewTrueFlag();
        NextToken();
        SkipKeyword(u"CATALOG");
        only = ParseCatalogOnly(hasTables);
    }
    statement->AddItem(catalog.release());
    statement->AddItem(only.release());
    // This option is looked for only after INCLUDE CATALOG, so the clause order in the statement
    // text matters: EXCLUDE PUBLISHED UPDATES has to follow the catalog clause.
    AcceptTrueFlag(*statement, {u"EXCLUDE", u"PUBLISHED", u"UPDATES"});
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParseRestore(uint32_t) {
    // The first four items match those of BACKUP: database, backup name, store, tables. There is
    // no description or compression here, so the catalog flag is the fifth item, followed by the
    // ONLY and RESET flags.
    TWDBExprTokenPtr statement = NewToken(tk::Statement, st::Restore);
    NextToken();
    TWDBExprTokenPtr database = ParseKeywordName(u"DATABASE", &TWDBExprParser::ParseDatabaseName);
    const std::u16string name = database->Name();
    statement->AddItem(database.release());
    statement->AddItem(ParseKeywordName(u"FROM", &TWDBExprParser::ParseBackupName).release());
    statement->AddItem(ParseInStoreClause().release());
    TWDBExprTokenPtr tables = ParseTablesClause(name);
    // As in ParseBackup, this has to be taken before the handle is released.
    const bool hasTables = tables != nullptr;
    statement->AddItem(tables.release());
    TWDBExprTokenPtr catalog, only, reset;
    if (IsKeyword(u"INCLUDE")) {
        catalog = NewTrueFlag();
        NextToken();
        SkipKeyword(u"CATALOG");
        only = ParseCatalogOnly(hasTables);
        // RESET PUBLISHED TABLES is recognized only inside INCLUDE CATALOG, after the optional
        // ONLY. Without the catalog clause a RESET keyword is left unread by this method.
        if (IsKeyword(u"RESET")) {
            reset = NewTrueFlag();
            NextToken();
            SkipKeyword(u"PUBLISHED");
            SkipKeyword(u"TABLES");
        }
    }
    statement->AddItem(catalog.release());
    statement->AddItem(only.release());
    statement->AddItem(reset.release());
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParseCompare(uint32_t) {
    // Yields three items: the database, the database to compare it with, and the statement
    // terminator or null.
    TWDBExprTokenPtr statement = NewToken(tk::Statement, st::Compare);
    NextToken();
    statement->AddItem(ParseKeywordName(u"DATABASE", &TWDBExprParser::ParseDatabaseName).release());
    statement->AddItem(ParseKeywordName(u"TO", &TWDBExprParser::ParseDatabaseName).release());
    if (AcceptKeyword(u"STATEMENT")) {
        SkipKeyword(u"TERM");
        SkipKeyword(u"CHAR");
        // The terminator is parsed as a primary expression, not as a fixed literal. No check of
        // its type or length happens here.
        statement->AddItem(ParsePrimary(0).release());
    } else {
        statement->AddItem(nullptr);
    }
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParseMigrate(uint32_t) {
    TWDBExprTokenPtr statement = NewToken(tk::Statement, st::Migrate);
    NextToken();
    SkipKeyword(u"DATABASE");
    statement->AddItem(ParseKeywordName(u"FROM", &TWDBExprParser::ParseMigratorName).release());
    statement->AddItem(ParseUsingList().release());
    // WITH NO DATA and no WITH clause at all both end as a null item. Only WITH DATA produces a
    // clause node, so its mere presence is the signal and it carries no options.
    TWDBExprTokenPtr data;
    if (AcceptKeyword(u"WITH")) {
        if (AcceptKeyword(u"NO")) {
            SkipKeyword(u"DATA");
        } else {
            data = NewClause();
            SkipKeyword(u"DATA");
        }
    }
    statement->AddItem(data.release());
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParsePublish(uint32_t) {
    TWDBExprTokenPtr statement = NewToken(tk::Statement, st::Publish);
    NextToken();
    TWDBExprTokenPtr database = ParseKeywordName(u"DATABASE", &TWDBExprParser::ParseDatabaseName);
    const std::u16string name = database->Name();
    statement->AddItem(database.release());
    statement->AddItem(ParseTablesClause(name).release());
    // The BY item has three states: null when the clause is absent, a clause with option 0 for
    // COLUMN, and one with option 1 for ROW. Code reading the tree has to test for null first,
    // since 0 is a real choice and not the mark of a missing clause.
    TWDBExprTokenPtr by;
    if (IsKeyword(u"BY")) {
        by = NewClause();
        NextToken();
        if (AcceptKeyword(u"COLUMN")) {
            by->SetOptions(0);
        } else if (AcceptKeyword(u"ROW")) {
            by->SetOptions(1);
        } else {
            ExpectedError(u"COLUMN, ROW");
        }
    }
    statement->AddItem(by.release());
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParseUnpublish(uint32_t) {
    // The same layout as PUBLISH without the BY item: database, then tables.
    TWDBExprTokenPtr statement = NewToken(tk::Statement, st::Unpublish);
    NextToken();
    TWDBExprTokenPtr database = ParseKeywordName(u"DATABASE", &TWDBExprParser::ParseDatabaseName);
    const std::u16string name = database->Name();
    statement->AddItem(database.release());
    statement->AddItem(ParseTablesClause(name).release());
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParseSaveUpdates(uint32_t) {
    TWDBExprTokenPtr statement = NewToken(tk::Statement, st::SaveUpdates);
    NextToken();
    SkipKeyword(u"UPDATES");
    SkipKeyword(u"FOR");
    TWDBExprTokenPtr database = ParseKeywordName(u"DATABASE", &TWDBExprParser::ParseDatabaseName);
    // Kept as a copy because the AS name and the store clause are parsed between the database and
    // the table list that needs the name.
    const std::u16string name = database->Name();
    statement->AddItem(database.release());
    statement->AddItem(ParseKeywordName(u"AS", &TWDBExprParser::ParseUpdatesName).release());
    statement->AddItem(ParseToStoreClause().release());
    statement->AddItem(ParseTablesClause(name).release());
    statement->AddItem(ParseDescriptionClause().release());
    statement->AddItem(ParseCompressionClause().release());
    // Tried last, so IF NOT EMPTY has to come after the description and compression clauses.
    AcceptEmptyFlag(*statement, {u"IF", u"NOT", u"EMPTY"});
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParseLoadUpdates(uint32_t) {
    TWDBExprTokenPtr statement = NewToken(tk::Statement, st::LoadUpdates);
    NextToken();
    SkipKeyword(u"UPDATES");
    SkipKeyword(u"FOR");
    TWDBExprTokenPtr database = ParseKeywordName(u"DATABASE", &TWDBExprParser::ParseDatabaseName);
    // Copied for ParseTablesClause before the node is handed to the statement and the handle
    // becomes empty.
    const std::u16string name = database->Name();
    statement->AddItem(database.release());
    statement->AddItem(ParseKeywordName(u"FROM", &TWDBExprParser::ParseUpdatesName).release());
    statement->AddItem(ParseInStoreClause().release());
    statement->AddItem(ParseTablesClause(name).release());
    AcceptEmptyFlag(*statement, {u"IGNORE", u"MISSING", u"UPDATES"});
    return statement;
}

// --- tables ------------------------------------------------------------------------------------

TWDBExprTokenPtr TWDBExprParser::ParseRepair(uint32_t) {
    TWDBExprTokenPtr statement = NewToken(tk::Statement, st::Repair);
    NextToken();
    SkipKeyword(u"TABLE");
    statement->AddItem(ParseQualifiedTableName(0, std::u16string()).release());
    // The two flags are tried one after the other, so STRUCTURE ONLY has to precede STATISTICS
    // when both are given.
    AcceptEmptyFlag(*statement, {u"STRUCTURE", u"ONLY"});
    AcceptEmptyFlag(*statement, {u"STATISTICS"});
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParseVerify(uint32_t) {
    TWDBExprTokenPtr statement = NewToken(tk::Statement, st::Verify);
    NextToken();
    SkipKeyword(u"TABLE");
    statement->AddItem(ParseQualifiedTableName(0, std::u16string()).release());
    AcceptEmptyFlag(*statement, {u"STRUCTURE", u"ONLY"});
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParseOptimize(uint32_t) {
    TWDBExprTokenPtr statement = NewToken(tk::Statement, st::Optimize);
    NextToken();
    SkipKeyword(u"TABLE");
    statement->AddItem(ParseQualifiedTableName(0, std::u16string()).release());
    // USING is tested first because the index is optional. Without it the second item is null,
    // meaning no index was named.
    statement->AddItem(IsKeyword(u"USING")
                           ? ParseKeywordName(u"USING", &TWDBExprParser::ParseIndexName).release()
                           : nullptr);
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParseEmptyTable(uint32_t) {
    TWDBExprTokenPtr statement = NewToken(tk::Statement, st::EmptyTable);
    NextToken();
    SkipKeyword(u"TABLE");
    statement->AddItem(ParseQualifiedTableName(0, std::u16string()).release());
    AcceptEmptyFlag(*statement, {u"IGNORE", u"CONSTRAINTS"});
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParseImport(uint32_t flags) {
    // Unlike the other statement methods here, IMPORT and EXPORT pass the caller's flags on, and
    // they reach ParseQualifiedTableName.
    return ParseImportExport(st::Import, flags);
}

TWDBExprTokenPtr TWDBExprParser::ParseExport(uint32_t flags) {
    return ParseImportExport(st::Export, flags);
}

TWDBExprTokenPtr TWDBExprParser::ParseImportExport(uint16_t id, uint32_t flags) {
    const bool import = id == st::Import;
    // One method serves both directions, which differ only in FROM or TO before the file and in
    // USE or INCLUDE before HEADERS. Items begin with table, file, store, columns, encoding,
    // delimiter and quote; format options, the headers flag and the row limit follow. A change to
    // the order affects both statements.
    TWDBExprTokenPtr statement = NewToken(tk::Statement, id);
    NextToken();
    SkipKeyword(u"TABLE");
    statement->AddItem(ParseQualifiedTableName(flags, std::u16string()).release());
    statement->AddItem(
        ParseKeywordName(import ? u"FROM" : u"TO", &TWDBExprParser::ParseFileName).release());
    statement->AddItem(ParseInStoreClause().release());
    // The column list has no keyword of its own, so an opening parenthesis is the only sign of it.
    statement->AddItem(FTokenKind == u'(' ? ParseColumnList().release() : nullptr);

    bool xml = false;
    if (AcceptKeyword(u"FORMAT")) {
        if (AcceptKeyword(u"XML")) {
            xml = true;
        } else if (!AcceptKeyword(u"DELIMITED")) {
            ExpectedError(u"DELIMITED, XML");
        }
    }
    // The format is held in the statement's own options and not as an item: 1 for XML, 0 for
    // DELIMITED and also when FORMAT is left out.
    statement->SetOptions(xml ? 1 : 0);
    // The encoding node is created even when no ENCODING clause is present. It starts at
    // kEncodingAuto, so leaving the clause out and writing ENCODING AUTO both give -1.
    TWDBExprTokenPtr encoding = NewClause();
    encoding->SetOptions(kEncodingAuto);
    if (AcceptKeyword(u"ENCODING")) {
        if (AcceptKeyword(u"ANSI")) {
            encoding->SetOptions(kEncodingAnsi);
        } else if (AcceptKeyword(u"UNICODE")) {
            encoding->SetOptions(kEncodingUnicode);
        } else if (!AcceptKeyword(u"AUTO")) {
            ExpectedError(u"AUTO, ANSI, UNICODE");
        }
    }
    statement->AddItem(encoding.release());
    // Adds exactly one item per call, either the character expression or null, which keeps later
    // items in place.
    auto charOption = [&](std::u16string_view word) {
        // Both words are checked before either is consumed. If DELIMITER or QUOTE is not followed
        // by CHAR, the token stays current for the parsing steps that follow.
        if (IsKeyword(word) && PeekKeyword(u"CHAR")) {
            NextToken();
            NextToken();
            statement->AddItem(ParsePrimary(0).release());
        } else {
            statement->AddItem(nullptr);
        }
    };
    // XML has no delimiter option, but its place is filled with null so that the quote item has
    // the same index in both formats. The quote option is tried for XML too.
    if (xml) {
        statement->AddItem(nullptr);
    } else {
        charOption(u"DELIMITER");
    }
    charOption(u"QUOTE");
    ParseFormatOptions(*statement);
    AcceptEmptyFlag(*statement, {import ? u"USE" : u"INCLUDE", u"HEADERS"});
    if (AcceptKeyword(u"MAX")) {
        SkipKeyword(u"ROWS");
        // The signed form of the primary parser is used, and no range check on the limit is made
        // here.
        statement->AddItem(ParseSignedPrimary(0).release());
    } else {
        statement->AddItem(nullptr);
    }
    return statement;
}

// --- store files -------------------------------------------------------------------------------

TWDBExprTokenPtr TWDBExprParser::ParseCopyFile(uint32_t) {
    TWDBExprTokenPtr statement = NewToken(tk::Statement, st::CopyFile);
    NextToken();
    statement->AddItem(ParseKeywordName(u"FILE", &TWDBExprParser::ParseFileName).release());
    statement->AddItem(ParseInStoreClause().release());
    statement->AddItem(ParseKeywordName(u"TO", &TWDBExprParser::ParseFileName).release());
    // The target store is optional, unlike the source store, whose clause is parsed without a
    // test. A null fourth item means that the statement named no target store.
    statement->AddItem(IsKeyword(u"IN") ? ParseInStoreClause().release() : nullptr);
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParseRenameFile(uint32_t) {
    TWDBExprTokenPtr statement = NewToken(tk::Statement, st::RenameFile);
    NextToken();
    statement->AddItem(ParseKeywordName(u"FILE", &TWDBExprParser::ParseFileName).release());
    // A rename has a single store clause, placed between the two file names, so no separate store
    // can be given for the new name.
    statement->AddItem(ParseInStoreClause().release());
    statement->AddItem(ParseKeywordName(u"TO", &TWDBExprParser::ParseFileName).release());
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParseDeleteFile(uint32_t) {
    TWDBExprTokenPtr statement = NewToken(tk::Statement, st::DeleteFile);
    NextToken();
    statement->AddItem(ParseKeywordName(u"FILE", &TWDBExprParser::ParseFileName).release());
    // The store is introduced by FROM STORE here, not through ParseInStoreClause as in the copy
    // and rename statements.
    SkipKeyword(u"FROM");
    statement->AddItem(ParseKeywordName(u"STORE", &TWDBExprParser::ParseStoreName).release());
    return statement;
}

// --- SET ---------------------------------------------------------------------------------------

TWDBExprTokenPtr TWDBExprParser::ParseSet(uint32_t) {
    TWDBExprTokenPtr statement = NewToken(tk::Statement, st::Set);
    NextToken();
    // IsKeyword is used instead of AcceptKeyword because the same token is examined again to
    // choose the subkind. It may be consumed only after that choice.
    if (IsKeyword(u"BACKUPS") || IsKeyword(u"FILES") || IsKeyword(u"UPDATES")) {
        statement->SetSubKind(IsKeyword(u"BACKUPS") ? st::SetBackupsStore
                              : IsKeyword(u"FILES") ? st::SetFilesStore
                                                    : st::SetUpdatesStore);
        NextToken();
        SkipKeyword(u"STORE");
        statement->AddItem(ParseKeywordName(u"TO", &TWDBExprParser::ParseStoreName).release());
    } else if (AcceptKeyword(u"MIGRATOR")) {
        // The subkind decides how the items are to be read: the migrator form has two, the name
        // and the USING list, while the store and collation forms have one.
        statement->SetSubKind(st::SetMigrator);
        statement->AddItem(ParseKeywordName(u"TO", &TWDBExprParser::ParseMigratorName).release());
        statement->AddItem(ParseUsingList().release());
    } else if (AcceptKeyword(u"INFORMATION")) {
        statement->SetSubKind(st::SetInformationCollate);
        SkipKeyword(u"COLLATE");
        SkipKeyword(u"TO");
        // The collation item is null when no identifier follows TO, so code using this statement
        // must accept a missing name.
        statement->AddItem(IsIdentifier() ? ParseCollationName().release() : nullptr);
    } else {
        ExpectedError(u"BACKUPS, FILES, UPDATES");
    }
    return statement;
}

// --- triggers, jobs and server sessions --------------------------------------------------------

TWDBExprTokenPtr TWDBExprParser::ParseEnable(uint32_t) {
    return ParseEnableDisable(st::Enable);
}

TWDBExprTokenPtr TWDBExprParser::ParseDisable(uint32_t) {
    return ParseEnableDisable(st::Disable);
}

TWDBExprTokenPtr TWDBExprParser::ParseEnableDisable(uint16_t id) {
    TWDBExprTokenPtr statement = NewToken(tk::Statement, id);
    NextToken();
    if (IsKeyword(u"TRIGGER") || IsKeyword(u"TRIGGERS")) {
        // Singular or plural is noted before NextToken, since the keyword is gone afterwards. The
        // plural takes no name and leaves a null item, which stands for all of them.
        const bool one = IsKeyword(u"TRIGGER");
        NextToken();
        statement->SetOptions(ok::Trigger);
        statement->AddItem(one ? ParseTriggerName().release() : nullptr);
        // The trigger form has three items: name, an always-null second item, and table. DISABLE
        // TRIGGERS ON t gives null, null, t, whereas ENABLE JOBS gives a single null. The options
        // value has to be checked before reading past the first item.
        statement->AddItem(nullptr);
        SkipKeyword(u"ON");
        statement->AddItem(ParseQualifiedTableName(0, std::u16string()).release());
    } else if (IsKeyword(u"JOB") || IsKeyword(u"JOBS")) {
        const bool one = IsKeyword(u"JOB");
        NextToken();
        statement->SetOptions(ok::Job);
        statement->AddItem(one ? ParseJobName().release() : nullptr);
    } else {
        ExpectedError(u"TRIGGER, TRIGGERS, JOB, JOBS");
    }
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParseReset(uint32_t) {
    TWDBExprTokenPtr statement = NewToken(tk::Statement, st::Reset);
    NextToken();
    if (AcceptKeyword(u"SERVER")) {
        SkipKeyword(u"SESSION");
        SkipKeyword(u"STATISTICS");
        // The options value tells the two forms apart. Each has one item, but here it is an
        // expression for the session, and in the job form it is a job name.
        statement->SetOptions(ok::ServerSessionStatistics);
        statement->AddItem(ParsePrimary(0).release());
    } else if (AcceptKeyword(u"JOB")) {
        statement->SetOptions(ok::Job);
        statement->AddItem(ParseJobName().release());
    } else {
        ExpectedError(u"SERVER SESSION STATISTICS, JOB");
    }
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParseDisconnect(uint32_t) {
    return ParseServerSession(st::Disconnect);
}

TWDBExprTokenPtr TWDBExprParser::ParseRemove(uint32_t) {
    return ParseServerSession(st::Remove);
}

TWDBExprTokenPtr TWDBExprParser::ParseServerSession(uint16_t id) {
    // DISCONNECT and REMOVE share this grammar and differ only in the statement id. The session is
    // given as a primary expression, so its value is not checked while parsing.
    TWDBExprTokenPtr statement = NewToken(tk::Statement, id);
    NextToken();
    SkipKeyword(u"SERVER");
    SkipKeyword(u"SESSION");
    statement->AddItem(ParsePrimary(0).release());
    return statement;
}

}  // namespace wrendb
