// Engine, model and optimizer choice by INF, REP, OPT and EXT, and the element access LDW, STW,
// LDE, LDP.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <random>
#include <stdexcept>
#include <string>

#include "../support/engine_words.h"
#include "ops_fixture.h"
#include "qz/infer/exhaustive_engine.h"

namespace {

int factory_calls = 0;

// A host factory: an exact engine over the library's arguments.
template <typename I, typename V>
void* counting_exact_factory(const QZ::AbstractGraph<I>* const& G, const I* const& Y, std::mt19937* r, V* w) {
    ++factory_calls;
    return new QZ::ExhaustiveEngine<I, V>(G, Y, r, w);
}

void* null_factory(const QZ::AbstractGraph<std::uint16_t>* const&, const std::uint16_t* const&, std::mt19937*,
                   float*) {
    return nullptr;
}

template <typename F>
void set_pointer(QZ::vm_t& vm, QZ::VarType r, F f) {
    vm.set(r, reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(f)));
}

TEST(EngineChoice, ExternalFactoryBuildsEngine) {
    OpsContext c;
    auto* io = c.hold_chain<std::uint32_t, double>({2, 3});
    for (size_t i = 0; i < io->dim; ++i) io->w[i] = 0.1 * double(i);
    c.vm.set(QZ::INF, size_t(QZ::codes::EXTERN));
    set_pointer(c.vm, QZ::EXT,
                static_cast<QZ::vm_t::ext_func_32_64>(&counting_exact_factory<std::uint32_t, double>));
    factory_calls = 0;
    c.vm.inferFunc();
    EXPECT_EQ(factory_calls, 1);
    double Z = 0;
    for (size_t i = 0; i < io->dim; ++i) Z += std::exp(io->w[i]);
    EXPECT_NEAR(c.real(QZ::LNZ), std::log(Z), 1e-12);
    EXPECT_NEAR(c.vm.getPr(5), std::exp(io->w[5]) / Z, 1e-12);
}

TEST(EngineChoice, ExternalFactoryErrors) {
    OpsContext c;
    c.hold_chain<std::uint16_t, float>({2, 2});
    c.vm.set(QZ::INF, size_t(QZ::codes::EXTERN));
    EXPECT_EQ(
        message_of<std::out_of_range>([&] { c.vm.inferFunc(); }),
        "unknown inference algorithm: ALG EXT builds the host's engine with the factory in EXT, which holds "
        "none; a host installs its factory before the run with ctx_write_reg(ctx, \"EXT\", "
        "(size_t)&factory) (a program cannot), or the program chooses a library engine with ALG " +
            qz_test::library_engine_list());
    set_pointer(c.vm, QZ::EXT, &null_factory);
    EXPECT_EQ(message_of<std::logic_error>([&] { c.vm.inferFunc(); }),
              "external inference algorithm made no engine");
    // FLTMPREC runs as double and the factory types know only FLT32 and FLT64.
    c.vm.set(QZ::VAL, size_t(QZ::codes::valFLTMPREC));
    EXPECT_EQ(message_of<std::logic_error>([&] { c.vm.inferFunc(); }),
              "the model in MPT was built under another idx_t or val_t");
    OpsContext d;
    d.hold_chain<std::uint16_t, double>({2, 2});
    d.vm.set(QZ::VAL, size_t(QZ::codes::valFLTMPREC));
    d.vm.set(QZ::INF, size_t(QZ::codes::EXTERN));
    set_pointer(d.vm, QZ::EXT, &counting_exact_factory<std::uint16_t, double>);
    EXPECT_EQ(message_of<std::out_of_range>([&] { d.vm.inferFunc(); }),
              "incompatible data types for external inference algorithm");
}

// Unknown codes are refused as the table says; JT and SQM build their engines. REP ISING builds the
// Ising model on the binary chain; a kernel needs a spatio-temporal graph; INTEGER, DBT and codes
// beyond ISING name no floating-point model.
TEST(EngineChoice, UnavailableAndUnknownChoices) {
    struct Case {
        QZ::VarType reg;
        size_t value;
        std::string message;
    };
    const Case cases[] = {
        {QZ::INF, QZ::codes::JT, ""},  // the junction-tree engine runs
        {QZ::INF, QZ::codes::SQM, ""}, // builds the SQM engine
        {QZ::INF, qz_test::unknown_engine_code(),
         "unknown inference algorithm: INF holds " + std::to_string(qz_test::unknown_engine_code()) +
             ", which names no engine; choose one with ALG: " + qz_test::engine_list() + " (codes " +
             qz_test::engine_codes() + ")"},
        {QZ::INF, 0x100, ""}, // only the low 8 bits count: LBP
        {QZ::REP, QZ::ISING, ""},
        {QZ::REP, QZ::STRF_LI, "a spatio-temporal model requires a spatio-temporal graph (STGRAPH)"},
        {QZ::REP, QZ::STRF_IEX, "a spatio-temporal model requires a spatio-temporal graph (STGRAPH)"},
        {QZ::REP, QZ::INTEGERREP, "REP INTEGER names no model for floating-point values"},
        {QZ::REP, QZ::DBTREP, "REP DBT names no model for floating-point values"},
        {QZ::REP, 13, "REP 13 names no model for floating-point values"},
        {QZ::REP, 0x10000000C, ""},  // ISING
        {QZ::REP, 0x100000000, ""}}; // only the low 32 bits count: NONE
    for (const Case& k : cases) {
        OpsContext c;
        c.hold_chain<std::uint64_t, double>({2, 2});
        c.vm.set(k.reg, k.value);
        if (k.message.empty()) {
            EXPECT_NO_THROW(c.vm.inferFunc()) << k.value;
        } else {
            std::string m;
            try {
                c.vm.inferFunc();
            } catch (const std::exception& e) {
                m = e.what();
            }
            EXPECT_EQ(m, k.message) << k.value;
        }
    }
}

