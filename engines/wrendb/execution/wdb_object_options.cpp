/*
 * Turns the parsed clauses of a definition statement into property settings on a configuration or
 * catalog object. Each applier reads fixed item slots of the statement node, where a null slot
 * means the clause was not written. Expression clauses are evaluated and converted, while names
 * and parser constants are read straight from their tokens. The index appliers share one path:
 * they set the type, empty the column list and rebuild it column by column, resolving collations
 * on the way.
 */
#include "engines/wrendb/execution/wdb_object_options.h"

#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_data_types.h"
#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_job.h"
#include "engines/wrendb/catalog/wdb_role.h"
#include "engines/wrendb/catalog/wdb_store.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/catalog/wdb_word_generator.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "engines/wrendb/foundation/wdb_value.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_evaluator.h"

namespace wrendb {

namespace {

// Index types of the catalog.
constexpr int32_t kIndexTypeNormal = 0;
constexpr int32_t kIndexTypeText = 4;
// Job schedules whose weekdays apply.
constexpr int32_t kMonthly = 3;
constexpr int32_t kEveryDays = 4;

// The item must not be null: EvaluateItem answers null for it and the result is dereferenced at
// once. Optional clauses are therefore tested before the call. The same holds for IntegerOf.
std::u16string TextOf(TWDBExprEvaluator& evaluator, TWDBExprToken* item) {
    return EvaluateItem(evaluator, item)->GetAsString();
}

int32_t IntegerOf(TWDBExprEvaluator& evaluator, TWDBExprToken* item) {
    return EvaluateItem(evaluator, item)->GetAsInteger();
}

// A one-digit constant of the parser (0 when it has no text).
int32_t DigitOf(const TWDBExprToken& item) {
    // Only the first character counts and it is not checked to be a digit: "3" gives 3, but "12"
    // would give 1.
    return item.Text().empty() ? 0 : item.Text()[0] - u'0';
}

// A Boolean constant item of the parser ("TRUE" / "FALSE").
bool FlagOf(const TWDBExprToken& item) {
    // Just these two spellings are true; anything else, "True" included, is false.
    return item.Text() == u"TRUE" || item.Text() == u"true";
}

void ApplyAttributes(TWDBExprEvaluator& evaluator, TWDBExprToken* item,
                     TWDBLockableConfigObject& object) {
    if (item != nullptr) {
        object.SetAttributes(TextOf(evaluator, item));
    }
}

// A day or month list: flag i (1-based) is on when entry i is present; all on without a list.
template <typename Set>
void ApplyDayList(const TWDBExprToken* list, int32_t count, Set set) {
    for (int32_t i = 0; i < count; ++i) {
        // An entry counts by its position, not its content, and every flag is written, so old
        // flags do not survive. With count 7 and the list [x, null, x], flags 1 and 3 go on, 2
        // goes off for its null entry, and 4 to 7 go off because they lie past the list's end.
        const bool on = list == nullptr || (i < list->ItemCount() && list->Item(i) != nullptr);
        set(i + 1, on);
    }
}

}  // namespace

TWDBValue* EvaluateItem(TWDBExprEvaluator& evaluator, TWDBExprToken* item) {
    if (item == nullptr) {
        return nullptr;
    }
    evaluator.Evaluate(item);
    // Evaluate leaves its result on the token, so it is read back from there; callers use the
    // pointer at once and do not free it.
    return TWDBExprEvaluator::TokenValue(item);
}

void ApplyDescription(TWDBExprEvaluator& evaluator, TWDBExprToken* item,
                      TWDBConfigObject& object) {
    if (item != nullptr) {
        object.SetDescription(TextOf(evaluator, item));
    }
}

void ApplyCollationName(const TWDBConfig& config, TWDBExprToken& token) {
    std::u16string base;
    bool caseInsensitive = false, accentInsensitive = false, kanaInsensitive = false,
         widthInsensitive = false;
    ParseCollationName(token.Name(), base, caseInsensitive, accentInsensitive, kanaInsensitive,
                       widthInsensitive);
    // The lookup comes before the flags are written, so an unknown name raises its error with the
    // token still unchanged. That error is also why the result is dereferenced without a test.
    token.SetCollation(config.Collations().FindByName(base, true)->ID());
    token.SetCaseInsensitive(caseInsensitive);
    token.SetAccentInsensitive(accentInsensitive);
    token.SetKanaInsensitive(kanaInsensitive);
    token.SetWidthInsensitive(widthInsensitive);
}

// ---- Configuration objects ----

void ApplyDatabaseOptions(TWDBExprEvaluator& evaluator, const TWDBExprToken& statement,
                          TWDBDatabaseContainer& database) {
    // The path alone decides where the database lives. Both branches write both properties, so
    // altering a database to in-memory also clears its old path.
    if (statement.Item(1) != nullptr) {
        database.SetInMemory(false);
        database.SetPath(TextOf(evaluator, statement.Item(1)));
    } else {
        database.SetInMemory(true);
        database.SetPath(u"");
    }
    if (statement.Item(2) != nullptr) {
        database.SetEncryptedCatalog(FlagOf(*statement.Item(2)));
    }
    ApplyDescription(evaluator, statement.Item(3), database);
    ApplyAttributes(evaluator, statement.Item(4), database);
}

void ApplyUserOptions(TWDBExprEvaluator& evaluator, const TWDBExprToken& statement,
                      TWDBUser& user) {
    // Unlike the other user clauses the password is set unconditionally, so slot 1 must hold an
    // expression in ALTER as well as in CREATE.
    user.SetPassword(TextOf(evaluator, statement.Item(1)));
    ApplyDescription(evaluator, statement.Item(2), user);
    ApplyAttributes(evaluator, statement.Item(3), user);
}

void ApplyRoleOptions(TWDBExprEvaluator& evaluator, const TWDBExprToken& statement,
                      TWDBRole& role) {
    ApplyDescription(evaluator, statement.Item(1), role);
    ApplyAttributes(evaluator, statement.Item(2), role);
}

void ApplyJobOptions(TWDBExprEvaluator& evaluator, const TWDBConfig& config,
                     const TWDBExprToken& statement, TWDBJob& job) {
    job.SetRoutineText(statement.Text());
    job.SetRunAsUser(
        static_cast<TWDBUser&>(*config.Users().FindByName(statement.Item(1)->Name(), true)));
    // An altered job already has a schedule. Interval, weekdays, months and day position are
    // cleared first, because the code below sets only those its schedule kind uses; a job moved
    // off the monthly kind would otherwise keep its old months.
    job.SetInterval(0);
    job.SetStartDate(EvaluateItem(evaluator, statement.Item(2))->GetAsDate());
    job.SetEndDate(EvaluateItem(evaluator, statement.Item(3))->GetAsDate());
    for (int32_t day = 1; day <= 7; ++day) {
        job.SetDay(day, false);
    }
    for (int32_t month = 1; month <= 12; ++month) {
        job.SetMonth(month, false);
    }
    job.SetDayNumber(0);
    job.SetDayOfWeek(0);
    job.SetWeekOrdinal(0);

    // The parser's number is cast to the enum as it is, and compared with the constants above, so
    // all three must keep the same numbering.
    const int32_t kind = statement.Item(4)->Options();
    job.SetScheduleType(static_cast<TWDBJobScheduleType>(kind));
    if (statement.Item(5) != nullptr) {
        job.SetInterval(IntegerOf(evaluator, statement.Item(5)));
    }
    auto setDay = [&](int32_t day, bool on) { job.SetDay(day, on); };
    if (kind == kMonthly) {
        // A day number takes precedence over the week form, and the form not used stays 0 from the
        // reset. In the week form, a token "2" holding an item "1" gives ordinal 2 and weekday 1,
        // the second Monday.
        if (statement.Item(7) != nullptr) {
            job.SetDayNumber(IntegerOf(evaluator, statement.Item(7)));
        } else if (TWDBExprToken* weekday = statement.Item(8)) {
            // The parser's digits: the ordinal (1..5, FIRST .. LAST) with the weekday (1..7,
            // Monday first) as its item.
            job.SetWeekOrdinal(DigitOf(*weekday));
            job.SetDayOfWeek(weekday->ItemCount() > 0 && weekday->Item(0) != nullptr
                                 ? DigitOf(*weekday->Item(0))
                                 : 0);
        }
        // The months apply to both monthly forms; without a list all twelve are on.
        ApplyDayList(statement.Item(9), 12, [&](int32_t month, bool on) { job.SetMonth(month, on); });
    } else if (kind != kEveryDays && kind != 0) {
        // Reached by kinds other than 0, 3 and 4, where a missing list means all seven days. For
        // those three kinds the weekdays stay off from the reset.
        ApplyDayList(statement.Item(6), 7, setDay);
    }
    job.SetStartTime(EvaluateItem(evaluator, statement.Item(10))->GetAsTime());
    job.SetEndTime(EvaluateItem(evaluator, statement.Item(11))->GetAsTime());
    // A missing category is written as empty, whereas a missing description, version or attributes
    // clause keeps the present value.
    job.SetCategory(statement.Item(12) != nullptr ? TextOf(evaluator, statement.Item(12))
                                                  : std::u16string());
    ApplyDescription(evaluator, statement.Item(13), job);
    if (statement.Item(14) != nullptr) {
        job.SetVersion(EvaluateItem(evaluator, statement.Item(14))->GetAsDecimal());
    }
    ApplyAttributes(evaluator, statement.Item(15), job);
}

void ApplyStoreOptions(TWDBExprEvaluator& evaluator, const TWDBEngineManagerSettings& settings,
                       const TWDBExprToken& statement, TWDBStore& store) {
    auto item = [&](int32_t slot) { return statement.Item(slot); };
    // Slot 1 alone picks the store type, and each branch writes only the properties of its own
    // type.
    if (item(1) != nullptr) {
        store.SetStoreType(kStoreTypeLocal);
        store.SetLocalFlag(false);
        store.SetPath(TextOf(evaluator, item(1)));
    } else {
        store.SetStoreType(kStoreTypeRemote);
        // Address and host are alternatives: setting one blanks the other, and the address wins if
        // both are given. With neither, both stay as they are. Port and service below follow the
        // same pattern, with port 0 as the blank.
        if (item(2) != nullptr) {
            store.SetAddress(TextOf(evaluator, item(2)));
            store.SetHost(u"");
        } else if (item(3) != nullptr) {
            store.SetHost(TextOf(evaluator, item(3)));
            store.SetAddress(u"");
        }
        if (item(4) != nullptr) {
            store.SetPort(IntegerOf(evaluator, item(4)));
            store.SetService(u"");
        } else if (item(5) != nullptr) {
            store.SetService(TextOf(evaluator, item(5)));
            store.SetPort(0);
        }
        // From here on, a missing clause is overwritten with a setting or default, so an ALTER
        // that omits the signature goes back to the settings' one instead of keeping the store's
        // own.
        store.SetSignature(item(9) != nullptr ? TextOf(evaluator, item(9))
                                              : settings.Signature());
        // The presence of the item is the answer; its text is not read, unlike the catalog
        // encryption flag of a database.
        store.SetEncrypted(item(10) != nullptr);
        store.SetEncryptionPassword(item(11) != nullptr ? TextOf(evaluator, item(11))
                                                        : settings.RemoteEncryptionPassword());
        store.SetCompression(item(12) != nullptr ? IntegerOf(evaluator, item(12))
                                                 : kDefaultStoreCompression);
        store.SetTimeout(item(13) != nullptr ? IntegerOf(evaluator, item(13))
                                             : kDefaultStoreTimeout);
        if (item(14) != nullptr) {
            const int32_t interval = IntegerOf(evaluator, item(14));
            store.SetPing(true);
            // Intervals below the minimum, zero and negative ones included, are raised to it
            // without an error.
            store.SetPingInterval(interval >= kMinStorePingInterval ? interval : kMinStorePingInterval);
        } else {
            store.SetPing(false);
            store.SetPingInterval(kDefaultStorePingInterval);
        }
        // User and remote store are identifiers, so their names are taken unevaluated and become
        // empty when absent. The password between them is an expression and needs its item.
        store.SetUserName(item(6) != nullptr ? item(6)->Name() : std::u16string());
        store.SetPassword(TextOf(evaluator, item(7)));
        store.SetRemoteStore(item(8) != nullptr ? item(8)->Name() : std::u16string());
    }
    ApplyDescription(evaluator, item(15), store);
    ApplyAttributes(evaluator, item(16), store);
}

// ---- Indexes ----

void AddIndexColumn(const TWDBConfig& config, TWDBBaseTable& table, TWDBIndex& index,
                    TWDBExprToken& column) {
    // The table column is looked up before anything is added, so an unknown name raises its error
    // without leaving an unbound column in the index.
    auto& bound = static_cast<TWDBColumn&>(*table.Columns().FindByName(column.Name(), true));
    auto& added = static_cast<TWDBIndexColumn&>(index.Columns().Add(index.Columns().NewItem()));
    added.SetColumn(bound);
    // The suffixes have fixed positions, 1 for the collation and 2 for the direction. The item
    // count is tested first because a plain column may carry neither.
    TWDBExprToken* collate = column.ItemCount() > 1 ? column.Item(1) : nullptr;
    if (collate != nullptr && collate->ItemCount() > 0 && collate->Item(0) != nullptr) {
        TWDBExprToken& name = *collate->Item(0);
        // This must run before the next line, which reads the collation ID it stores on the token.
        ApplyCollationName(config, name);
        added.SetCollation(name.Collation());
    }
    TWDBExprToken* direction = column.ItemCount() > 2 ? column.Item(2) : nullptr;
    if (direction != nullptr && direction->SubKind() == lt::Descending) {
        added.SetDescending(true);
    }
}

namespace {

void ApplyIndexColumns(const TWDBConfig& config, const TWDBExprToken& statement,
                       TWDBBaseTable& table, TWDBIndex& index) {
    // Clearing first makes the statement's list replace the old columns instead of extending them.
    // It happens even when slot 2 is null, which leaves the index without columns.
    index.Columns().Clear();
    if (TWDBExprToken* columns = statement.Item(2)) {
        for (int32_t i = 0; i < columns->ItemCount(); ++i) {
            AddIndexColumn(config, table, index, *columns->Item(i));
        }
    }
}

}  // namespace

void ApplyIndexOptions(TWDBExprEvaluator& evaluator, const TWDBConfig& config,
                       const TWDBExprToken& statement, TWDBBaseTable& table, TWDBIndex& index) {
    index.SetType(kIndexTypeNormal);
    ApplyIndexColumns(config, statement, table, index);
    ApplyDescription(evaluator, statement.Item(3), index);
}

void ApplyTextIndexOptions(TWDBExprEvaluator& evaluator, const TWDBConfig& config,
                           const TWDBExprToken& statement, TWDBBaseTable& table,
                           TWDBIndex& index) {
    index.SetType(kIndexTypeText);
    // Without the clause the index keeps the word length it has.
    if (statement.Item(4) != nullptr) {
        index.SetIndexedWordLength(IntegerOf(evaluator, statement.Item(4)));
    }
    ApplyIndexColumns(config, statement, table, index);
    ApplyDescription(evaluator, statement.Item(3), index);
    // There are three cases: no item keeps the present filter column, an item with an empty name
    // removes it, and any other name must be a column of this table. The word generator below
    // works alike, but is looked up in the configuration.
    if (TWDBExprToken* filter = statement.Item(5)) {
        index.SetFilterTypeColumn(
            filter->Name().empty()
                ? nullptr
                : static_cast<TWDBColumn*>(table.Columns().FindByName(filter->Name(), true)));
    }
    if (TWDBExprToken* generator = statement.Item(6)) {
        index.SetWordGenerator(generator->Name().empty()
                                   ? nullptr
                                   : static_cast<TWDBWordGenerator*>(
                                         config.WordGenerators().FindByName(generator->Name(),
                                                                            true)));
    }
}

}  // namespace wrendb
