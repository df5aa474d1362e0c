// A context on a string stream, with helpers to run programs and read registers.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "../support/context.h"
#include "qz/vm/vm.h"

// The context helpers of tests/support as a GoogleTest fixture.
class VmTest : public ::testing::Test, public qz_test::Context {};
