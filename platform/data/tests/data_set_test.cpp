/*
 * Exercises the data set base class through an in-memory data set: navigation, editing, events,
 * bookmarks, searching, calculated and lookup fields, filters and master-detail links. Most tests
 * start from MakeCustomers, five fixed rows whose values make each expected result easy to work
 * out. EventLog and small counters record what the data set tells the outside, and the tests
 * compare those records after each step. State carries over within a test, so the position left by
 * one check is the starting point of the next.
 */
#include "platform/data/data_set.h"

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/data/data_source.h"
#include "platform/data/db_error.h"
#include "platform/data/tests/memory_data_set.h"
#include "platform/text/unicode.h"

namespace platform {
namespace {

using testing::MemoryColumn;
using testing::TMemoryDataSet;

// Quantities run from 1 to 5 and prices from 1.5 to 7.5. The ID is passed empty for the store to
// number, and Name is the one required column. "Paris" and "paris" differ in case on purpose, for
// the search and filter tests. The window is the number of records buffered at once.
std::unique_ptr<TMemoryDataSet> MakeCustomers(int window = 1) {
    auto dataSet = std::make_unique<TMemoryDataSet>(std::vector<MemoryColumn>{
        {u"ID", TFieldType::ftAutoInc},
        {u"Name", TFieldType::ftString, 20, true},
        {u"City", TFieldType::ftWideString, 20},
        {u"Qty", TFieldType::ftInteger},
        {u"Price", TFieldType::ftFloat},
    });
    dataSet->SetName(u"Customers");
    dataSet->SetWindow(window);
    const char16_t* names[] = {u"Smith", u"Jones", u"Smythe", u"Brown", u"Miller"};
    const char16_t* cities[] = {u"Paris", u"London", u"paris", u"Rome", u"London"};
    for (int i = 0; i < 5; ++i) {
        dataSet->AddRow({Variant(), Variant(names[i]), Variant(cities[i]), Variant(i + 1),
                         Variant(1.5 * (i + 1))});
    }
    return dataSet;
}

// Moves the cursor: it walks from the first record to the end and leaves the data set at Eof on
// its last visible record.
std::u16string Names(TDataSet& dataSet) {
    std::u16string names;
    dataSet.First();
    while (!dataSet.Eof()) {
        names += dataSet.FieldByName(u"Name")->AsString() + u",";
        dataSet.Next();
    }
    return names;
}

// Returns a marker text when nothing is thrown, so a missing error shows up as a readable mismatch
// in the comparison.
std::u16string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        return e.Message();
    }
    return u"(no error)";
}

// Records every event of a data set in order.
struct EventLog {
    std::vector<std::string> events;
    // The handlers keep a pointer to this log, so the log has to live as long as the data set can
    // still raise events.
    void Attach(TDataSet& d) {
        auto add = [this](const char* name) {
            return [this, name](TDataSet&) { events.push_back(name); };
        };
        d.BeforeOpen = add("BeforeOpen");
        d.AfterOpen = add("AfterOpen");
        d.BeforeClose = add("BeforeClose");
        d.AfterClose = add("AfterClose");
        d.BeforeInsert = add("BeforeInsert");
        d.AfterInsert = add("AfterInsert");
        d.BeforeEdit = add("BeforeEdit");
        d.AfterEdit = add("AfterEdit");
        d.BeforePost = add("BeforePost");
        d.AfterPost = add("AfterPost");
        d.BeforeCancel = add("BeforeCancel");
        d.AfterCancel = add("AfterCancel");
        d.BeforeDelete = add("BeforeDelete");
        d.AfterDelete = add("AfterDelete");
        d.BeforeScroll = add("BeforeScroll");
        d.AfterScroll = add("AfterScroll");
        d.OnNewRecord = add("OnNewRecord");
    }
    // Hands over the events and leaves an empty list, so each check sees just what happened since
    // the one before.
    std::vector<std::string> Take() { return std::exchange(events, {}); }
};

using Events = std::vector<std::string>;

// The parameter is the buffer window. Results must not depend on it, so the same expectations hold
// for each size.
class DataSetWindowTest : public ::testing::TestWithParam<int> {};

