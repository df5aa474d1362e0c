// Programs run through the C interface: the failing line in LNN, reproducible random draws,
// refusals while a run is in progress on another thread, and failures that try_run_ctx reports.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <new>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "../support/context.h"
#include "qz/vm/vm.h"
#include "vm_wrapper.h"

namespace {

using namespace QZ;

// Sets the lines as the program of ctx through ctx_set_code.
bool set_code(void* ctx, std::vector<std::string> lines) {
    std::vector<char*> text;
    for (std::string& l : lines) text.push_back(l.data());
    return ctx_set_code(ctx, text.data(), text.size());
}

size_t read_reg(void* ctx, std::string name) {
    return ctx_read_reg(ctx, name.data());
}
bool write_reg(void* ctx, std::string name, size_t v) {
    return ctx_write_reg(ctx, name.data(), v);
}

TEST(CInterface, FailingLineIsLeftInLnn) {
    std::ostringstream out;
    vm_t vm(static_cast<std::ostream*>(&out));
    ASSERT_TRUE(set_code(&vm, {"GP0 1", "INC GP0;", "ECHO GP0"}));
    try {
        run_ctx(&vm);
        FAIL() << "the run must fail";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(),
                     "unexpected end of line: the operation waits for the ';' that runs it, as in ECHO GP0;");
    }
    EXPECT_EQ(read_reg(&vm, "LNN"), 2u);
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(reset_ctx(&vm));
}

TEST(CInterface, SameSeedDrawsTheSameValues) {
    const std::vector<std::string> program = {"SDE 2",        "NECHO RND;",   "NECHO UNI;",
                                              "ADD GP0 RND;", "ADD GP0 UNI;", "NECHO GP0;"};
    std::string printed[2];
    for (std::string& p : printed) {
        std::ostringstream out;
        vm_t vm(static_cast<std::ostream*>(&out));
        write_reg(&vm, "SEED", 42);
        ASSERT_TRUE(set_code(&vm, program));
        ASSERT_TRUE(run_ctx(&vm));
        p = out.str();
    }
    EXPECT_EQ(printed[0], printed[1]);
    // The program's own SEED assignment reseeds as well.
    std::ostringstream out;
    vm_t vm(static_cast<std::ostream*>(&out));
    ASSERT_TRUE(set_code(&vm, {"SEED 42"}));
    ASSERT_TRUE(run_ctx(&vm));
    ASSERT_TRUE(set_code(&vm, program));
    ASSERT_TRUE(run_ctx(&vm));
    EXPECT_EQ(out.str(), printed[0]);
}

TEST(CInterface, CallsDuringARunAreRefused) {
    std::ostringstream out;
    vm_t vm(static_cast<std::ostream*>(&out));
    // Counts GP0 up while it is below GP1; the test ends the loop by lowering GP1.
    vm.set(GP1, 1e18);
    ASSERT_TRUE(set_code(&vm, {"INC GP0;", "BLT GP0 GP1 GP2;", "NECHO ONE;"}));
    std::atomic<bool> result{false};
    std::thread runner([&] { result = run_ctx(&vm); });
    while (vm.getR(GP0) < 1.0) std::this_thread::yield();

    EXPECT_FALSE(write_reg(&vm, "MIO", 5));
    EXPECT_FALSE(set_code(&vm, {"INC GP0;"}));
    EXPECT_FALSE(reset_ctx(&vm));
    EXPECT_FALSE(run_ctx(&vm));
    EXPECT_EQ(read_reg(&vm, "MIO"), 1000u);

    vm.set(GP1, 0.0);
    runner.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(read_reg(&vm, "MIO"), 1000u);
    EXPECT_EQ(out.str(), "1\n");
    EXPECT_TRUE(reset_ctx(&vm));
}

// Progress callbacks of a host that throws: something other than a std::exception, or an
// allocation failure.
void throw_int(size_t, size_t, const char*) {
    throw 42;
}
void throw_bad_alloc(size_t, size_t, const char*) {
    throw std::bad_alloc();
}

// Whatever a line throws, try_run_ctx answers -1 with a message, LNN at the line and the context
// idle; a later good program runs.
TEST(CInterface, TryRunReportsEveryKindOfException) {
    struct Case {
        void (*callback)(size_t, size_t, const char*);
        std::string message;
    };
    const Case cases[] = {{throw_int, "the line failed with an exception of unknown type"},
                          {throw_bad_alloc, std::bad_alloc().what()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        qz_test::Context h;
        h.hold_chain<std::uint32_t, double>({2, 3, 2});
        ASSERT_TRUE(write_reg(&h.vm, "CBP", reinterpret_cast<size_t>(c.callback)));
        ASSERT_TRUE(set_code(&h.vm, {"GP0 1", "PAM 0", "GNU 2", "SAMPLE;", "GP0 2"}));
        char message[80] = "untouched";
        EXPECT_EQ(try_run_ctx(&h.vm, message, sizeof message), -1);
        EXPECT_EQ(std::string(message), c.message);
        EXPECT_EQ(read_reg(&h.vm, "LNN"), 3u);
        EXPECT_EQ(h.real(GP0), 1.0);
        EXPECT_FALSE(h.vm.running());
        ASSERT_TRUE(write_reg(&h.vm, "CBP", 0));
        ASSERT_TRUE(set_code(&h.vm, {"GP0 3"}));
        EXPECT_EQ(try_run_ctx(&h.vm, message, sizeof message), 1);
        EXPECT_EQ(h.real(GP0), 3.0);
    }
}

// A host writes the registers of the context's own objects only with 0, and only while they hold
// nothing: any other write answers false and changes nothing, so a later operation never takes a number
// for an object. Every other register still takes the raw value.
TEST(CInterface, HostWritesToObjectRegistersTakeOnlyZeroWhileEmpty) {
    const char* const object_registers[] = {"MPT", "GPT", "DPT", "PPT", "LPT", "IGN",    "MFN",
                                            "DFN", "GFN", "GPS", "NAM", "LFN", "OTHERFN"};
    static const char file_name[] = "file.csv";
    const auto text_address = reinterpret_cast<size_t>(file_name);
    qz_test::Context h;
    for (const char* name : object_registers) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(write_reg(&h.vm, name, text_address));
        EXPECT_EQ(read_reg(&h.vm, name), 0u);
        EXPECT_TRUE(write_reg(&h.vm, name, 0));
    }
    // The refused DFN leaves LDX without a file name, refused as such.
    EXPECT_TRUE(qz_test::begins_with(h.run_error({"LDX DPT;"}), "9 requires a data filename"));

    // Registers holding objects keep them.
    h.hold_chain<std::uint32_t, double>({2, 2});
    h.run({"ALG JT", "INFER;", "DFN 'a.csv'", "LPT 1,2", "IGN 3"});
    for (const char* name : object_registers) {
        const size_t held = read_reg(&h.vm, name);
        if (held == 0) continue;
        SCOPED_TRACE(name);
        EXPECT_FALSE(write_reg(&h.vm, name, 0));
        EXPECT_FALSE(write_reg(&h.vm, name, text_address));
        EXPECT_EQ(read_reg(&h.vm, name), held);
    }
    EXPECT_EQ(h.text(DFN), "a.csv");
    // Host-address and number registers take what the host writes.
    EXPECT_TRUE(write_reg(&h.vm, "EDP", text_address));
    EXPECT_EQ(read_reg(&h.vm, "EDP"), text_address);
    EXPECT_TRUE(write_reg(&h.vm, "MIO", 7));
    EXPECT_EQ(read_reg(&h.vm, "MIO"), 7u);
}

} // namespace
