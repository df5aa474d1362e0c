// Dispatch by IDX and VAL to the typed operations, the checks of the configuration an object was
// built under, the computed registers GVX, GEX and DIM, and the release of held objects.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "../support/config.h"
#include "dispatch_fixture.h"

namespace {

using namespace QZ;

// Dispatch by the configuration's words, chosen at run time: each body is compiled once.
class EveryConfig : public DispatchTest, public ::testing::WithParamInterface<qz_test::ConfigWords> {
protected:
    // hold_chain in the configuration of the parameter.
    void hold_chain(const std::vector<size_t>& Y) {
        qz_test::visit_config(GetParam(),
                              [&]<typename I, typename V>() { DispatchTest::hold_chain<I, V>(Y); });
    }
};
INSTANTIATE_TEST_SUITE_P(Words, EveryConfig, ::testing::ValuesIn(qz_test::ALL_CONFIG_WORDS),
                         qz_test::config_name);

// Each configuration reaches its own instance: the container is read with its own types.
TEST_P(EveryConfig, VertexStatesAndReleaseRunTheInstanceOfTheConfiguration) {
    hold_chain({2, 5, 3});
    run({"COL 1", "GSX MIO COL;", "COL 2", "GSX GP0 COL;"});
    EXPECT_EQ(vm.get(MIO), 5u);
    EXPECT_EQ(real(GP0), 3.0);

    const size_t owned = vm.owned().size();
    run({"DEL MPT;"});
    EXPECT_EQ(vm.getP(MPT), nullptr);
    EXPECT_EQ(vm.owned().size(), owned - 1);
    EXPECT_NE(vm.getP(GPT), nullptr); // the graph belongs to GPT
    EXPECT_EQ(vm.get(GVX), 3u);
}

// A container or graph is never read as another configuration's.
TEST_P(EveryConfig, ObjectsOfAnotherConfigurationAreRefused) {
    hold_chain({2, 2});
    const size_t idx = vm.get(IDX), val = vm.get(VAL);
    void* model = vm.getP(MPT);
    // Every other supported configuration.
    for (size_t i = 0; i < 4; ++i) {
        for (size_t v : {i, size_t{4}, size_t{5}}) {
            const bool same = i == idx && v == val;
            if (same) continue;
            vm.set(IDX, i);
            vm.set(VAL, v);
            EXPECT_EQ(run_error({"COL 0", "GSX MIO COL;"}),
                      "the model in MPT was built under another idx_t or val_t")
                << i << "," << v;
            EXPECT_THROW(vm.freeModel(), std::logic_error);
            EXPECT_EQ(vm.getP(MPT), model);
            // The host reads all ones for a DIM it cannot compute instead of an exception.
            EXPECT_EQ(vm.getRegValByName("DIM"), ~size_t{0});
        }
    }
    qz_test::visit_config(GetParam(), [this]<typename I, typename V>() {
        using Other = std::conditional_t<sizeof(I) == 1, std::uint16_t, std::uint8_t>;
        EXPECT_THROW((void)ops::held_graph<Other>(vm), std::logic_error);
        EXPECT_EQ(ops::held_graph<I>(vm), vm.getP(GPT));
    });
    vm.set(IDX, idx);
    vm.set(VAL, val);
    EXPECT_TRUE(vm.freeModel());
    EXPECT_EQ(vm.getP(MPT), nullptr);
}

TEST_F(DispatchTest, FltmprecRunsTheDoubleInstance) {
    hold_chain<std::uint32_t, double>({4, 2});
    run({"val_t FLTMPREC", "COL 0", "GSX MIO COL;"});
    EXPECT_EQ(vm.get(MIO), 4u);
    run({"DEL MPT;"});
    EXPECT_EQ(vm.getP(MPT), nullptr);
}

TEST_F(DispatchTest, OnlyTheLowByteOfIdxAndValCounts) {
    hold_chain<std::uint8_t, float>({3, 2});
    run({"IDX 256", "VAL 260", "COL 0", "GSX MIO COL;"});
    EXPECT_EQ(vm.get(MIO), 3u);
}

// An operation under a pair that names no configuration is refused before it changes anything (running
// nothing would report success for work never done); the host's value accessors answer 0.
TEST_F(DispatchTest, UnsupportedPairIsRefused) {
    const std::string file = (std::filesystem::path(QZ_TEST_DATA_DIR) / "HouseVotes84.csv").string();
    hold_chain<std::uint64_t, double>({3, 2});
    void* graph = vm.getP(GPT);
    void* model = vm.getP(MPT);
    run({"idx_t UINT16", "val_t UINT8", "DFN '" + file + "'", "GRA CHAIN", "COL 0", "MIO 9"});
    const std::string refusal =
        "idx_t UINT16 with val_t UINT8 is not a supported configuration: val_t is FLT32, FLT64, FLTMPREC or "
        "the unsigned type of idx_t's width";
    for (const char* line :
         {"LDX DPT;", "LDX GPT;", "INFER;", "ESTIMATE;", "GSX MIO COL;", "LDW GP0 COL;", "STW COL GP0;"})
        EXPECT_EQ(run_error({line}), refusal) << line;
    EXPECT_EQ(vm.getP(DPT), nullptr);
    EXPECT_EQ(vm.getP(GPT), graph);
    EXPECT_EQ(vm.getP(MPT), model);
    EXPECT_EQ(vm.get(MIO), 9u);
    EXPECT_EQ(vm.getPr(0), 0.0); // the value accessors answer 0
    EXPECT_EQ(vm.getDegree(0), 0u);
    EXPECT_EQ(vm.getCliqueStates(0), 0u);
    EXPECT_EQ(vm.getDim(), 0u);

    // Releasing the model only empties the register; the context still owns the container.
    const size_t owned = vm.owned().size();
    run({"DEL MPT;"});
    EXPECT_EQ(vm.getP(MPT), nullptr);
    EXPECT_EQ(vm.owned().size(), owned);

    // Other unsupported pairs: an IDX above 3, a VAL above 6.
    for (auto [i, v] : {std::pair<size_t, size_t>{4, 5}, {3, 7}, {0, 1}}) {
        vm.set(IDX, i);
        vm.set(VAL, v);
        EXPECT_EQ(vm.getVertexStates(0), 0u);
        EXPECT_THROW(run({"LDX DPT;"}), std::logic_error);
    }
    vm.set(IDX, size_t{4});
    vm.set(VAL, size_t{5});
    EXPECT_EQ(run_error({"LDX DPT;"}),
              "IDX 4 with VAL 5 is not a supported configuration: val_t is FLT32, FLT64, FLTMPREC or the "
              "unsigned type of idx_t's width");
}

TEST_F(DispatchTest, GraphCountsAreReadInTheGraphsOwnWidth) {
    run({"GVX 7", "GEX 8"});
    EXPECT_EQ(vm.get(GVX), 7u); // the cells while no graph is held
    EXPECT_EQ(vm.get(GEX), 8u);
    select<std::uint16_t, float>();
    ops::hold_graph<std::uint16_t>(vm, new Grid<std::uint16_t>(3));
    EXPECT_EQ(vm.get(GVX), 9u);
    EXPECT_EQ(vm.get(GEX), 12u);
    run({"idx_t UINT64"}); // a later change of IDX does not change how the graph is read
    EXPECT_EQ(vm.get(GVX), 9u);
    EXPECT_EQ(vm.getRegValByName("GEX"), 12u);
    run({"DEL GPT;"});
    EXPECT_EQ(vm.get(GVX), 7u);
}

TEST_F(DispatchTest, DimIsTheCellWithoutAContainer) {
    run({"DIM 5"});
    EXPECT_EQ(vm.get(DIM), 5u);
}

TEST_F(DispatchTest, ReleasingAnEmptyModelRegisterIsANoOp) {
    run({"DEL MPT;", "DEL MPT;", "DEL PPT;"});
    EXPECT_EQ(vm.getP(MPT), nullptr);
    // A host's placeholder 1 in PPT is no array: it is only cleared.
    vm.setRegValByName("PPT", 1);
    run({"DEL PPT;"});
    EXPECT_EQ(vm.getP(PPT), nullptr);
}

TEST_F(DispatchTest, FreeGraphRefusesAnUnsupportedIndexCode) {
    run({"IDX 7", "DEL GPT;"}); // nothing held: fine
    hold_chain<std::uint8_t, double>({2, 2});
    void* graph = vm.getP(GPT);
    EXPECT_EQ(run_error({"IDX 7", "DEL GPT;"}), "unsupported storage type");
    EXPECT_EQ(vm.getP(GPT), graph);
    run({"IDX 0", "DEL GPT;"});
    EXPECT_EQ(vm.getP(GPT), nullptr);
}

TEST_F(DispatchTest, ReleasedGraphIsDetachedFromTheContainer) {
    IO<std::uint32_t, float>* io = hold_chain<std::uint32_t, float>({2, 3});
    run({"DEL GPT;"});
    EXPECT_EQ(io->G, nullptr);
    try {
        (void)vm.getVertexStates(0);
        ADD_FAILURE() << "a container without its graph was read";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "no graph loaded");
    }
}