TEST_P(DataSetWindowTest, WalksBothWaysWithBofAndEof) {
    auto d = MakeCustomers(GetParam());
    d->Open();
    EXPECT_TRUE(d->Bof());
    EXPECT_FALSE(d->Eof());
    EXPECT_EQ(d->RecordCount(), 5);
    EXPECT_EQ(Names(*d), u"Smith,Jones,Smythe,Brown,Miller,");
    EXPECT_TRUE(d->Eof());
    EXPECT_EQ(d->FieldByName(u"Name")->AsString(), u"Miller");  // Eof stays on the last record
    d->Last();
    std::u16string backwards;
    // Bof turns true when a move before the first record is tried, not on arriving there, so Smith
    // is still collected.
    while (!d->Bof()) {
        backwards += d->FieldByName(u"Name")->AsString() + u",";
        d->Prior();
    }
    EXPECT_EQ(backwards, u"Miller,Brown,Smythe,Jones,Smith,");
    d->First();
    // MoveBy answers the steps really taken. From record 1 three steps reach record 4, then 10
    // asked gives 1 to record 5, and -10 asked gives -4 back to record 1.
    EXPECT_EQ(d->MoveBy(3), 3);
    EXPECT_EQ(d->RecNo(), 4);
    EXPECT_EQ(d->MoveBy(10), 1);
    EXPECT_TRUE(d->Eof());
    EXPECT_EQ(d->MoveBy(-10), -4);
    EXPECT_TRUE(d->Bof());
    EXPECT_EQ(d->FieldByName(u"Name")->AsString(), u"Smith");
}

TEST_P(DataSetWindowTest, InsertAppendDeleteKeepTheWindowInOrder) {
    auto d = MakeCustomers(GetParam());
    d->Open();
    d->MoveBy(2);  // Smythe
    // The new record goes in front of the current one, so it ends up between Jones and Smythe.
    d->Insert();
    d->FieldByName(u"Name")->SetAsString(u"Inserted");
    d->Post();
    EXPECT_EQ(d->FieldByName(u"Name")->AsString(), u"Inserted");
    // The five rows took the numbers 1 to 5, so the next one is 6. It is visible at once, without
    // a refresh.
    EXPECT_EQ(d->FieldByName(u"ID")->AsInteger(), 6);  // the stored auto-increment shows
    d->Append();
    d->FieldByName(u"Name")->SetAsString(u"Appended");
    d->Post();
    EXPECT_EQ(d->FieldByName(u"Name")->AsString(), u"Appended");
    // Append puts its record at the end, wherever the cursor stood before.
    EXPECT_EQ(Names(*d), u"Smith,Jones,Inserted,Smythe,Brown,Miller,Appended,");
    d->First();
    d->Next();
    d->Delete();  // Jones: the next record becomes current
    EXPECT_EQ(d->FieldByName(u"Name")->AsString(), u"Inserted");
    d->Last();
    d->Delete();  // the last one: the new last becomes current
    EXPECT_EQ(d->FieldByName(u"Name")->AsString(), u"Miller");
    EXPECT_EQ(Names(*d), u"Smith,Inserted,Smythe,Brown,Miller,");
    // Five rows, two added and two deleted.
    EXPECT_EQ(d->RowCount(), 5);
}

// 1 buffers just the current record, 2 and 4 make the window slide over the five rows, and 10
// holds them all with room to spare.
INSTANTIATE_TEST_SUITE_P(Windows, DataSetWindowTest, ::testing::Values(1, 2, 4, 10));

