// The unit's start-up and shutdown around the whole test program, as a program does it.

#include <gtest/gtest.h>

#include "engines/wrendb/components/wdb_engine.h"

namespace {

class TComponentsEnvironment : public ::testing::Environment {
public:
    void SetUp() override { wrendb::InitializeWDBComponents(); }
    void TearDown() override { wrendb::FinalizeWDBComponents(); }
};

const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new TComponentsEnvironment);

}  // namespace