// Integer values always run bit-length propagation and the integer model: INF and REP are not read.
TEST(EngineChoice, IntegerIgnoresEngineAndModel) {
    OpsContext c;
    c.hold_chain<std::uint8_t, std::uint8_t>({2, 2});
    c.vm.set(QZ::INF, size_t(QZ::codes::JT));
    c.vm.set(QZ::REP, size_t(QZ::ISING));
    EXPECT_NO_THROW(c.vm.inferFunc());
    EXPECT_NEAR(c.vm.getPr(0), 0.25, 1e-12);
}

// DBG above 1 prints the optimizer choice in floating point only.
TEST(OptimizerChoice, DebugPrintsChoice) {
    OpsContext c;
    c.hold_table("a,b\nx,u\ny,v\n");
    c.hold_chain<std::uint32_t, double>({});
    c.vm.set(QZ::DBG, size_t(2));
    c.vm.set(QZ::OPT, size_t(QZ::codes::FL1));
    c.vm.set(QZ::MIO, size_t(2));
    c.vm.estimateFunc();
    EXPECT_EQ(c.out.str(), "OPT = 6\n");
    c.vm.set(QZ::OPT, size_t(0));
    EXPECT_THROW(c.vm.estimateFunc(), std::out_of_range);
    EXPECT_EQ(c.out.str(), "OPT = 6\nOPT = 0\n");

    OpsContext i;
    i.hold_table("a,b\nx,u\ny,v\n");
    i.hold_chain<std::uint32_t, std::uint32_t>({});
    i.vm.set(QZ::DBG, size_t(2));
    i.vm.set(QZ::OPT, size_t(QZ::codes::EA11));
    i.vm.set(QZ::MIO, size_t(2));
    i.vm.estimateFunc();
    EXPECT_EQ(i.out.str(), "");
}

// Element access: every index at or beyond its array is refused; writes convert to val_t.
TEST(ElementAccess, IndexesAreChecked) {
    OpsContext c;
    c.hold_table("a,b\nx,u\ny,v\n");
    auto* io = c.hold_chain<std::uint8_t, std::uint8_t>({});
    ASSERT_EQ(io->dim, 4u);
    c.vm.setW(0, 300.7);
    EXPECT_EQ(c.vm.getW(0), 44.0);
    EXPECT_THROW(c.vm.getW(4), std::out_of_range);
    EXPECT_THROW(c.vm.setW(4, 1.0), std::out_of_range);
    EXPECT_EQ(c.vm.getE(0), 1.0);
    EXPECT_THROW(c.vm.getE(io->sdim), std::out_of_range);
    EXPECT_EQ(message_of<std::out_of_range>([&] { c.vm.getPr(0); }),
              "42 requires a previous call to infer: LDP reads the marginals INFER writes to PPT, which "
              "holds none");
    c.vm.inferFunc();
    EXPECT_NO_THROW(c.vm.getPr(7));
    EXPECT_THROW(c.vm.getPr(8), std::out_of_range);
    EXPECT_THROW(c.vm.getPr(size_t(1) << 40), std::out_of_range);
}

TEST(ElementAccess, FloatWeightsRoundToFloat) {
    OpsContext c;
    c.hold_chain<std::uint16_t, float>({2, 2});
    c.vm.setW(3, 0.1);
    EXPECT_EQ(c.vm.getW(3), static_cast<double>(0.1f));
    // A model read from a file carries dim statistics values and no offsets.
    auto* io = static_cast<QZ::IO<std::uint16_t, float>*>(c.vm.getP(QZ::MPT));
    io->E = new float[4]{1, 2, 3, 4};
    EXPECT_EQ(c.vm.getE(3), 4.0);
    EXPECT_THROW(c.vm.getE(4), std::out_of_range);
}

} // namespace