TEST_F(DispatchTest, DataAndMarginalsAreReleased) {
    hold_table("a\n1\n");
    vm.set(PPT, static_cast<void*>(new double[3]));
    const size_t owned = vm.owned().size();
    run({"DEL DPT;", "DEL PPT;"});
    EXPECT_EQ(vm.getP(DPT), nullptr);
    EXPECT_EQ(vm.getP(PPT), nullptr);
    EXPECT_EQ(vm.owned().size(), owned - 2);
}

// A model file written from a container built here.
class LoadModelTest : public DispatchTest {
protected:
    std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("qz_dispatch_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".model");
    void TearDown() override { std::filesystem::remove(file); }

    void write_model() {
        IO<std::uint16_t, double>* io = hold_chain<std::uint16_t, double>({2, 3, 2});
        io->num_instances = 4;
        io->gtype = vm_t::CHAIN;
        io->w[0] = 1.5;
        io->Xnames = new std::vector<std::string>{"a", "b", "c"};
        io->Ynames = new std::vector<std::vector<std::string>*>{new std::vector<std::string>{"x", "y"},
                                                                new std::vector<std::string>{"p", "q", "r"},
                                                                new std::vector<std::string>{"0", "1"}};
        io->store(file.string());
        run({"DEL MPT;", "DEL GPT;"});
        vm.set(MFN, new std::string(file.string()));
    }

    // Loads the model; the register writes after the read may not be available yet.
    void load() {
        try {
            vm.loadModel();
        } catch (const std::logic_error& e) {
            EXPECT_EQ(std::string(e.what()), "operation not available: LDX");
        }
    }
};

TEST_F(LoadModelTest, TheContainerAndItsGraphBecomeTheContexts) {
    write_model();
    load();
    auto* io = static_cast<IO<std::uint16_t, double>*>(vm.getP(MPT));
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->dim, 12u);
    EXPECT_EQ(io->w[0], 1.5);
    ASSERT_NE(vm.owned().find(io), nullptr);
    EXPECT_EQ(vm.owned().find(io)->kind, OwnedKind::MODEL);
    ASSERT_NE(vm.owned().find(io->G), nullptr);
    EXPECT_EQ(vm.owned().find(io->G)->kind, OwnedKind::GRAPH);
    EXPECT_EQ(vm.getVertexStates(1), 3u);
}

TEST_F(LoadModelTest, UnsupportedPairIsRefusedAndKeepsMpt) {
    write_model();
    IO<std::uint16_t, double>* old = hold_chain<std::uint16_t, double>({2});
    run({"val_t UINT32"});
    EXPECT_THROW(vm.loadModel(), std::logic_error);
    EXPECT_EQ(vm.getP(MPT), old);
}

TEST_F(LoadModelTest, FailedReadKeepsMpt) {
    write_model();
    std::filesystem::resize_file(file, std::filesystem::file_size(file) - 3);
    IO<std::uint16_t, double>* old = hold_chain<std::uint16_t, double>({2});
    const size_t owned = vm.owned().size();
    EXPECT_THROW(vm.loadModel(), std::logic_error);
    EXPECT_EQ(vm.getP(MPT), old);
    EXPECT_EQ(vm.owned().size(), owned);
}

} // namespace
