// The configuration objects of the engine (databases, users, roles, stores, jobs with their
// schedules) and GRANT / REVOKE of privileges and roles. Modules, text filters, word generators
// and migrators, whose definitions are a name and a few clauses, are read by the CREATE / ALTER
// dispatch itself.

#include "engines/wrendb/foundation/wdb_date_time.h"
#include "engines/wrendb/sql/wdb_expr_parser.h"

namespace wrendb {

namespace {

// Two readers share this list. ParsePrivilegeName accepts these words, and ParseGrantOrRevoke
// tests the first word after GRANT or REVOKE against them to tell a privilege grant from a role
// grant. A word added here therefore also turns a statement that begins with it from a role grant
// into a privilege grant.
constexpr std::u16string_view kPrivilegeWords[] = {
    u"SELECT", u"INSERT",   u"UPDATE", u"DELETE",  u"CREATE",  u"ALTER",
    u"DROP",   u"MAINTAIN", u"BACKUP", u"RESTORE", u"EXECUTE",
};
// Error text for ParsePrivilegeName. It repeats kPrivilegeWords by hand, so a change to one list
// has to be made in the other too.
constexpr std::u16string_view kPrivilegeList =
    u"SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, MAINTAIN, BACKUP, RESTORE, EXECUTE";

// Schedule kinds (Options of the schedule node).
constexpr int32_t kOnce = 0, kDaily = 1, kWeekly = 2, kMonthly = 3, kEveryDays = 4, kEveryWeeks = 5,
                  kHourly = 6, kEveryHours = 7, kEveryMinutes = 8;

}  // namespace

// Builds five items in fixed positions: name, path, encryption, description, attributes. An absent
// path or encryption clause becomes a null item, so the later positions do not move.
void TWDBExprParser::ParseDatabaseDefinition(TWDBExprToken& statement, uint32_t) {
    statement.AddItem(ParseDatabaseName().release());
    if (AcceptKeyword(u"PATH")) {
        statement.AddItem(ParsePrimary(0).release());
    } else {
        // Without PATH the database has to be declared IN MEMORY; the null path item is what
        // records that choice.
        SkipKeyword(u"IN");
        SkipKeyword(u"MEMORY");
        statement.AddItem(nullptr);
    }
    if (IsKeyword(u"ENCRYPTED") || IsKeyword(u"UNENCRYPTED")) {
        // The constant is made before NextToken because IsKeyword looks at the current token. TRUE
        // stands for ENCRYPTED, FALSE for UNENCRYPTED, and a null item means that neither word was
        // written.
        TWDBExprTokenPtr encrypted = NewBooleanConstant(IsKeyword(u"ENCRYPTED"));
        NextToken();
        SkipKeyword(u"CATALOG");
        statement.AddItem(encrypted.release());
    } else {
        statement.AddItem(nullptr);
    }
    statement.AddItem(ParseDescriptionClause().release());
    statement.AddItem(ParseAttributesClause().release());
}

void TWDBExprParser::ParseUserDefinition(TWDBExprToken& statement, uint32_t) {
    statement.AddItem(ParseUserName().release());
    SkipKeyword(u"PASSWORD");
    statement.AddItem(ParsePrimary(0).release());
    statement.AddItem(ParseDescriptionClause().release());
    statement.AddItem(ParseAttributesClause().release());
}

void TWDBExprParser::ParseRoleDefinition(TWDBExprToken& statement, uint32_t) {
    statement.AddItem(ParseRoleName().release());
    statement.AddItem(ParseDescriptionClause().release());
    statement.AddItem(ParseAttributesClause().release());
}

// The store name is item 0 and slot n becomes item n, so description and attributes land at 15 and
// 16 for local and remote stores alike. REMOTE HOST h PORT p, for example, fills slots 3 and 4 and
// leaves 1, 2 and 5 null.
void TWDBExprParser::ParseStoreDefinition(TWDBExprToken& statement, uint32_t) {
    statement.AddItem(ParseStoreName().release());
    SkipKeyword(u"AS");
    TWDBExprTokenPtr slots[14];  // slots 1-14
    // Takes the slot number counted from 1, so that the numbers below equal the item positions in
    // the statement.
    auto slot = [&](int32_t n) -> TWDBExprTokenPtr& { return slots[n - 1]; };
    if (AcceptKeyword(u"LOCAL")) {
        SkipKeyword(u"PATH");
        slot(1) = ParsePrimary(0);
    } else if (AcceptKeyword(u"REMOTE")) {
        // Address or host, then port or service: one of each pair is read and the slot of the
        // other stays null. Which slot is filled tells a reader of the tree which word was used.
        if (AcceptKeyword(u"ADDRESS")) {
            slot(2) = ParsePrimary(0);
        } else if (AcceptKeyword(u"HOST")) {
            slot(3) = ParsePrimary(0);
        } else {
            ExpectedError(u"ADDRESS, HOST");
        }
        if (AcceptKeyword(u"PORT")) {
            slot(4) = ParsePrimary(0);
        } else if (AcceptKeyword(u"SERVICE")) {
            slot(5) = ParsePrimary(0);
        } else {
            ExpectedError(u"PORT, SERVICE");
        }
        slot(6) = ParseKeywordName(u"USER", &TWDBExprParser::ParseUserName);
        SkipKeyword(u"PASSWORD");
        slot(7) = ParsePrimary(0);
        slot(8) = ParseKeywordName(u"STORE", &TWDBExprParser::ParseStoreName);
        slot(9) = ParseKeywordPrimary(u"SIGNATURE");
        if (IsKeyword(u"ENCRYPTED")) {
            // An empty clause serves as a flag: its presence means ENCRYPTED, and the password, if
            // there is one, goes to slot 11.
            slot(10) = NewClause();
            NextToken();
            if (AcceptKeyword(u"WITH")) {
                SkipKeyword(u"PASSWORD");
                slot(11) = ParsePrimary(0);
            }
        }
        // The encryption password can also come without ENCRYPTED, or after it without WITH. The
        // test on slot 11 keeps a second password from replacing one already read by ENCRYPTED
        // WITH PASSWORD.
        if (!slot(11) && AcceptKeyword(u"ENCRYPTION")) {
            SkipKeyword(u"PASSWORD");
            slot(11) = ParsePrimary(0);
        }
        slot(12) = ParseCompressionClause();
        slot(13) = ParseKeywordPrimary(u"TIMEOUT");
        slot(14) = ParseKeywordPrimary(u"PING");
    } else {
        ExpectedError(u"LOCAL, REMOTE");
    }
    // Empty slots are added as null items as well; skipping them would shift the positions that
    // follow.
    for (TWDBExprTokenPtr& node : slots) {
        statement.AddItem(node.release());
    }
    statement.AddItem(ParseDescriptionClause().release());
    statement.AddItem(ParseAttributesClause().release());
}

// --- jobs --------------------------------------------------------------------------------------

TWDBExprTokenPtr TWDBExprParser::ParseDayList(const std::u16string_view* names, int32_t count,
                                              std::u16string_view duplicate,
                                              std::u16string_view missing) {
    // The list gets one item per possible name, all null at first, and a name found at names[i]
    // fills item i. The order in which the names were written is thus lost: names[4], names[1]
    // gives the same list as names[1], names[4].
    TWDBExprTokenPtr list = NewClause();
    for (int32_t i = 0; i < count; ++i) {
        list->AddItem(nullptr);
    }
    // The body runs before the comma test, so an empty list fails with the missing text, and so
    // does a comma with no name after it.
    do {
        int32_t found = -1;
        for (int32_t i = 0; i < count && found < 0; ++i) {
            if (IsKeyword(names[i])) {
                found = i;
            }
        }
        // The error call must not return: the next step would use -1 as an item index.
        if (found < 0) {
            InvalidExpressionError(missing);
        }
        // A filled item means that this name was already given in the same list.
        if (list->Item(found) != nullptr) {
            InvalidExpressionError(duplicate);
        }
        TWDBExprTokenPtr name = NewToken(tk::Constant, 0);
        // The text comes from the name table, not from the source, so it has the table's spelling
        // however the word was typed.
        name->SetText(std::u16string(names[found]));
        list->SetItem(found, name.release());
        NextToken();
    } while (AcceptKind(u','));
    return list;
}

TWDBExprTokenPtr TWDBExprParser::ParseScheduleDays() {
    return ParseDayList(kShortDayNames.data(), static_cast<int32_t>(kShortDayNames.size()),
                        u"duplicate day specified", u"at least one day must be specified");
}

TWDBExprTokenPtr TWDBExprParser::ParseScheduleMonths() {
    return ParseDayList(kShortMonthNames.data(), static_cast<int32_t>(kShortMonthNames.size()),
                        u"duplicate month specified", u"at least one month must be specified");
}

TWDBExprTokenPtr TWDBExprParser::ParseScheduleWeekday() {
    static constexpr std::u16string_view kOrdinals[] = {u"FIRST", u"SECOND", u"THIRD", u"FOURTH",
                                                        u"LAST"};
    // The result is an integer constant for the ordinal with the day as its child, both counted
    // from 1. THIRD is found at i = 2 and gives the text 3; LAST gives 5. When no ordinal word
    // stands here the text stays empty and the day is read directly.
    TWDBExprTokenPtr ordinal = NewConstant(TypeCode(TWDBDataType::Integer), std::u16string());
    for (int32_t i = 0; i < 5; ++i) {
        if (IsKeyword(kOrdinals[i])) {
            ordinal->SetText(std::u16string(1, static_cast<char16_t>(u'1' + i)));
            NextToken();
            break;
        }
    }
    int32_t day = -1;
    for (int32_t i = 0; i < static_cast<int32_t>(kShortDayNames.size()) && day < 0; ++i) {
        if (IsKeyword(kShortDayNames[i])) {
            day = i;
        }
    }
    if (day < 0) {
        InvalidExpressionError(u"a day must be specified");
    }
    // One character is enough for the number, since a week has seven days and the largest value is
    // 7.
    ordinal->AddItem(NewConstant(TypeCode(TWDBDataType::Integer),
                                 std::u16string(1, static_cast<char16_t>(u'1' + day)))
                         .release());
    NextToken();
    return ordinal;
}

// Statement items: job 0, user 1, source 2, target 3, schedule 4, interval 5, days 6, day of month
// 7, weekday 8, months 9, BETWEEN bounds 10 and 11, category 12, then description, version and
// attributes. The job's block hangs under the job name node, not under the statement.
void TWDBExprParser::ParseJobDefinition(TWDBExprToken& statement, uint32_t flags) {
    TWDBExprTokenPtr job = ParseJobName();
    // The reference is taken before release() hands the node to the statement. It is needed
    // further down to attach the block and to read the name.
    TWDBExprToken& node = *job;
    statement.AddItem(job.release());
    SkipKeyword(u"RUN");
    statement.AddItem(ParseKeywordName(u"AS", &TWDBExprParser::ParseUserName).release());
    SkipKeyword(u"FROM");
    statement.AddItem(ParsePrimary(0).release());
    SkipKeyword(u"TO");
    statement.AddItem(ParsePrimary(0).release());

    // The schedule: its node (slot 4) and slots 5-9.
    TWDBExprTokenPtr schedule = NewClause();
    // Parts that the chosen schedule does not use stay null but are still added. EVERY 2 WEEKS ON
    // with a day list sets every and days; MONTHLY ON DAY 15 OF with a month list sets monthDay
    // and months.
    TWDBExprTokenPtr every, days, monthDay, weekday, months;
    // For schedules whose day list may be left out. Without ON, days stays null; WEEKLY and EVERY
    // n WEEKS ask for ON and a list instead.
    auto optionalDays = [&]() {
        if (AcceptKeyword(u"ON")) {
            days = ParseScheduleDays();
        }
    };
    if (AcceptKeyword(u"ONCE")) {
        schedule->SetOptions(kOnce);
    } else if (AcceptKeyword(u"HOURLY")) {
        schedule->SetOptions(kHourly);
        optionalDays();
    } else if (AcceptKeyword(u"DAILY")) {
        schedule->SetOptions(kDaily);
        optionalDays();
    } else if (AcceptKeyword(u"WEEKLY")) {
        schedule->SetOptions(kWeekly);
        SkipKeyword(u"ON");
        days = ParseScheduleDays();
    } else if (AcceptKeyword(u"MONTHLY")) {
        schedule->SetOptions(kMonthly);
        SkipKeyword(u"ON");
        // MONTHLY takes either a day number after the word DAY or an ordinal with a weekday, such
        // as SECOND and a day name. One of monthDay and weekday is set, and the other stays null.
        if (AcceptKeyword(u"DAY")) {
            monthDay = ParsePrimary(0);
        } else {
            weekday = ParseScheduleWeekday();
        }
        SkipKeyword(u"OF");
        months = ParseScheduleMonths();
    } else if (AcceptKeyword(u"EVERY")) {
        // The number is read before its unit, so the schedule kind is known only once the word
        // after it has been seen.
        every = ParsePrimary(0);
        if (AcceptKeyword(u"MINUTES")) {
            schedule->SetOptions(kEveryMinutes);
            optionalDays();
        } else if (AcceptKeyword(u"HOURS")) {
            schedule->SetOptions(kEveryHours);
            optionalDays();
        } else if (AcceptKeyword(u"DAYS")) {
            schedule->SetOptions(kEveryDays);
        } else if (AcceptKeyword(u"WEEKS")) {
            schedule->SetOptions(kEveryWeeks);
            SkipKeyword(u"ON");
            days = ParseScheduleDays();
        } else {
            ExpectedError(u"DAYS, WEEKS");
        }
    } else {
        ExpectedError(u"ONCE, HOURLY, DAILY, WEEKLY, MONTHLY, EVERY");
    }
    statement.AddItem(schedule.release());
    statement.AddItem(every.release());
    statement.AddItem(days.release());
    statement.AddItem(monthDay.release());
    statement.AddItem(weekday.release());
    statement.AddItem(months.release());

    SkipKeyword(u"BETWEEN");
    // Both bounds are read as primaries, which leaves the AND between them to be taken as a
    // separator and not as a logical operator.
    statement.AddItem(ParsePrimary(0).release());
    SkipKeyword(u"AND");
    statement.AddItem(ParsePrimary(0).release());
    statement.AddItem(ParseKeywordPrimary(u"CATEGORY").release());

    // An empty clause and four nulls go in front of the block under the job node, so the block is
    // the sixth item added here.
    node.AddItem(NewClause().release());
    for (int slot = 1; slot <= 4; ++slot) {
        node.AddItem(nullptr);
    }
    // The capture opens just before the block and is closed just after it, so the stored source
    // holds the block without the schedule before it or the description after it.
    BeginCapture();
    node.AddItem(ParseBeginBlock(flags | pf::AllowDatabaseOperations).release());
    // For a job named nightly the text is JOB "nightly", a line break and the captured block.
    statement.SetText(StoredDefinition(u"JOB", node.Name(), u"\r\n", EndCapture()));
    statement.AddItem(ParseDescriptionClause().release());
    statement.AddItem(ParseVersionClause().release());
    statement.AddItem(ParseAttributesClause().release());
}

// --- privileges and roles ----------------------------------------------------------------------

TWDBExprTokenPtr TWDBExprParser::ParsePrivilegeName() {
    for (std::u16string_view word : kPrivilegeWords) {
        if (IsKeyword(word)) {
            TWDBExprTokenPtr privilege = NewToken(tk::PrivilegeName, 0);
            // Name and source are taken before NextToken, which replaces the current token.
            privilege->SetName(GetTokenSource());
            NextToken();
            return privilege;
        }
    }
    // No return follows, so this method relies on ExpectedError not coming back.
    ExpectedError(kPrivilegeList);
}

TWDBExprTokenPtr TWDBExprParser::ParseGrant(uint32_t) {
    return ParseGrantOrRevoke(st::GrantPrivileges, st::GrantRoles, u"TO");
}

TWDBExprTokenPtr TWDBExprParser::ParseRevoke(uint32_t) {
    return ParseGrantOrRevoke(st::RevokePrivileges, st::RevokeRoles, u"FROM");
}

TWDBExprTokenPtr TWDBExprParser::ParseGrantOrRevoke(uint16_t privilegeId, uint16_t roleId,
                                                    std::u16string_view preposition) {
    // Starts as a privilege statement and is changed to roleId once the first word proves to be no
    // privilege. The layouts differ: a privilege statement holds privileges, object and grantees,
    // a role statement holds roles and users.
    TWDBExprTokenPtr statement = NewToken(tk::Statement, privilegeId);
    NextToken();
    // Looks at the word without consuming it, so that either branch can read it again from the
    // start.
    bool privileges = IsKeyword(u"ALL");
    for (std::u16string_view word : kPrivilegeWords) {
        privileges = privileges || IsKeyword(word);
    }
    if (!privileges) {
        // A role grant: roles TO / FROM users.
        statement->SetSubKind(roleId);
        TWDBExprTokenPtr roles = NewClause();
        do {
            roles->AddItem(ParseRoleName().release());
        } while (AcceptKind(u','));
        statement->AddItem(roles.release());
        SkipKeyword(preposition);
        TWDBExprTokenPtr users = NewClause();
        do {
            users->AddItem(ParseUserName().release());
        } while (AcceptKind(u','));
        statement->AddItem(users.release());
        return statement;
    }
    TWDBExprTokenPtr list = NewClause();
    // ALL becomes a single privilege node with that name and is not expanded. It is missing from
    // kPrivilegeWords, so it cannot be mixed into a list: SELECT, ALL fails in ParsePrivilegeName.
    if (IsKeyword(u"ALL")) {
        TWDBExprTokenPtr all = NewToken(tk::PrivilegeName, 0);
        all->SetName(u"ALL");
        NextToken();
        SkipKeyword(u"PRIVILEGES");
        list->AddItem(all.release());
    } else {
        do {
            list->AddItem(ParsePrivilegeName().release());
        } while (AcceptKind(u','));
    }
    statement->AddItem(list.release());
    SkipKeyword(u"ON");
    // The name node alone is added; the object word itself is not recorded on the statement.
    if (AcceptKeyword(u"DATABASE")) {
        statement->AddItem(ParseDatabaseName().release());
    } else if (AcceptKeyword(u"STORE")) {
        statement->AddItem(ParseStoreName().release());
    } else if (AcceptKeyword(u"TABLE")) {
        statement->AddItem(ParseQualifiedTableName(0, std::u16string()).release());
    } else if (AcceptKeyword(u"VIEW")) {
        statement->AddItem(ParseViewName().release());
    } else if (AcceptKeyword(u"PROCEDURE")) {
        statement->AddItem(ParseProcedureName().release());
    } else if (AcceptKeyword(u"FUNCTION")) {
        statement->AddItem(ParseFunctionName().release());
    } else {
        ExpectedError(u"DATABASE, STORE, TABLE, VIEW, PROCEDURE, FUNCTION");
    }
    // TO for GRANT and FROM for REVOKE, as passed in by ParseGrant and ParseRevoke.
    SkipKeyword(preposition);
    TWDBExprTokenPtr grantees = NewClause();
    do {
        grantees->AddItem(ParseGranteeName().release());
    } while (AcceptKind(u','));
    statement->AddItem(grantees.release());
    return statement;
}

}  // namespace wrendb
