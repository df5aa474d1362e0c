// The context of the dispatch tests, with model containers, graphs and data tables built in C++
// and handed to it as if its own operations had made them.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "../support/context.h"
#include "qz/data/categorical_csv_data.h"
#include "qz/graph/generated.h"
#include "qz/ops/held.h"
#include "qz/vm/vm.h"

// A context of the test; hold_chain hands it a chain model.
class DispatchTest : public ::testing::Test, public qz_test::Context {};