TEST(DataSetTest, EventsAndStatesFollowTheDocumentedOrder) {
    auto d = MakeCustomers();
    EventLog log;
    log.Attach(*d);
    TDataSource source;
    std::vector<TDataSetState> states;
    // The handler is set before the data set is attached, so the first state change of the opening
    // is caught too.
    source.OnStateChange = [&](TDataSource& s) { states.push_back(s.State()); };
    source.SetDataSet(d.get());

    d->Open();
    EXPECT_EQ(log.Take(), (Events{"BeforeOpen", "AfterOpen", "AfterScroll"}));
    d->Next();
    EXPECT_EQ(log.Take(), (Events{"BeforeScroll", "AfterScroll"}));
    d->Edit();
    EXPECT_EQ(d->State(), TDataSetState::dsEdit);
    EXPECT_EQ(log.Take(), (Events{"BeforeEdit", "AfterEdit"}));
    d->FieldByName(u"Qty")->SetAsInteger(42);
    EXPECT_TRUE(d->Modified());
    d->Post();
    EXPECT_EQ(log.Take(), (Events{"BeforePost", "AfterPost"}));
    EXPECT_EQ(d->FieldByName(u"Qty")->AsInteger(), 42);
    d->Insert();
    // An insert leaves the current record, so the scroll events occur inside it: BeforeScroll
    // after BeforeInsert, and AfterScroll last of all.
    EXPECT_EQ(log.Take(), (Events{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert",
                                  "AfterScroll"}));
    d->Cancel();
    EXPECT_EQ(log.Take(), (Events{"BeforeCancel", "AfterCancel"}));
    EXPECT_EQ(d->FieldByName(u"Name")->AsString(), u"Jones");  // back where the insert began
    d->Delete();
    // Deleting also changes the current record and brings scroll events, but it leaves the state
    // at browse and adds nothing to the recorded states.
    EXPECT_EQ(log.Take(), (Events{"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}));
    d->Close();
    EXPECT_EQ(log.Take(), (Events{"BeforeClose", "AfterClose"}));
    using enum TDataSetState;
    // Open gives browse, Edit and Post give edit and browse, Insert and Cancel give insert and
    // browse, and Close gives inactive. Next and Delete leave no trace here.
    EXPECT_EQ(states, (std::vector<TDataSetState>{dsBrowse, dsEdit, dsBrowse, dsInsert, dsBrowse,
                                                  dsInactive}));
}

TEST(DataSetTest, CheckBrowseModePostsAModifiedEditAndCancelsAnUnmodifiedOne) {
    auto d = MakeCustomers();
    d->Open();
    d->Edit();
    d->FieldByName(u"City")->SetAsString(u"Oslo");
    // Leaving a changed record stores it without an explicit Post; coming back with Prior shows
    // the stored value.
    d->Next();  // posts
    d->Prior();
    EXPECT_EQ(d->FieldByName(u"City")->AsString(), u"Oslo");
    // An insert with no value entered is dropped when the cursor moves on. Otherwise Post would
    // have failed on the required Name, or the row count would be 6.
    d->Insert();
    d->Next();  // nothing typed: cancelled
    EXPECT_EQ(d->RowCount(), 5);
}

TEST(DataSetTest, EditingErrorsAndChecks) {
    auto d = MakeCustomers();
    d->Open();
    try {
        d->FieldByName(u"Name")->SetAsString(u"x");
        // FAIL ends the test when no exception came, so the message check cannot be skipped
        // unnoticed. The blocks below use the same pattern.
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), u"Customers: Dataset not in edit or insert mode");
    }
    d->Insert();
    try {
        // Name is required and still empty. The failed Post keeps the record in insert state,
        // which is why the test has to cancel before going on.
        d->Post();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), u"Field 'Name' must have a value");
    }
    EXPECT_EQ(d->State(), TDataSetState::dsInsert);
    d->Cancel();
    // A read-only field does not stop Edit; the error comes when that field is written. A
    // read-only table, further down, is refused at Edit itself.
    d->FieldByName(u"City")->SetReadOnly(true);
    d->Edit();
    try {
        d->FieldByName(u"City")->SetAsString(u"x");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), u"Field 'City' cannot be modified");
    }
    d->Cancel();
    d->ReadOnlyTable = true;
    try {
        d->Edit();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), u"Customers: Cannot modify a read-only dataset");
    }
    d->Close();
    // A closed data set has no cursor to move and, with default fields, no field to find.
    EXPECT_THROW(d->First(), EDatabaseError);
    EXPECT_THROW(d->FieldByName(u"Nope"), EDatabaseError);
}

TEST(DataSetTest, PostErrorHandlerRetriesAbortsOrFails) {
    auto d = MakeCustomers();
    d->Open();
    int calls = 0;
    // The handler reads this variable by reference, so the test changes the answer for later calls
    // without installing a new handler.
    TDataAction answer = TDataAction::daRetry;
    d->OnPostError = [&](TDataSet& dataSet, EDatabaseError& e, TDataAction& action) {
        ++calls;
        EXPECT_NE(std::string(e.what()).find("must have a value"), std::string::npos);
        action = answer;
        // Retrying makes sense only after the cause is removed. Without a name the next try would
        // fail in the same way and ask the handler again.
        if (answer == TDataAction::daRetry) {
            dataSet.FieldByName(u"Name")->SetAsString(u"Fixed");
        }
    };
    d->Insert();
    d->Post();  // the handler mends the record and retries
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(d->FieldByName(u"Name")->AsString(), u"Fixed");
    answer = TDataAction::daAbort;
    d->Insert();
    // Abort raises the silent EAbort and leaves the insert open, so the next Post works on the
    // same unfinished record.
    EXPECT_THROW(d->Post(), EAbort);
    EXPECT_EQ(d->State(), TDataSetState::dsInsert);
    // With daFail the original error reaches the caller instead of EAbort.
    answer = TDataAction::daFail;
    EXPECT_THROW(d->Post(), EDatabaseError);
    d->Cancel();
}

