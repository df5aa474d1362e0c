// Contexts through the C functions: programs, runs and their refusals, reset, destruction,
// the interrupt flag.
#include <csignal>
#include <cstddef>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "qz/graph/generated.h"
#include "qz/vm/break_if.h"
#include "qz/vm/vm.h"
#include "vm_wrapper.h"

namespace {

using QZ::vm_t;

// Drives contexts through the C functions and looks at the same object as a vm_t to see what each
// call did. A context is created, given a program and registers, run, reset and destroyed; while a
// run is in progress, calls that would change it are refused, but registers can still be read. The
// ownership tests count live objects to follow what reset, release and destruction free. name()
// only drops const so that literals fit the char* parameters.
char* name(const char* s) {
    return const_cast<char*>(s);
}

class Context : public ::testing::Test {
protected:
    void* ctx = create_ctx();
    // Another view of ctx, so it must be declared after it; it dangles once the context is
    // destroyed.
    vm_t& vm = *static_cast<vm_t*>(ctx);
    void TearDown() override { destroy_ctx(ctx); }
};

TEST(ContextLifetime, CreateDestroyAndVersion) {
    EXPECT_EQ(version(), 1u);
    // Destroying a null context must do nothing.
    destroy_ctx(nullptr);
    void* ctx = create_ctx();
    ASSERT_NE(ctx, nullptr);
    destroy_ctx(ctx);
}

TEST_F(Context, EmptyProgramsRun) {
    EXPECT_TRUE(run_ctx(ctx)); // never given a program
    EXPECT_TRUE(ctx_set_code(ctx, nullptr, 0));
    EXPECT_TRUE(run_ctx(ctx));
    // LNN is the line counter, back at 0 once a run has reached the end.
    EXPECT_EQ(ctx_read_reg(ctx, name("LNN")), 0u);
    char* comments[] = {name("# first"), name("")};
    EXPECT_TRUE(ctx_set_code(ctx, comments, 2));
    EXPECT_TRUE(run_ctx(ctx));
    EXPECT_EQ(ctx_read_reg(ctx, name("LNN")), 0u);
}

TEST_F(Context, SetCodeCopiesAndReplacesTheProgram) {
    std::string first = "# a", second = "# b";
    char* one[] = {first.data()};
    ASSERT_TRUE(ctx_set_code(ctx, one, 1));
    first[2] = 'x'; // the host's texts stay the host's
    ASSERT_EQ(vm.getCode()->size(), 1u);
    EXPECT_EQ((*vm.getCode())[0], "# a");
    // A leftover counter of 5 must not survive the new program, which has only two lines.
    ctx_write_reg(ctx, name("LNN"), 5);
    char* two[] = {second.data(), second.data()};
    ASSERT_TRUE(ctx_set_code(ctx, two, 2));
    EXPECT_EQ(vm.getCode()->size(), 2u);
    EXPECT_EQ((*vm.getCode())[1], "# b");
    EXPECT_EQ(ctx_read_reg(ctx, name("LNN")), 0u);
}

TEST_F(Context, RunStartingPastTheEndResetsTheCounter) {
    char* lines[] = {name("# a")};
    ctx_set_code(ctx, lines, 1);
    ctx_write_reg(ctx, name("LNN"), 9);
    EXPECT_TRUE(run_ctx(ctx));
    EXPECT_EQ(ctx_read_reg(ctx, name("LNN")), 0u);
}

TEST_F(Context, CallsDuringARunAreRefused) {
    char* lines[] = {name("# a"), name("ECHO MIO;")};
    ctx_set_code(ctx, lines, 2);
    ctx_write_reg(ctx, name("MIO"), 7);
    // The output channel's listener is a callback while a run is in progress.
    int calls = 0;
    // ECHO writes to the output channel, which calls this listener in the middle of the run. Each
    // changing call must return false, and MIO stays 7 rather than 8.
    vm.out().buffer.F.push_back([&](const std::string&) {
        ++calls;
        EXPECT_TRUE(vm.running());
        EXPECT_FALSE(ctx_write_reg(ctx, name("MIO"), 8));
        EXPECT_FALSE(ctx_set_code(ctx, nullptr, 0));
        EXPECT_FALSE(reset_ctx(ctx));
        EXPECT_FALSE(run_ctx(ctx));
        EXPECT_EQ(ctx_read_reg(ctx, name("MIO")), 7u);
        EXPECT_EQ(vm.getCode()->size(), 2u);
    });
    EXPECT_TRUE(run_ctx(ctx));
    // Without at least one call, the expectations inside the listener would never have been
    // checked.
    EXPECT_GE(calls, 1);
    // The listener refers to the local variable calls, so it is removed before the test returns.
    // The second run shows that the refused calls left the context usable.
    vm.out().buffer.F.clear();
    EXPECT_TRUE(run_ctx(ctx));
    EXPECT_FALSE(vm.running());
}

TEST_F(Context, CallsFromAnotherThreadDuringARunAreRefused) {
    // The program spins until GP0 becomes non-zero, then jumps past its end.
    char* lines[] = {name("# wait"), name("BNZ GP0 MIO;"), name("BRA NXX;")};
    ASSERT_TRUE(ctx_set_code(ctx, lines, 3));
    ctx_write_reg(ctx, name("MIO"), 1000);
    std::thread runner([this] { EXPECT_TRUE(run_ctx(ctx)); });
    while (!vm.running()) std::this_thread::yield();
    // The wait above ensures that the run has begun, so these calls meet a busy context. KXX still
    // reads 4 below, which shows that the write did not get through.
    EXPECT_FALSE(ctx_write_reg(ctx, name("KXX"), 9));
    EXPECT_FALSE(ctx_set_code(ctx, nullptr, 0));
    EXPECT_FALSE(reset_ctx(ctx));
    EXPECT_FALSE(run_ctx(ctx));
    EXPECT_EQ(ctx_read_reg(ctx, name("KXX")), 4u);
    EXPECT_EQ(ctx_read_reg(ctx, name("MIO")), 1000u);
    // Sets the register directly on the vm_t, because ctx_write_reg is refused during the run.
    // Without this the loop would not end and join would wait forever.
    vm.set(QZ::GP0, 1.0); // as the program itself would
    runner.join();
    EXPECT_FALSE(vm.running());
    EXPECT_EQ(ctx_read_reg(ctx, name("LNN")), 0u);
    EXPECT_EQ(vm.getCode()->size(), 3u);
    EXPECT_TRUE(ctx_write_reg(ctx, name("KXX"), 9));
}

TEST_F(Context, FailedRunLeavesTheContextIdle) {
    // The third line is no valid command. Lines count from 0, so the counter stops at 2.
    char* lines[] = {name("# a"), name("# b"), name("\x01")};
    ctx_set_code(ctx, lines, 3);
    EXPECT_THROW(run_ctx(ctx), std::logic_error);
    EXPECT_FALSE(vm.running());
    EXPECT_EQ(ctx_read_reg(ctx, name("LNN")), 2u);
    // The next run starts again at the failing line.
    EXPECT_THROW(run_ctx(ctx), std::logic_error);
    EXPECT_EQ(ctx_read_reg(ctx, name("LNN")), 2u);
    // Reset is refused during a run, so its success confirms that the context is idle after the
    // exception.
    EXPECT_TRUE(reset_ctx(ctx));
}

TEST_F(Context, RunRestoresTheInterruptFlag) {
    // The flag is global and may still be cleared from an earlier interrupt; even a run without a
    // program sets it again.
    __run = false;
    EXPECT_TRUE(run_ctx(ctx));
    EXPECT_TRUE(__run);
}

TEST(InterruptHandler, FirstSignalClearsSecondAborts) {
    __run = true;
    ctrlchandler(2);
    EXPECT_FALSE(__run);
    // The flag is already false here, so this call aborts. The death test makes it in a child
    // process, and the test program lives on.
    EXPECT_DEATH(ctrlchandler(2), "");
    // The flag outlives this test, so it is put back for those that follow.
    __run = true;
}

// Counts live instances, to show that everything a context owns is released exactly once.
struct Tracked {
    // Shared by all instances, so each test that reads it sets it to 0 first.
    static inline int alive = 0;
    Tracked() { ++alive; }
    // Virtual, because the objects are held as Tracked and deleting through that type must reach
    // the derived destructor.
    virtual ~Tracked() { --alive; }
};
template <typename idx_t>
struct TrackedOf : Tracked {
    // Makes the object's size depend on idx_t, as with real graphs and models of different widths.
    idx_t payload[4]{};
};

TEST_F(Context, ResetReleasesEverythingAndRestoresDefaults) {
    Tracked::alive = 0;
    // These values are allocated with new because the context takes them over. They are not
    // counted in alive; the test checks that their registers read 0 after the reset.
    vm.set(QZ::MFN, new std::string("m.qz"));
    vm.set(QZ::GPS, new std::string("text"));
    vm.set(QZ::LPT, static_cast<void*>(new std::vector<size_t>{3, 4}));
    vm.set(QZ::IGN, static_cast<void*>(new std::vector<size_t>{1}));
    vm.set(QZ::PPT, static_cast<void*>(new double[5]));
    vm.hold<Tracked>(QZ::GPT, new TrackedOf<unsigned char>, QZ::OwnedKind::GRAPH, vm_t::idxUINT8,
                     vm_t::valFLT32);
    vm.hold<Tracked>(QZ::MPT, new TrackedOf<size_t>, QZ::OwnedKind::MODEL, vm_t::idxUINT64, vm_t::valFLT64);
    // An object replaced in its register without DEL still belongs to the context.
    vm.hold<Tracked>(QZ::GPT, new TrackedOf<unsigned short>, QZ::OwnedKind::GRAPH, vm_t::idxUINT16,
                     vm_t::valFLT64);
    ctx_write_reg(ctx, name("MIO"), 5);
    // The configuration registers no longer name what the objects were built under.
    ctx_write_reg(ctx, name("IDX"), 7);
    ctx_write_reg(ctx, name("VAL"), 9);
    // Two graphs and one model: the second hold on GPT displaced the first graph from the register
    // but did not free it.
    ASSERT_EQ(Tracked::alive, 3);

    EXPECT_TRUE(reset_ctx(ctx));
    EXPECT_EQ(Tracked::alive, 0);
    EXPECT_EQ(vm.owned().size(), 0u);
    for (const char* r : {"MFN", "GPS", "LPT", "IGN", "PPT", "GPT", "MPT"})
        EXPECT_EQ(ctx_read_reg(ctx, name(r)), 0u);
    // The values a new context starts with, in place of 5, 7 and 9.
    EXPECT_EQ(ctx_read_reg(ctx, name("MIO")), 1000u);
    EXPECT_EQ(ctx_read_reg(ctx, name("IDX")), 3u);
    EXPECT_EQ(ctx_read_reg(ctx, name("VAL")), 5u);
}

TEST_F(Context, ResetKeepsProgramAndEngine) {
    char* lines[] = {name("# a")};
    ctx_set_code(ctx, lines, 1);
    ctx_write_reg(ctx, name("SEED"), 11);
    std::ostringstream out;
    // A second context with the same seed serves as reference. Reading UNI draws a number and
    // advances the engine, so both must be read equally often to stay in step.
    vm_t twin(&out);
    twin.set(QZ::SEED, size_t{11});
    EXPECT_EQ(vm.getR(QZ::UNI), twin.getR(QZ::UNI));
    EXPECT_TRUE(reset_ctx(ctx));
    EXPECT_EQ(ctx_read_reg(ctx, name("SEED")), 0u);
    // The engine goes on where it was, it is not reseeded.
    EXPECT_EQ(vm.getR(QZ::UNI), twin.getR(QZ::UNI));
    ASSERT_NE(vm.getCode(), nullptr);
    EXPECT_EQ(vm.getCode()->size(), 1u);
}

TEST_F(Context, ResetReleasesGraphsOfEveryWidthWhateverIdxSays) {
    vm.hold<QZ::AbstractGraph<unsigned char>>(QZ::GPT, new QZ::Chain<unsigned char>(5), QZ::OwnedKind::GRAPH,
                                              vm_t::idxUINT8, vm_t::valFLT64);
    // Takes over GPT from the first graph, so reset has to find that one through the ownership
    // records. 300 vertices would not fit the 8-bit index type.
    vm.hold<QZ::AbstractGraph<unsigned int>>(QZ::GPT, new QZ::Chain<unsigned int>(300), QZ::OwnedKind::GRAPH,
                                             vm_t::idxUINT32, vm_t::valFLT32);
    ctx_write_reg(ctx, name("IDX"), 7); // a code no graph was built under
    EXPECT_NO_THROW(EXPECT_TRUE(reset_ctx(ctx)));
    EXPECT_EQ(vm.owned().size(), 0u); // the sanitizer build checks that both were freed
}

TEST(ContextLifetime, DestroyReleasesWhatTheContextHolds) {
    Tracked::alive = 0;
    // Creates its own context instead of using the fixture, whose TearDown would destroy it a
    // second time.
    void* ctx = create_ctx();
    auto& vm = *static_cast<vm_t*>(ctx);
    vm.hold<Tracked>(QZ::DPT, new TrackedOf<unsigned>, QZ::OwnedKind::DATA, vm_t::idxUINT32, vm_t::valUINT32);
    vm.set(QZ::NAM, new std::string("n"));
    ctx_write_reg(ctx, name("IDX"), 200);
    destroy_ctx(ctx);
    // The reference vm is dangling by now; only the static counter may be read.
    EXPECT_EQ(Tracked::alive, 0);
}

TEST_F(Context, ReleaseHeldClearsForeignAddressesWithoutFreeingThem) {
    Tracked::alive = 0;
    vm.hold<Tracked>(QZ::GPT, new TrackedOf<size_t>, QZ::OwnedKind::GRAPH, vm_t::idxUINT64, vm_t::valFLT64);
    vm.releaseHeld(QZ::GPT);
    EXPECT_EQ(Tracked::alive, 0);
    EXPECT_EQ(vm.getP(QZ::GPT), nullptr);
    // An array on the stack, never handed over with hold: releaseHeld may clear the register but
    // must not free the address.
    double host_buffer[2] = {};
    vm.set(QZ::EDP, static_cast<void*>(host_buffer));
    vm.releaseHeld(QZ::EDP);
    EXPECT_EQ(vm.getP(QZ::EDP), nullptr);
    EXPECT_TRUE(reset_ctx(ctx)); // nothing of the host's is freed
}

// Counts, as it is freed, the registers of its context that still name it.
struct Watched : Tracked {
    // Must point to the context under test before a Watched object is freed, since the destructor
    // reads its registers.
    static inline const vm_t* context = nullptr;
    static inline int named_when_freed = 0;
    // Compares addresses as Tracked*, the type under which the object was stored. It runs before
    // the base destructor, while the object is still being freed.
    ~Watched() override {
        for (const QZ::VarType r : {QZ::GPT, QZ::HPT})
            if (context->raw(r) == reinterpret_cast<size_t>(static_cast<Tracked*>(this))) ++named_when_freed;
    }
};

TEST_F(Context, NoRegisterNamesAnObjectWhileItIsFreed) {
    // Both ways of freeing must clear the registers first: releasing one object through the
    // ownership records, and resetting the whole context.
    const std::vector<std::pair<const char*, void (*)(vm_t&, void*)>> releases = {
        {"released", [](vm_t& v, void* p) { v.owned().release(p); }},
        {"reset", [](vm_t& v, void*) { v.reset(); }},
    };
    for (const auto& [how, release] : releases) {
        SCOPED_TRACE(how);
        Watched::context = &vm;
        Watched::named_when_freed = 0;
        Tracked* object = new Watched;
        vm.hold<Tracked>(QZ::GPT, object, QZ::OwnedKind::GRAPH, vm_t::idxUINT64, vm_t::valFLT64);
        // This copy of the address confers no second ownership, but it would dangle just like GPT,
        // so it must be cleared as well.
        vm.set(QZ::HPT, static_cast<void*>(object)); // kept a second time, as MOV HPT GPT does
        release(vm, object);
        EXPECT_EQ(Watched::named_when_freed, 0);
        EXPECT_EQ(vm.getP(QZ::GPT), nullptr);
        EXPECT_EQ(vm.getP(QZ::HPT), nullptr);
    }
}

TEST(VmWrapper, OwnsAContext) {
    vm_wrapper w;
    ASSERT_NE(w.vm, nullptr);
    // The wrapper takes a vector made with new, as vm_t::setCode does.
    w.setCode(new std::vector<std::string>{"# only a comment"});
    w.run();
    EXPECT_EQ(w.vm->get(QZ::LNN), 0u);
}

} // namespace

namespace {

TEST(BreakIf, RaisesSigintOnlyWhenAsked) {
    // The two harmless cases run in the test process itself, so a signal raised by mistake would
    // end the whole program. The two that raise one run in child processes.
    QZ::breakIf(false);
    QZ::breakIfNot(true);
    EXPECT_EXIT(QZ::breakIf(true), ::testing::KilledBySignal(SIGINT), "");
    EXPECT_EXIT(QZ::breakIfNot(false), ::testing::KilledBySignal(SIGINT), "");
}

} // namespace
