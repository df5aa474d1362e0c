// The model container operations: STORE, DEL and LDX of MPT, STORE of GPT in its three formats,
// and MEMCOPY into a host buffer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "model_fixture.h"
#include "qz/opt/opt_state.h"

namespace {

using namespace qz_test;

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ContainerTest : public ::testing::Test, public ModelContext {
protected:
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("qz_ops_predict_" + std::to_string(::getpid()) + "_" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string path(const char* name) const { return (dir / name).string(); }
};

class RoundTrip : public ContainerTest, public ::testing::WithParamInterface<ConfigWords> {};
INSTANTIATE_TEST_SUITE_P(EveryConfig, RoundTrip, EVERY_CONFIG, config_name);

TEST_P(RoundTrip, StoredReleasedAndReloadedModelIsTheSame) {
    void* held = hold_chain_in(GetParam(), {2, 3, 2}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                               {{"n", "y"}, {"a", "b", "c"}, {"p", "q"}});
    visit_config(GetParam(), [held]<typename I, typename V>() {
        auto* io = static_cast<QZ::IO<I, V>*>(held);
        io->num_instances = 17;
        io->decay = 0;
        io->llist = "2,3";
    });
    vm.set(QZ::MFN, new std::string(path("m.model")));
    run({"STORE MPT;", "DEL MPT;", "LDX MPT;"});
    ASSERT_NE(vm.getP(QZ::MPT), nullptr);
    EXPECT_EQ(weights_in(GetParam()), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(vm.get(QZ::GRA), static_cast<size_t>(QZ::codes::CHAIN));
    ASSERT_NE(vm.getLP(QZ::LPT), nullptr);
    EXPECT_EQ(*vm.getLP(QZ::LPT), (std::vector<size_t>{2, 3}));
    EXPECT_EQ(vm.get(QZ::NNN), 17u);
    EXPECT_EQ(vm.get(QZ::REP), 0u);
    EXPECT_EQ(vm.getP(QZ::GPT), graph_in(GetParam()));
    EXPECT_EQ(vm.get(QZ::GVX), 3u);
}

// A model file whose middle vertex has no states (its edges then have no weights, so the weight count
// adds up) is refused naming the vertex, and the context keeps what it held.
TEST_P(RoundTrip, AVertexWithoutStatesIsRefusedAndNothingChanges) {
    void* held = hold_chain_in(GetParam(), {2, 0, 2}, {}, {{"n", "y"}, {}, {"p", "q"}});
    vm.set(QZ::MFN, new std::string(path("m.model")));
    run({"STORE MPT;", "NXX 5"});
    void* graph = vm.getP(QZ::GPT);
    const std::string what = run_error({"LDX MPT;"});
    EXPECT_NE(what.find("vertex 1 (x1) has no states"), std::string::npos) << what;
    EXPECT_NE(what.find(path("m.model")), std::string::npos) << what;
    EXPECT_EQ(vm.getP(QZ::MPT), held);
    EXPECT_EQ(vm.getP(QZ::GPT), graph);
    EXPECT_EQ(vm.get(QZ::NNN), 5u);
}

TEST_F(ContainerTest, EmptyLayerTextGivesAnEmptyList) {
    hold_chain<std::uint32_t, double>({2, 2}, {}, {{"0", "1"}, {"0", "1"}});
    vm.set(QZ::MFN, new std::string(path("m.model")));
    run({"STORE MPT;", "DEL MPT;", "LDX MPT;"});
    ASSERT_NE(vm.getLP(QZ::LPT), nullptr);
    EXPECT_TRUE(vm.getLP(QZ::LPT)->empty());
}

TEST_F(ContainerTest, ReleasingTheModelTwiceAndKeepingItsGraph) {
    hold_chain<std::uint32_t, double>({2, 2});
    void* graph = vm.getP(QZ::GPT);
    run({"DEL MPT;", "DEL MPT;"});
    EXPECT_EQ(vm.getP(QZ::MPT), nullptr);
    EXPECT_EQ(vm.getP(QZ::GPT), graph);
}

TEST_F(ContainerTest, GraphExportsInEveryFormat) {
    hold_chain<std::uint32_t, double>({2, 2, 2});
    vm.set(QZ::GFN, new std::string(path("g.adj")));
    run({"FMT ADJ", "STORE GPT;"});
    const std::string adjacency = read_file(path("g.adj"));
    EXPECT_EQ(std::count(adjacency.begin(), adjacency.end(), '\n'), 3) << adjacency;
    run({"DEL GFN;"});
    vm.set(QZ::GFN, new std::string(path("g.tgf")));
    run({"FMT TGF", "STORE GPT;"});
    EXPECT_NE(read_file(path("g.tgf")).find("x2"), std::string::npos);
    run({"DEL GFN;"});
    vm.set(QZ::GFN, new std::string(path("g.fg")));
    run({"FMT FG", "STORE GPT;"});
    EXPECT_FALSE(read_file(path("g.fg")).empty());
    // Another format code writes nothing.
    run({"DEL GFN;"});
    vm.set(QZ::GFN, new std::string(path("g.none")));
    vm.set(QZ::FMT, size_t{7});
    run({"STORE GPT;"});
    EXPECT_FALSE(std::filesystem::exists(path("g.none")));
}

TEST_F(ContainerTest, GraphExportWithoutAModelIsRefused) {
    hold_chain<std::uint32_t, double>({2, 2});
    run({"DEL MPT;"});
    vm.set(QZ::GFN, new std::string(path("g.adj")));
    for (const char* fmt : {"FMT ADJ", "FMT TGF", "FMT FG"}) {
        vm.setCode(new std::vector<std::string>{fmt, "STORE GPT;"});
        try {
            vm.run();
            ADD_FAILURE() << fmt;
        } catch (const std::logic_error& e) {
            EXPECT_TRUE(qz_test::begins_with(e.what(),
                                             "model or graph missing: STORE GPT under " + std::string(fmt)));
            EXPECT_TRUE(std::string(e.what()).ends_with("MPT holds no model (MODEL or LDX MPT makes one)"))
                << fmt;
        }
    }
}

// An optimizer hook that edits vertex 0's category names through its payload once, at its first call:
// in place, swapping its two names, or by a new list of the swapped names in place of the old list,
// which it frees.
bool replace_names = false;
bool names_edited = false;

void swap_first_vertex_names(QZ::OptState<std::uint64_t, double>* o) {
    if (std::exchange(names_edited, true)) return;
    std::vector<std::string>*& list = (*static_cast<QZ::IO<std::uint64_t, double>*>(o->payload)->Ynames)[0];
    if (replace_names) {
        auto* swapped = new std::vector<std::string>{(*list)[1], (*list)[0]};
        delete list;
        list = swapped;
    } else {
        std::swap((*list)[0], (*list)[1]);
    }
}

// The same as a proximal hook, which then takes the plain gradient step.
void swap_names_then_step(QZ::OptState<std::uint64_t, double>* o) {
    swap_first_vertex_names(o);
    for (std::uint64_t i = 0; i < o->dim; ++i) o->weights[i] -= o->stp * o->gradient[i];
}

// A hook reaches one list per vertex, as in a model read from a file, though MODEL gives the four
// columns of the same names one list: swapping vertex 0's names, in place or by a list it makes and
// frees the old one, renames that vertex only. Both models then read a later table and predict it alike.
TEST_F(ContainerTest, HooksEditOneVertexsNamesAsInAModelReadFromAFile) {
    const std::string train = path("train.csv"), later = path("later.csv"), stored = path("m.model");
    std::ofstream(train)
        << "a,b,c,d\nx,x,x,x\ny,y,y,y\nx,x,x,y\ny,y,x,x\nx,x,y,y\ny,y,y,y\nx,x,x,x\ny,x,y,y\n";
    std::ofstream(later) << "a,b,c,d\nx,?,x,?\ny,?,x,?\n?,x,?,y\nx,?,y,?\n?,y,?,x\n";
    const struct {
        QZ::VarType hook;
        const char* optimizer;
        bool replace;
    } cases[] = {{QZ::CBU, "ALG GD", true},
                 {QZ::CBO, "ALG GD", false},
                 {QZ::CPR, "ALG PL1", false},
                 {QZ::CPR, "ALG FL1", true}};
    using Names = std::vector<std::string>;
    const std::vector<Names> expected = {{"y", "x"}, {"x", "y"}, {"x", "y"}, {"x", "y"}};
    for (const auto& t : cases) {
        SCOPED_TRACE(std::string(t.optimizer) + (t.replace ? ", replaced" : ", in place"));
        ModelContext built, read;
        built.run({"DFN '" + train + "'", "LDX DPT;", "GRA CHAIN", "LDX GPT;", "MODEL;", "OVW 1",
                   "MFN '" + stored + "'", "STORE MPT;"});
        read.run({"MFN '" + stored + "'", "LDX MPT;", "DFN '" + train + "'", "LDX DPT;", "STATS;"});
        std::vector<std::vector<std::string>> predicted;
        for (ModelContext* c : {&built, &read}) {
            replace_names = t.replace;
            names_edited = false;
            const auto hook = t.hook == QZ::CPR ? &swap_names_then_step : &swap_first_vertex_names;
            c->vm.set(t.hook, reinterpret_cast<std::size_t>(hook));
            c->run({t.optimizer, "TREE 1", "STP 0.5", "MIO 20", "ESTIMATE;"});
            c->vm.set(t.hook, std::size_t(0));
            const auto& io = *static_cast<const QZ::IO<std::uint64_t, double>*>(c->vm.getP(QZ::MPT));
            ASSERT_EQ(io.Ynames->size(), expected.size());
            for (std::size_t v = 0; v < expected.size(); ++v) EXPECT_EQ(*(*io.Ynames)[v], expected[v]) << v;
            c->run({"DEL DFN;", "DFN '" + later + "'", "LDX DPT;", "PPX 1", "PREDICT;"});
            predicted.push_back(c->rows());
        }
        EXPECT_EQ(predicted[0], predicted[1]);
    }
}

// An optimizer hook that cuts the name list of vertex cut_vertex to cut_length names, once.
std::size_t cut_vertex = 0, cut_length = 0;
void cut_names(QZ::OptState<std::uint64_t, double>* o) {
    if (std::exchange(names_edited, true)) return;
    (*static_cast<QZ::IO<std::uint64_t, double>*>(o->payload)->Ynames)[cut_vertex]->resize(cut_length);
}

// A hook that leaves a vertex fewer names than states makes PREDICT with PPX refuse, naming the vertex and
// both counts, as STORE MPT does, before any row changes. It failed with "vector::_M_range_check" and the
// rows before the failing one already predicted.
TEST_F(ContainerTest, PredictRefusesAVertexWithFewerNamesThanStates) {
    const std::string train = path("train.csv"), later = path("later.csv");
    std::ofstream(train) << "a,b,c,d\nx,x,x,x\ny,y,y,y\nx,x,x,y\ny,y,x,x\nx,x,y,y\ny,y,y,y\n";
    std::ofstream(later) << "a,b,c,d\nx,?,x,?\n?,x,?,y\n";
    const struct {
        std::size_t vertex, length;
        const char* message;
    } cases[] = {{1, 1, "the model's vertex 1 has 2 states but 1 state names"},
                 {3, 0, "the model's vertex 3 has 2 states but 0 state names"}};
    for (const auto& t : cases) {
        SCOPED_TRACE(t.message);
        ModelContext c;
        c.run({"DFN '" + train + "'", "LDX DPT;", "GRA CHAIN", "LDX GPT;", "MODEL;"});
        cut_vertex = t.vertex;
        cut_length = t.length;
        names_edited = false;
        c.vm.set(QZ::CBO, reinterpret_cast<std::size_t>(&cut_names));
        c.run({"ALG GD", "TREE 1", "STP 0.5", "MIO 2", "ESTIMATE;", "DEL DFN;", "DFN '" + later + "'",
               "LDX DPT;"});
        c.vm.set(QZ::CBO, std::size_t(0));
        const std::vector<std::string> before = c.rows();
        try {
            c.run({"PPX 1", "PREDICT;"});
            ADD_FAILURE() << "PREDICT did not refuse";
        } catch (const std::logic_error& e) {
            EXPECT_EQ(std::string(e.what()), t.message);
        }
        EXPECT_EQ(c.rows(), before);
    }
}

// MEMCOPY converts the value to val_t: integers truncated and cut to their width.
TEST_F(ContainerTest, MemcopyWritesTheValueOfTheCurrentValueType) {
    hold_chain<std::uint8_t, std::uint8_t>({2, 2});
    std::uint8_t bytes[3] = {0, 0, 0};
    vm.set(QZ::HPT, static_cast<void*>(bytes));
    run({"GP0 300.7", "GP1 2", "MEMCOPY HPT GP1 GP0;"});
    EXPECT_EQ(bytes[2], 44);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_TRUE(out.str().empty());

    hold_chain<std::uint32_t, float>({2, 2});
    float floats[2] = {0, 0};
    vm.set(QZ::HPT, static_cast<void*>(floats));
    run({"GP0 0.1", "DBG 2", "MEMCOPY HPT ONE GP0;"});
    EXPECT_EQ(floats[1], 0.1f);
    std::ostringstream line;
    line << "COPIED VAL " << 0.1f << " TO ADDR " << static_cast<const void*>(&floats[1]) << "\n";
    EXPECT_NE(out.str().find(line.str()), std::string::npos) << out.str();
}

// A register without an address names no buffer: nothing is written anywhere.
TEST_F(ContainerTest, MemcopyIntoNullIsRefused) {
    hold_chain<std::uint32_t, double>({2, 2});
    try {
        run({"GP0 1", "MEMCOPY HPT ONE GP0;"});
        ADD_FAILURE() << "MEMCOPY into a null address did not throw";
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find("MEMCOPY"), std::string::npos);
    }
}

} // namespace