TEST(DataSetTest, SilentAbortInBeforePostKeepsTheEdit) {
    auto d = MakeCustomers();
    d->Open();
    d->BeforePost = [](TDataSet& dataSet) {
        // The empty name is caught here, before anything is stored, so cancelling can still bring
        // back the old value.
        if (dataSet.FieldByName(u"Name")->AsString().empty()) {
            throw EAbort();
        }
    };
    d->Edit();
    d->FieldByName(u"Name")->SetAsString(u"");
    EXPECT_THROW(d->Post(), EAbort);
    EXPECT_EQ(d->State(), TDataSetState::dsEdit);
    d->Cancel();
    EXPECT_EQ(d->FieldByName(u"Name")->AsString(), u"Smith");
}

TEST(DataSetTest, BookmarksGoBackToRecords) {
    // Three buffers for five rows: after Last, the window no longer reaches back to the first
    // record, so returning to the Smith bookmark has to fetch it again.
    auto d = MakeCustomers(3);
    d->Open();
    d->MoveBy(3);
    const TBookmark brown = d->GetBookmark();
    ASSERT_FALSE(brown.empty());
    d->First();
    const TBookmark smith = d->GetBookmark();
    d->Last();
    d->GotoBookmark(brown);
    EXPECT_EQ(d->FieldByName(u"Name")->AsString(), u"Brown");
    // The result follows record order: Smith stands before Brown, giving -1, equal bookmarks give
    // 0, and an empty bookmark sorts before a real one.
    EXPECT_EQ(d->CompareBookmarks(smith, brown), -1);
    EXPECT_EQ(d->CompareBookmarks(brown, brown), 0);
    EXPECT_EQ(d->CompareBookmarks(TBookmark{}, brown), -1);
    // Next goes from Brown to Miller. Deleting that record must leave bookmarks of other records
    // valid.
    d->Next();
    d->Delete();  // Miller
    d->GotoBookmark(smith);
    EXPECT_EQ(d->FieldByName(u"Name")->AsString(), u"Smith");
}

TEST(DataSetTest, LocateWithPartialAndCaseInsensitiveOptions) {
    auto d = MakeCustomers();
    d->Open();
    using enum TLocateOption;
    // "sm" is the start of "Smith" only when case is ignored, so the partial option alone finds
    // nothing.
    EXPECT_FALSE(d->Locate(u"Name", Variant(u"sm"), TLocateOptions{loPartialKey}));
    EXPECT_TRUE(
        d->Locate(u"Name", Variant(u"sm"), TLocateOptions{loPartialKey, loCaseInsensitive}));
    EXPECT_EQ(d->FieldByName(u"Name")->AsString(), u"Smith");
    // Both keys must match in the same record. "PARIS" fits Smith and Smythe when case is ignored,
    // and "Smy" then decides for Smythe.
    EXPECT_TRUE(d->Locate(u"City;Name", VarArrayOf({u"PARIS", u"Smy"}),
                          TLocateOptions{loPartialKey, loCaseInsensitive}));
    EXPECT_EQ(d->FieldByName(u"Name")->AsString(), u"Smythe");
    EXPECT_TRUE(d->Locate(u"Qty", Variant(4), TLocateOptions{}));
    EXPECT_EQ(d->FieldByName(u"Name")->AsString(), u"Brown");
    // Not found: the position stays and navigation continues from it.
    EXPECT_FALSE(d->Locate(u"Name", Variant(u"Nobody"), TLocateOptions{}));
    EXPECT_EQ(d->FieldByName(u"Name")->AsString(), u"Brown");
    d->Next();
    EXPECT_EQ(d->FieldByName(u"Name")->AsString(), u"Miller");
    try {
        // Separators and blanks alone name no field, which is an error and not a search without a
        // match.
        d->Locate(u" ; ", Variant(1), TLocateOptions{});
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), u"Customers: No fields specified for locate");
    }
}

TEST(DataSetTest, LookupAnswersWithoutMoving) {
    auto d = MakeCustomers(2);
    d->Open();
    d->Next();
    // One result field gives a plain value, and several give an array in the order they were
    // named.
    EXPECT_EQ(d->Lookup(u"Name", Variant(u"Brown"), u"City"), Variant(u"Rome"));
    EXPECT_EQ(d->Lookup(u"Name", Variant(u"Brown"), u"City;Qty"),
              VarArrayOf({Variant(u"Rome"), Variant(4)}));
    // No match gives null, not an error.
    EXPECT_TRUE(d->Lookup(u"Name", Variant(u"Nobody"), u"City").IsNull());
    // The search passed over other records, yet Jones is still current and Next goes on to Smythe.
    // With two buffers this shows that the window was left intact too.
    EXPECT_EQ(d->FieldByName(u"Name")->AsString(), u"Jones");
    d->Next();
    EXPECT_EQ(d->FieldByName(u"Name")->AsString(), u"Smythe");
}

