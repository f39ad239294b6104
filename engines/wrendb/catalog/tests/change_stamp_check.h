#pragma once
// A test program's check of the configuration's change stamp: with it registered, every
// kept-tree check (TreeMatchesFile) also compares the tree when the stamp says it is unchanged,
// and the program fails at its end when the two ever disagreed.

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_config_object_manager.h"

namespace wrendb::testing {

class ChangeStampCheck : public ::testing::Environment {
public:
    void SetUp() override { TWDBConfigObjectManager::SetCheckChangeStamps(true); }
    void TearDown() override {
        EXPECT_EQ(TWDBConfigObjectManager::ChangeStampMisses(), 0)
            << "a tree whose change stamp did not move wrote another body";
    }
};

}  // namespace wrendb::testing
