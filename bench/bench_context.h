// A context driven through the C interface, as a host drives it: the benchmarks of whole operations
// write its registers and run program lines through it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "vm_wrapper.h"

class BenchContext {
public:
    BenchContext() = default;
    ~BenchContext() { destroy_ctx(ctx_); }
    BenchContext(const BenchContext&) = delete;
    BenchContext& operator=(const BenchContext&) = delete;

    void reg(const char* name, std::size_t value) {
        std::string r = name;
        ctx_write_reg(ctx_, r.data(), value);
    }
    void program(std::vector<std::string> lines) {
        std::vector<char*> text;
        for (auto& l : lines) text.push_back(l.data());
        ctx_set_code(ctx_, text.data(), text.size());
        run_ctx(ctx_);
    }
    void* handle() const { return ctx_; }

private:
    void* ctx_ = create_ctx();
};