TEST(DataSetTest, CalculatedFieldsAreRecomputedOnScrollAndOnChange) {
    auto d = MakeCustomers(3);
    TField& total = d->CreateField(TFieldType::ftFloat, u"Total", TFieldKind::fkCalculated);
    TField& label = d->CreateField(TFieldType::ftString, u"Label", TFieldKind::fkCalculated, 30);
    // Creating a field by hand switches off the automatic ones, so the stored columns have to be
    // created as well, or the handler below would not find Qty, Price and Name.
    const std::tuple<TFieldType, const char16_t*, int> persistent[] = {
        {TFieldType::ftAutoInc, u"ID", 0},
        {TFieldType::ftString, u"Name", 20},
        {TFieldType::ftWideString, u"City", 20},
        {TFieldType::ftInteger, u"Qty", 0},
        {TFieldType::ftFloat, u"Price", 0}};
    for (const auto& [type, name, size] : persistent) {
        d->CreateField(type, name, TFieldKind::fkData, size);
    }
    int calculations = 0;
    // Computes from the record being calculated, reached through the argument, and may write
    // calculated fields although the data set is not in an edit state.
    d->OnCalcFields = [&](TDataSet& dataSet) {
        ++calculations;
        dataSet.FieldByName(u"Total")->SetAsFloat(dataSet.FieldByName(u"Qty")->AsInteger() *
                                                  dataSet.FieldByName(u"Price")->AsFloat());
        dataSet.FieldByName(u"Label")->SetAsString(dataSet.FieldByName(u"Name")->AsString() + u"!");
    };
    d->Open();
    EXPECT_FALSE(d->DefaultFields());
    EXPECT_EQ(total.FieldNo(), -1);
    // Each calculated field takes its data size plus one byte: 8 + 1 for the float, and 31 + 1 for
    // the string, whose 30 characters are followed by a NUL.
    EXPECT_EQ(d->CalcFieldsSize(), 9 + 32);
    EXPECT_DOUBLE_EQ(total.AsFloat(), 1.5);
    d->MoveBy(3);
    // Three steps from Smith lead to Brown, with quantity 4 and price 6.0.
    EXPECT_DOUBLE_EQ(total.AsFloat(), 4 * 6.0);
    EXPECT_EQ(label.AsString(), u"Brown!");
    // The exact number of calls is left open, as it depends on how many records get buffered.
    EXPECT_GT(calculations, 0);
    d->Edit();
    d->FieldByName(u"Qty")->SetAsInteger(10);
    // The new quantity of 10 times the unchanged price of 6.0, visible before Post.
    EXPECT_DOUBLE_EQ(total.AsFloat(), 60.0);  // AutoCalcFields recomputes during the edit
    d->Post();
    EXPECT_DOUBLE_EQ(total.AsFloat(), 60.0);
    // Outside the calculation handler a calculated field obeys the same state check as other
    // fields.
    EXPECT_THROW(total.SetAsFloat(1), EDatabaseError);  // browse state
}

TEST(DataSetTest, LookupFieldTakesItsValueFromTheLookupDataSet) {
    auto cities = std::make_unique<TMemoryDataSet>(std::vector<MemoryColumn>{
        {u"Code", TFieldType::ftWideString, 20}, {u"Country", TFieldType::ftString, 20}});
    cities->AddRow({Variant(u"Paris"), Variant(u"France")});
    cities->AddRow({Variant(u"London"), Variant(u"England")});
    cities->Open();
    auto d = MakeCustomers();
    // City has to be created by hand because it is the key of the lookup; with hand-made fields no
    // column appears by itself.
    d->CreateField(TFieldType::ftWideString, u"City", TFieldKind::fkData, 20);
    d->CreateField(TFieldType::ftString, u"Name", TFieldKind::fkData, 20);
    TField& country = d->CreateField(TFieldType::ftString, u"Country", TFieldKind::fkLookup, 20);
    // The value of City is searched in Code of the other data set, and Country of the record found
    // becomes this field's value. Smith's "Paris" thus gives "France".
    country.SetKeyFields(u"City");
    country.SetLookupDataSet(cities.get());
    country.SetLookupKeyFields(u"Code");
    country.SetLookupResultField(u"Country");
    d->Open();
    EXPECT_EQ(country.AsString(), u"France");
    d->Next();
    EXPECT_EQ(country.AsString(), u"England");
    // Two steps from Jones lead to Brown. A key without a match makes the field null and does not
    // raise an error.
    d->MoveBy(2);  // Rome: no such city
    EXPECT_TRUE(country.IsNull());
    d->Close();
    // The data set is closed first, then its lookup partner is destroyed while the field still
    // refers to it. The field must drop the pointer, since a later Open would otherwise use freed
    // memory.
    cities.reset();  // the field forgets the destroyed data set
    EXPECT_EQ(country.LookupDataSet(), nullptr);
    EXPECT_THROW(d->Open(), EDatabaseError);  // lookup information incomplete
}

