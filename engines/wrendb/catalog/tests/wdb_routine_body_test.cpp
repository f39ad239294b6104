// Trigger and job bodies compile through the routine grammars of their kinds.
#include <memory>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/tests/catalog_fixture.h"
#include "engines/wrendb/catalog/wdb_job.h"
#include "engines/wrendb/catalog/wdb_trigger.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"

namespace wrendb {
namespace {

using testing::ExpectWDBError;
using testing::TestCatalog;

// Compile keeps its result in the body, where Token gives the root of the tree: its kind tells
// which grammar ran and its name is the one written in the text.
TEST(RoutineBodyTest, TriggerBodiesParseWithTheTriggerGrammar) {
    TestCatalog db(1);
    TWDBBaseTable& table = db.AddTable(db.NewTable(u"T"));
    std::unique_ptr<TWDBConfigObject> item = table.Triggers().NewItem();
    auto& trigger = static_cast<TWDBTrigger&>(*item);
    trigger.SetName(u"Audit");
    trigger.SetActionTime(1);
    trigger.SetActionType(1);
    trigger.Body().SetText(
        u"TRIGGER \"Audit\"\r\nBEGIN\r\n  DECLARE x INTEGER;\r\n  SET x = 1;\r\nEND");
    table.Triggers().Add(std::move(item));
    trigger.Body().Compile();
    ASSERT_NE(trigger.Body().Token(), nullptr);
    EXPECT_EQ(trigger.Body().Token()->Kind(), tk::TriggerName);
    EXPECT_EQ(trigger.Body().Token()->Name(), u"Audit");

    // The assignment has no target, so the text fails inside the block although its heading is
    // right.
    trigger.Body().SetText(u"TRIGGER \"Audit\"\r\nBEGIN\r\n  SET ;\r\nEND");
    ExpectWDBError([&] { trigger.Body().Compile(); }, kErrorSQL);
    // This text would suit a job. The grammar follows from the object that owns the body, not from
    // the first word of the text.
    trigger.Body().SetText(u"JOB \"Audit\" BEGIN END");  // another kind's grammar
    ExpectWDBError([&] { trigger.Body().Compile(); }, kErrorSQL);
}

// A job's Parse hands the tree to the caller instead of keeping it to be read through Token.
TEST(RoutineBodyTest, JobBodiesParseWithTheJobGrammar) {
    TWDBConfig config(1);
    TWDBJob job(&config);
    job.SetName(u"Nightly");
    job.SetRoutineText(u"JOB \"Nightly\"\r\nBEGIN\r\n  DECLARE n INTEGER;\r\nEND");
    TWDBExprTokenPtr tree = job.Routine().Parse();
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->Kind(), tk::JobName);
    EXPECT_EQ(tree->Name(), u"Nightly");
    // The declaration is valid by itself, but a job body must open its block before declaring
    // anything.
    job.SetRoutineText(u"JOB \"Nightly\"\r\nDECLARE n INTEGER;");  // no BEGIN
    ExpectWDBError([&] { job.Routine().Parse(); }, kErrorSQL);
}

}  // namespace
}  // namespace wrendb
