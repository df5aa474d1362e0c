// Refusals of the parser and the interpreter for the mistakes newcomers make: each begins with the
// plain message callers match, then names the word or value at fault and, where short, what the
// language accepts there. Operations are named by their keywords.
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

#include "vm_fixture.h"

namespace {

struct Mistake {
    std::vector<std::string> program;
    // The message begins with the first piece and holds every other.
    std::vector<std::string> pieces;
};

class Refusals : public VmTest {
protected:
    static std::string data(const std::string& name) { return std::string(QZ_TEST_DATA_DIR) + "/" + name; }
    void expect(const Mistake& m) {
        vm.reset();
        std::string message;
        try {
            run(m.program);
            ADD_FAILURE() << m.program.back() << " was not refused";
            return;
        } catch (const std::exception& e) {
            message = e.what();
        }
        EXPECT_TRUE(qz_test::begins_with(message, m.pieces.front())) << m.program.back();
        for (const std::string& piece : m.pieces)
            EXPECT_NE(message.find(piece), std::string::npos) << "'" << piece << "' missing in: " << message;
    }
};

TEST_F(Refusals, ParserNamesTheTextAtFaultAndWhatItAccepts) {
    const std::string graphs = "FILE CHAIN GRID STAR RBM FULL CHOWLIU ELEMGM OTHER JT DBT ST CLIQUES";
    const Mistake cases[] = {
        // Misspelt, mistyped in case, or glued names.
        {{"MOI 500"}, {"unknown syntax error", "'MOI'", "did you mean MIO?"}},
        {{"infer;"}, {"unknown syntax error", "'infer'", "case-sensitive: INFER"}},
        {{"SAMPEL;"}, {"unknown syntax error", "'SAMPEL'", "did you mean SAMPLE?"}},
        {{"ESTIMAT;"}, {"unknown syntax error", "'ESTIMAT'", "did you mean ESTIMATE?"}},
        {{"MODAL;"},
         {"cannot parse argument of op 44", "'MODAL' is read as MOD followed by AL", "did you mean MODEL?"}},
        {{"QQQ 1"}, {"unknown syntax error", "'QQQ' is no operation, selector or register name"}},
        {{"INFRE;"},
         {"register INF takes a number, not 'RE'", "'INFRE' is read as the register INF", "INFER?"}},
        {{"MIOX 5"}, {"register MIO takes a number, not 'X'", "'MIOX' is read as the register MIO"}},
        {{"GRA STARS"}, {"unknown syntax error", "'S' follows STAR without a blank"}},
        // Notes, line ends and missing values.
        {{"MIO 10 # note"}, {"unknown syntax error", "after a ';'", "MIO 10; # note"}},
        {{"GRA CHAIN\r"}, {"unknown syntax error", "carriage return"}},
        {{"MIO"}, {"unknown syntax error", "register MIO takes a value after it, as in MIO 5"}},
        {{"DFN "}, {"unknown syntax error", "as in DFN 'text'"}},
        {{"EPL"}, {"unknown syntax error", "as in EPL 0.5"}},
        {{"LPT"}, {"unknown syntax error", "as in LPT 10,4,0"}},
        {{"ECHO GP0"}, {"unexpected end of line", "ECHO GP0;"}},
        {{"ADD GP0 GP1"}, {"unexpected end of line", "ADD GP0 GP1;"}},
        // Selectors: the list's words and positions.
        {{"GRA chain"}, {"parser error", "GRA takes one of " + graphs, "0 to 12", "not 'chain'", "CHAIN"}},
        {{"GRA FOO;"}, {"parser error", graphs, "not 'FOO'"}},
        {{"ALG LPB"},
         {"parser error", "LBP JT SQM EXT", "GD PL1 FL1 EA11 IGD", "not 'LPB'", "did you mean LBP?"}},
        {{"ALG 9;"}, {"parser error", "positions 4 to 8", "not '9'"}},
        {{"idx_t UINT12"}, {"parser error", "UINT8 UINT16 UINT32 UINT64", "not 'UINT12'"}},
        {{"FMT DOT"}, {"parser error", "ADJ TGF FG", "not 'DOT'"}},
        {{"REP ising"}, {"parser error", "ISING"}},
        {{"GRA"}, {"cannot set graph", graphs}},
        {{"ALG "}, {"cannot set ALG", "LBP JT SQM EXT", "GD PL1 FL1 EA11 IGD"}},
        // Operands: the keyword, how many it takes, and what was found instead.
        {{"ADD GP0 5;"},
         {"cannot parse argument of op 14", "ADD takes 2 registers", "'5' names no register",
          "a number goes into one first"}},
        {{"ADD GP0;"},
         {"cannot parse argument of op 14", "ADD takes 2 registers", "the operation ends after 1"}},
        {{"BLT GP0 GP1 Q;"},
         {"cannot parse argument of op 16", "BLT takes 3 registers, as in BLT X Y Z",
          "'Q' names no register"}},
        {{"NECHO RSE;"}, {"cannot parse argument of op 36", "NECHO takes 1 register", "'RSE'", "RES?"}},
        {{"DEL"}, {"cannot parse argument of op 8", "DEL takes 1 register, as in DEL X"}},
    };
    for (const Mistake& m : cases) expect(m);
}

TEST_F(Refusals, InterpreterNamesTheOperationAndWhatItNeeds) {
    const Mistake cases[] = {
        {{"LDX GP0;"}, {"cannot load unknown data", "LDX takes MPT", "GPT", "DPT", "not GP0"}},
        {{"LDX DPT;"}, {"9 requires a data filename", "LDX DPT", "DFN 'data.csv'"}},
        {{"LDX MPT;"}, {"9 requires a loaded model", "LDX MPT", "MFN"}},
        {{"LDX GPT;"}, {"9 requires an adjacency matrix file", "GFN", "GRA CHAIN"}},
        {{"STORE MIO;"}, {"cannot store", "STORE takes MPT, GPT or DPT, not MIO"}},
        {{"DEL MIO;"}, {"cannot release memory of unknown type", "DEL takes", "LPT IGN", "not MIO"}},
        {{"LDW GP0 GP1;"}, {"23 requires a loaded model", "LDW reads the model in MPT"}},
        {{"LDE GP0 GP1;"}, {"41 requires a loaded model", "LDE reads the model in MPT"}},
        {{"LDP GP0 GP1;"}, {"42 requires a previous call to infer", "LDP", "INFER", "PPT"}},
        {{"CPY EDP EAP MIO;"}, {"27 requires two data sets", "CPY", "EDP holds none"}},
        {{"ACC EDP EAP MIO;"},
         {"11 requires test data and ground truth data", "ACC X Y Z", "EDP holds none"}},
        {{"RMSE EDP EAP MIO;"}, {"53 requires test data and ground truth data", "RMSE X Y Z"}},
        {{"DFN '" + data("four_rows.csv") + "'", "LDX DPT;", "GRA CHAIN", "LDX GPT;", "MODEL;", "ESTIMATE;"},
         {"unknown optimization algorithm", "OPT holds 0", "ALG: GD, PL1 or FL1"}},
    };
    for (const Mistake& m : cases) expect(m);
}

// Fits and predictions that could not do what the program asks: an l1 penalty without the host's
// proximal hook that alone applies it, steps so large that every one rises above the start, and a
// prediction over a table whose columns are not the model's vertices (the House votes chain has 17,
// pairs_once.csv 2 columns).
TEST_F(Refusals, FitsAndPredictionsNameWhatTheyCannotDo) {
    const std::vector<std::string> chain = {"DFN '" + data("four_rows.csv") + "'", "LDX DPT;", "GRA CHAIN",
                                            "LDX GPT;", "MODEL;"};
    const auto with = [&](std::vector<std::string> lines) {
        std::vector<std::string> program = chain;
        program.insert(program.end(), lines.begin(), lines.end());
        return program;
    };
    const Mistake cases[] = {
        {with({"ALG PL1", "STP 0.5", "LAM 0.5", "ESTIMATE;"}),
         {"PL1 applies the penalty", "LAM 0.5", "CPR holds none", "GD"}},
        {with({"ALG FL1", "STP 0.5", "ELAM 0.25", "ESTIMATE;"}),
         {"FL1 applies the penalty", "ELAM 0.25", "CPR holds none", "GD"}},
        {{"DFN '" + data("HouseVotes84.csv") + "'", "LDX DPT;", "GRA CHAIN", "LDX GPT;", "MODEL;", "ALG GD",
          "STP 1000", "MIO 5", "ESTIMATE;"},
         {"ESTIMATE never left its start", "the weights and RES are unchanged", "lower the step size STP"}},
        {{"DFN '" + data("HouseVotes84.csv") + "'", "LDX DPT;", "GRA CHAIN", "LDX GPT;", "MODEL;",
          "DFN '" + data("pairs_once.csv") + "'", "LDX DPT;", "PREDICT;"},
         {"the data table has 2 columns but the model has 17 vertices"}},
    };
    for (const Mistake& m : cases) expect(m);
}

TEST_F(Refusals, RaggedCsvNamesTheRowAndTheFieldCounts) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("qz_ragged_" + std::to_string(::getpid()) + ".csv");
    std::ofstream(file) << "a,b,c\n1,2,3\n4,5\n";
    expect({{"DFN '" + file.string() + "'", "LDX DPT;"},
            {"i==n*N", "data row 2 has 2 fields where the first has 3"}});
    std::filesystem::remove(file);
}

} // namespace