TEST(DataSetTest, FilterHidesRecords) {
    auto d = MakeCustomers();
    // Setting the filter text has no effect until Filtered is switched on, as the first walk
    // shows.
    d->SetFilter(u"City=paris");
    d->SetFilterOptions(TFilterOptions{TFilterOption::foCaseInsensitive});
    d->Open();
    EXPECT_EQ(Names(*d), u"Smith,Jones,Smythe,Brown,Miller,");  // not Filtered yet
    d->SetFiltered(true);
    // Ignoring case, "Paris" and "paris" both match, which keeps rows 1 and 3. RecordCount then
    // counts the visible rows.
    EXPECT_EQ(Names(*d), u"Smith,Smythe,");
    EXPECT_EQ(d->RecordCount(), 2);
    // New options apply at once while the filter is on. With case respected, only the "paris" of
    // Smythe is left.
    d->SetFilterOptions(TFilterOptions{});
    EXPECT_EQ(Names(*d), u"Smythe,");
    // The text is emptied so that the handler alone decides. Filtered stays on, so the handler
    // takes effect without another call.
    d->SetFilter(u"");
    d->SetOnFilterRecord([](TDataSet& dataSet, bool& accept) {
        EXPECT_EQ(dataSet.State(), TDataSetState::dsFilter);
        // Keeps the even quantities, 2 and 4, which belong to Jones and Brown.
        accept = dataSet.FieldByName(u"Qty")->AsInteger() % 2 == 0;
    });
    EXPECT_EQ(Names(*d), u"Jones,Brown,");
}

TEST(DataSetTest, ExceptionInOnFilterRecordIsReportedAndKeepsAccept) {
    std::vector<std::string> reported;
    // This handler is set by a free function and so outlasts the data set. It holds a reference to
    // the local list and therefore has to be removed at the end of the test.
    SetApplicationExceptionHandler([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& error) {
            reported.push_back(error.what());
        }
    });
    auto d = MakeCustomers();
    d->SetOnFilterRecord([](TDataSet& dataSet, bool& accept) {
        const int qty = dataSet.FieldByName(u"Qty")->AsInteger();
        // Two cases of the same rule: what accept holds at the throw counts. Quantity 2 clears it
        // first and is hidden, while quantity 3 throws with it untouched and stays visible.
        if (qty == 2) {
            accept = false;
            throw EDatabaseError("rejected on purpose");
        }
        if (qty == 3) {
            throw EDatabaseError("accepted anyway");
        }
    });
    d->SetFiltered(true);
    d->Open();
    EXPECT_EQ(Names(*d), u"Smith,Smythe,Brown,Miller,");
    // Only the presence of reports is checked, because the handler runs again whenever a record is
    // read again.
    EXPECT_FALSE(reported.empty());
    SetApplicationExceptionHandler(nullptr);
}

