// The unit's start-up and shutdown around the whole test program, as a program does it.

#include <gtest/gtest.h>

#include "engines/tarn/components/tarn_engine.h"

namespace {

class TComponentsEnvironment : public ::testing::Environment {
public:
    void SetUp() override { tarn::InitializeTarnComponents(); }
    void TearDown() override { tarn::FinalizeTarnComponents(); }
};

const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new TComponentsEnvironment);

}  // namespace
