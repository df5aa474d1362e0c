// Every operation that needs the model, the graph, the table or the marginals refuses to run after DEL has
// released it, with the model, graph and table a real program built (a model whose graph was released keeps
// its weights but no graph), in each kind of configuration and over a chain and a spatio-temporal graph.
#include <string>
#include <utility>
#include <vector>

#include "../support/context.h"
#include "ops_fixture.h"

namespace {

using namespace ops_test;

class ReleasedObjectTest : public OpsTest {};

struct Released {
    const char* del;       // what the program releases
    const char* operation; // the line that needs it
    const char* refusal;   // the start of its refusal
};

constexpr char NO_GRAPH[] = "no graph loaded";
constexpr char NO_MODEL[] = "no model loaded";
constexpr char NO_DATA[] = "no data loaded";

const Released RELEASED[] = {
    {"DEL GPT;", "PREDICT;", NO_GRAPH},
    {"DEL GPT;", "SCORE;", NO_GRAPH},
    {"DEL GPT;", "SAMPLE;", NO_GRAPH},
    {"DEL GPT;", "ESTIMATE;", NO_GRAPH},
    {"DEL GPT;", "INFER;", NO_GRAPH},
    {"DEL GPT;", "STATS;", NO_GRAPH},
    {"DEL GPT;", "MODEL;", NO_GRAPH},
    {"DEL GPT;", "CLOSEDFORM;", NO_GRAPH},
    {"DEL GPT;", "PSI GP0 GP1;", NO_GRAPH},
    {"DEL GPT;", "GSX GP0 GP1;", NO_GRAPH},
    {"DEL GPT;", "GNX GP0 GP1;", NO_GRAPH},
    {"DEL GPT;", "GNN GP0 GP1;", NO_GRAPH},
    {"DEL GPT;", "TRANSLATE GP0 GP1 GP1;", NO_GRAPH},
    {"DEL GPT;", "EDG GP1;", NO_GRAPH},
    {"DEL GPT;", "ACC DPT DPT GP1;", NO_GRAPH},
    {"DEL GPT;", "STGRAPH;", NO_GRAPH},
    {"DEL GPT;", "JUNCTIONTREE;", NO_GRAPH},
    {"DEL GPT;", "BOLTZMANNTREE;", NO_GRAPH},
    {"DEL GPT;", "INITLATENT;", NO_GRAPH},
    {"DEL GPT;", "LDX DPT;", NO_GRAPH},
    {"DEL GPT;", "LDX GPT;", "the model in MPT lost its graph"},
    {"DEL GPT;", "STORE MPT;", "cannot store a model without a graph"},
    {"DEL GPT;", "STORE GPT;", "graph of graphfile missing"},
    {"DEL MPT;", "PREDICT;", NO_MODEL},
    {"DEL MPT;", "SCORE;", NO_MODEL},
    {"DEL MPT;", "SAMPLE;", NO_MODEL},
    {"DEL MPT;", "ESTIMATE;", NO_MODEL},
    {"DEL MPT;", "INFER;", NO_MODEL},
    {"DEL MPT;", "STATS;", NO_MODEL},
    {"DEL MPT;", "CLOSEDFORM;", NO_MODEL},
    {"DEL MPT;", "INITGAUSS;", NO_MODEL},
    {"DEL MPT;", "INITZERO;", NO_MODEL},
    {"DEL MPT;", "PSI GP0 GP1;", NO_MODEL},
    {"DEL MPT;", "STW GP1 GP1;", NO_MODEL},
    {"DEL MPT;", "LDW GP0 GP1;", "23 requires a loaded model"},
    {"DEL MPT;", "LDE GP0 GP1;", "41 requires a loaded model"},
    {"DEL MPT;", "GSX GP0 GP1;", NO_MODEL},
    {"DEL MPT;", "GNX GP0 GP1;", NO_MODEL},
    {"DEL MPT;", "GNN GP0 GP1;", NO_MODEL},
    {"DEL MPT;", "TRANSLATE GP0 GP1 GP1;", NO_MODEL},
    {"DEL MPT;", "EDG GP1;", NO_MODEL},
    {"DEL MPT;", "ACC DPT DPT GP1;", NO_MODEL},
    {"DEL MPT;", "STORE MPT;", NO_MODEL},
    {"DEL MPT;", "STORE GPT;", "model or graph missing"},
    {"DEL DPT;", "PREDICT;", NO_DATA},
    {"DEL DPT;", "SCORE;", NO_DATA},
    {"DEL DPT;", "STATS;", NO_DATA},
    {"DEL DPT;", "MODEL;", NO_DATA},
    {"DEL DPT;", "INITLATENT;", NO_DATA},
    {"DEL DPT;", "LDD GP0 GP1 GP1;", NO_DATA},
    {"DEL DPT;", "HIDE GP1;", NO_DATA},
    {"DEL DPT;", "STORE DPT;", NO_DATA},
    {"DEL DPT;", "ACC DPT DPT GP1;", "11 requires test data and ground truth data"},
    {"DEL PPT;", "LDP GP0 GP1;", "42 requires a previous call to infer"},
};

TEST_F(ReleasedObjectTest, EveryOperationRefusesWhatWasReleased) {
    const std::string table = file("abc.csv", ABC);
    const std::string out = (dir / "out").string();
    // The spatio-temporal graph unrolls one vertex (3 columns / TXX 2) over 2 slices; DEL GPT releases its
    // base graph with it.
    const std::pair<const char*, std::vector<std::string>> graphs[] = {
        {"chain", {"GRA CHAIN", "LDX GPT;", "MODEL;"}},
        {"slices", {"TXX 2", "GRA CHAIN", "LDX GPT;", "STGRAPH;", "REP STLINEAR", "MODEL;"}},
    };
    for (const char* config :
         {"idx_t UINT64 val_t FLT64", "idx_t UINT16 val_t UINT16", "idx_t UINT8 val_t FLT32"})
        for (const auto& [name, graph] : graphs)
            for (const Released& c : RELEASED) {
                SCOPED_TRACE(std::string(config) + " / " + name + " / " + c.del + " " + c.operation);
                vm.reset();
                std::vector<std::string> program{config, "DFN '" + table + "'", "LDX DPT;"};
                program.insert(program.end(), graph.begin(), graph.end());
                program.insert(program.end(), {"INFER;", "MFN '" + out + ".model'", "GFN '" + out + ".graph'",
                                               "OVW 1", "GP1 0", c.del, c.operation});
                EXPECT_TRUE(qz_test::begins_with(run_fails(program), c.refusal));
            }
}

} // namespace