TEST(DataSetTest, DetailFollowsMasterThroughADataSource) {
    auto customers = MakeCustomers();
    auto orders = std::make_unique<TMemoryDataSet>(std::vector<MemoryColumn>{
        {u"OrderNo", TFieldType::ftInteger}, {u"CustID", TFieldType::ftInteger}});
    // Customer 1 has orders 100 and 102, customer 2 has 101, customer 3 has 103, and customers 4
    // and 5 have none.
    for (auto [order, customer] : {std::pair{100, 1}, {101, 2}, {102, 1}, {103, 3}}) {
        orders->AddRow({Variant(order), Variant(customer)});
    }
    TDataSource master;
    master.SetDataSet(customers.get());
    // The detail listens to the master through the data source. ID on the master side is matched
    // with CustID on the detail side.
    orders->SetMasterSource(&master);
    orders->SetMasterFields(u"ID");
    orders->SetDetailFields(u"CustID");
    customers->Open();
    orders->Open();
    // Walks the detail only, so the master stays on its record and the link does not change during
    // the walk.
    auto orderNumbers = [&] {
        std::u16string numbers;
        for (orders->First(); !orders->Eof(); orders->Next()) {
            numbers += orders->FieldByName(u"OrderNo")->AsString() + u",";
        }
        return numbers;
    };
    EXPECT_EQ(orderNumbers(), u"100,102,");
    customers->Next();
    EXPECT_EQ(orderNumbers(), u"101,");
    customers->DisableControls();
    customers->Next();
    // With controls disabled the master has moved to customer 3, but the detail still shows the
    // order of customer 2. Enabling them delivers the missed change.
    EXPECT_EQ(orders->FieldByName(u"OrderNo")->AsInteger(), 101);  // not told yet
    customers->EnableControls();
    EXPECT_EQ(orders->FieldByName(u"OrderNo")->AsInteger(), 103);
    customers->Next();
    // Customer 4 has no orders, so the detail is open but empty.
    EXPECT_TRUE(orders->IsEmpty());
    // A master that depends on its detail is refused.
    TDataSource detailSource;
    detailSource.SetDataSet(orders.get());
    try {
        customers->SetMasterSource(&detailSource);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), u"Customers: Circular datalinks are not allowed");
    }
    // Nor can the master source show its own detail.
    EXPECT_THROW(master.SetDataSet(orders.get()), EDatabaseError);
    // The refused assignment leaves the earlier data set attached.
    EXPECT_EQ(master.DataSet(), customers.get());
    // A closed master releases the detail: it shows every order again.
    customers->Close();
    EXPECT_EQ(orderNumbers(), u"100,101,102,103,");
    orders->Close();
}

TEST(DataSetTest, DisabledControlsGetOneChangeWhenEnabled) {
    auto d = MakeCustomers();
    TDataSource source;
    int changes = 0;
    source.OnDataChange = [&](TDataSource&, TField*) { ++changes; };
    source.SetDataSet(d.get());
    d->Open();
    // Opening reports changes as well, so the count starts again from here.
    changes = 0;
    d->Next();
    EXPECT_EQ(changes, 1);
    d->DisableControls();
    // The calls nest. After two disables the first enable still keeps quiet, and the second one
    // reports both moves as a single change.
    d->DisableControls();
    d->Next();
    d->Next();
    d->EnableControls();
    EXPECT_EQ(changes, 1);
    d->EnableControls();
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(d->ControlsDisabled());
}

TEST(DataSetTest, EmptyDataSet) {
    EventLog log;  // outlives the data set, whose destructor closes it
    TMemoryDataSet d({{u"Name", TFieldType::ftString, 10}});
    log.Attach(d);
    d.Open();
    EXPECT_EQ(log.Take(), (Events{"BeforeOpen", "AfterOpen"}));  // no record: no AfterScroll
    EXPECT_TRUE(d.IsEmpty());
    EXPECT_TRUE(d.Bof());
    EXPECT_TRUE(d.Eof());
    // No step can be taken, so the answer is 0 and no error is raised.
    EXPECT_EQ(d.MoveBy(1), 0);
    EXPECT_TRUE(d.FieldByName(u"Name")->IsNull());
    EXPECT_EQ(d.RecordCount(), 0);
    EXPECT_TRUE(d.GetBookmark().empty());
    EXPECT_EQ(MessageOf([&] { d.Delete(); }), u"Cannot perform this operation on an empty dataset");
    // With no record to change, Edit starts a new one. Cancelling it leaves the data set empty
    // again.
    d.Edit();  // nothing to edit: inserts
    EXPECT_EQ(d.State(), TDataSetState::dsInsert);
    d.Cancel();
    EXPECT_TRUE(d.IsEmpty());
    d.Insert();
    d.FieldByName(u"Name")->SetAsString(u"first");
    d.Post();
    EXPECT_FALSE(d.IsEmpty());
    EXPECT_EQ(d.RecNo(), 1);
    // Reading the data again must keep the one stored record current.
    d.Refresh();
    EXPECT_EQ(d.FieldByName(u"Name")->AsString(), u"first");
}

TEST(DataSetTest, WindowResizeKeepsTheActiveRecord) {
    auto d = MakeCustomers(2);
    d->Open();
    d->MoveBy(3);
    // With no buffers left the data set still has to know its place, because the next window is
    // filled around Brown and not from the start.
    d->SetWindow(0);  // all buffers freed, as before a change of the record layout
    EXPECT_EQ(d->Window(), 0);
    d->SetWindow(3);
    EXPECT_EQ(d->FieldByName(u"Name")->AsString(), u"Brown");
    EXPECT_EQ(Names(*d), u"Smith,Jones,Smythe,Brown,Miller,");
}

