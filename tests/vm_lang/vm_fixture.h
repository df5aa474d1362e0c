// A context on a string stream, with helpers to run programs and read registers.
#pragma once

#include <bit>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "qz/vm/vm.h"

class VmTest : public ::testing::Test {
protected:
    std::ostringstream out;
    QZ::vm_t vm{static_cast<std::ostream*>(&out)};

    // Sets the program and runs it; exceptions of the run pass through.
    void run(std::vector<std::string> lines) {
        vm.setCode(new std::vector<std::string>(std::move(lines)));
        vm.run();
    }

    // Runs the program and answers the message of the exception E it must throw.
    template <typename E = std::logic_error>
    std::string run_error(std::vector<std::string> lines) {
        try {
            run(std::move(lines));
        } catch (const E& e) {
            return e.what();
        }
        ADD_FAILURE() << "the program did not throw the expected exception";
        return "";
    }

    double real(QZ::VarType v) const { return std::bit_cast<double>(vm.get(v)); }
    std::string text(QZ::VarType v) const {
        const std::string* s = vm.getS(v);
        return s ? *s : "<none>";
    }
};