TEST(DataSetTest, BlockReadScrollsWithoutTellingControls) {
    auto d = MakeCustomers();
    TDataSource source;
    int changes = 0;
    source.OnDataChange = [&](TDataSource&, TField*) { ++changes; };
    source.SetDataSet(d.get());
    // Block reading needs an open cursor, so the same call fails here and succeeds after Open.
    EXPECT_THROW(d->SetBlockReadSize(10), EDatabaseError);  // closed
    d->Open();
    d->SetBlockReadSize(10);
    EXPECT_EQ(d->State(), TDataSetState::dsBlockRead);
    changes = 0;
    d->Next();
    d->Next();
    // Two moves and no report, yet the fields follow the cursor: from Smith two steps lead to
    // Smythe.
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(d->FieldByName(u"Name")->AsString(), u"Smythe");
    d->SetBlockReadSize(0);
    EXPECT_EQ(d->State(), TDataSetState::dsBrowse);
}

TEST(DataSetTest, AppendRecordAndBlobData) {
    TMemoryDataSet d({{u"No", TFieldType::ftInteger}, {u"Data", TFieldType::ftBlob}});
    d.Open();
    d.AppendRecord({Variant(1), Variant::FromBytes({9, 8, 7})});
    // InsertRecord places its row in front of the current one, so number 2 stands first and Next
    // leads back to number 1. Values not given stay null.
    d.InsertRecord({Variant(2)});
    EXPECT_EQ(d.FieldByName(u"No")->AsInteger(), 2);
    EXPECT_TRUE(d.FieldByName(u"Data")->IsNull());
    d.Next();
    std::vector<uint8_t> bytes;
    // Field numbers count from 1, so 2 is the Data column. The result is the number of bytes, and
    // the bytes themselves come back in the argument.
    EXPECT_EQ(d.GetBlobFieldData(2, bytes), 3);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{9, 8, 7}));
    // SetFields writes into the current record and needs an edit or insert state, unlike
    // AppendRecord and InsertRecord, which enter one themselves.
    EXPECT_THROW(d.SetFields({Variant(3)}), EDatabaseError);
    EXPECT_EQ(MessageOf([&] { d.Locate(u"Data", Variant(1), TLocateOptions{}); }),
              u"Blob field 'Data' not allowed in locate or lookup");
}

TEST(DataSetTest, OldValueShowsTheRecordBeforeTheEdit) {
    auto d = MakeCustomers();
    d->Open();
    d->Edit();
    d->FieldByName(u"Name")->SetAsString(u"Changed");
    // Before Post the field answers with both values: the stored one as OldValue and the typed one
    // as its current text.
    EXPECT_EQ(d->FieldByName(u"Name")->OldValue(), Variant(u"Smith"));
    EXPECT_EQ(d->FieldByName(u"Name")->AsString(), u"Changed");
    d->Cancel();
    EXPECT_EQ(d->FieldByName(u"Name")->AsString(), u"Smith");
}

TEST(DataSetTest, FieldValuesAndFieldDefs) {
    auto d = MakeCustomers();
    d->Open();
    EXPECT_TRUE(d->DefaultFields());
    EXPECT_EQ(d->FieldDefs().Count(), 5);
    // Definitions are found without regard to case, so "city" finds City.
    EXPECT_EQ(d->FieldDefs().Find(u"city").DataType(), TFieldType::ftWideString);
    EXPECT_EQ(d->FieldValues(u"Name;Qty"), VarArrayOf({Variant(u"Smith"), Variant(1)}));
    d->Edit();
    // Names are separated by semicolons and the blank after one is ignored. The values are matched
    // to the names by position.
    d->SetFieldValues(u"Name; Qty", VarArrayOf({Variant(u"Smit"), Variant(7)}));
    d->Post();
    EXPECT_EQ(d->FieldByName(u"Qty")->AsInteger(), 7);
    // Index counts from 0, so the second column has 1.
    EXPECT_EQ(d->FieldByName(u"Name")->Index(), 1);
    EXPECT_THROW(d->CreateField(TFieldType::ftInteger, u"X"), EDatabaseError);  // open
    d->Close();
    EXPECT_EQ(d->FieldCount(), 0);  // default fields go with the cursor
    // Update has to rebuild the cleared definitions from the source. The data set was closed
    // before the call, and the last check shows that it is closed again afterwards.
    d->FieldDefs().Clear();
    d->FieldDefs().Update();  // opens the cursor for the structure only
    EXPECT_EQ(d->FieldDefs().Count(), 5);
    EXPECT_FALSE(d->Active());
}

}  // namespace
}  // namespace platform
