// Refusals of the parser and the interpreter for the mistakes newcomers make: each begins with the
// plain message callers match, then names the word or value at fault and, where short, what the
// language accepts there. Operations are named by their keywords.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "../support/budget_guard.h"
#include "../support/engine_words.h"
#include "vm_fixture.h"
#include "vm_wrapper.h"

namespace {

struct Mistake {
    std::vector<std::string> program;
    // The message begins with the first piece and holds every other, and none of `absent`.
    std::vector<std::string> pieces;
    std::vector<std::string> absent = {};
    // Registers a host writes through ctx_write_reg before the run, as raw values.
    std::vector<std::pair<std::string, std::size_t>> host = {};
};

class Refusals : public VmTest {
protected:
    static std::string data(const std::string& name) { return std::string(QZ_TEST_DATA_DIR) + "/" + name; }
    // A file of `text` in the temporary directory, removed with the fixture.
    std::string temp_file(const std::string& name, const std::string& text) {
        const std::filesystem::path file =
            std::filesystem::temp_directory_path() / ("qz_" + std::to_string(::getpid()) + "_" + name);
        std::ofstream(file) << text;
        files_.push_back(file);
        return file.string();
    }
    void TearDown() override {
        for (const auto& file : files_) std::filesystem::remove(file);
    }
    void expect(const Mistake& m) {
        vm.reset();
        for (const auto& [name, value] : m.host) EXPECT_TRUE(ctx_write_reg(&vm, name.c_str(), value)) << name;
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
        for (const std::string& piece : m.absent)
            EXPECT_EQ(message.find(piece), std::string::npos) << "'" << piece << "' in: " << message;
    }

private:
    std::vector<std::filesystem::path> files_;
};

TEST_F(Refusals, ParserNamesTheTextAtFaultAndWhatItAccepts) {
    const std::string graphs = "FILE CHAIN GRID STAR RBM FULL CHOWLIU ELEMGM OTHER JT DBT ST CLIQUES";
    const std::string engines = qz_test::engine_words(),
                      unknown = std::to_string(qz_test::unknown_engine_code());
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
        {{"ALG LPB"}, {"parser error", engines, "GD PL1 FL1 EA11 IGD", "not 'LPB'", "did you mean LBP?"}},
        {{"ALG " + unknown + ";"}, {"parser error", "positions 4 to 8", "not '" + unknown + "'"}},
        {{"idx_t UINT12"}, {"parser error", "UINT8 UINT16 UINT32 UINT64", "not 'UINT12'"}},
        {{"FMT DOT"}, {"parser error", "ADJ TGF FG", "not 'DOT'"}},
        {{"REP ising"}, {"parser error", "ISING"}},
        {{"GRA"}, {"cannot set graph", graphs}},
        {{"ALG "}, {"cannot set ALG", engines, "GD PL1 FL1 EA11 IGD"}},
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

// A refusal quotes the first 60 bytes of a word and "...", with control and non-ASCII bytes written as
// \xHH: no word of any size makes a long message, and none writes raw bytes to the host's terminal.
TEST_F(Refusals, QuoteABoundedEscapedPrefixOfTheWord) {
    const qz_test::BudgetGuard budget(std::uint64_t{32} << 20);
    const std::string huge(std::size_t{10} << 20, 'R');
    const std::vector<std::string> programs[] = {
        {"INF" + huge}, // a glued register name: the value and the word, each quoted once
        {"GRA " + huge},
        {"ADD GP0 " + huge + ";"},
    };
    const std::string shown = huge.substr(0, 60) + "...";
    for (const auto& program : programs) {
        vm.reset();
        const std::string message = run_error(program);
        EXPECT_LT(message.size(), 400u) << message;
        EXPECT_EQ(message.find(huge.substr(0, 61)), std::string::npos) << message;
        std::size_t quotes = 0;
        for (std::size_t at = message.find(shown); at != std::string::npos; at = message.find(shown, at + 1))
            ++quotes;
        EXPECT_TRUE(quotes == 1 || quotes == 2) << message;
    }
    // A file name is shown whole up to the longest path the system opens.
    vm.reset();
    const std::string missing = run_error({"DFN '" + huge + "'", "LDX DPT;"});
    EXPECT_LT(missing.size(), 4200u);
    EXPECT_NE(missing.find(huge.substr(0, 4096) + "..."), std::string::npos);
    const std::pair<std::string, std::string> escaped[] = {
        {"GRA \x01\x1b[2J", "not '\\x01\\x1b[2J'"},
        {"MIO \xc3\xa9", "not '\\xc3\\xa9'"},
        {"\x7f\t5", "'\\x7f'"},
    };
    for (const auto& [line, piece] : escaped) {
        vm.reset();
        const std::string message = run_error({line});
        EXPECT_NE(message.find(piece), std::string::npos) << message;
        for (const char c : message)
            EXPECT_TRUE(c >= 0x20 && c < 0x7f)
                << "byte " << int(static_cast<unsigned char>(c)) << " in " << line;
    }
}

// Refusals whose first cause lies elsewhere than the fixed text says name that cause.
TEST_F(Refusals, NameTheFaultWhereItLies) {
    const std::string table = temp_file("table.csv", "a,b\n1,2\n2,1\n");
    const std::string semicolons = temp_file("semicolons.csv", "0;1\n1;0\n");
    const std::string uneven = temp_file("uneven.csv", "0,1\n1,0,\n");
    const std::vector<std::string> model_with_stats = {"DFN '" + data("four_rows.csv") + "'", "LDX DPT;",
                                                       "GRA CHAIN", "LDX GPT;", "MODEL;"};
    auto then = [](std::vector<std::string> lines, const std::vector<std::string>& more) {
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    };
    const Mistake cases[] = {
        // More registers than the operation takes: the last is read as an assignment.
        {{"ADD GP0 GP1 GP2;"},
         {"ADD takes 2 registers, as in ADD X Y", "GP2 after them is read as an assignment to GP2"}},
        {{"MUL GP0 GP1 GP2 ;"}, {"MUL takes 2 registers", "GP2 after them"}},
        {{"INC GP0 GP1;"}, {"INC takes 1 register, as in INC X", "GP1 after them"}},
        {{"ADD GP0 GP1 GP2"}, {"unknown syntax error", "ADD takes 2 registers", "GP2 after them"}},
        // A chain over the columns of a table that was never loaded.
        {{"GRA CHAIN", "LDX GPT;"},
         {"CHAIN requires at least one vertex", "DPT, which holds none", "LDX DPT"}},
        // A CSV table read as a model file.
        {{"MFN '" + table + "'", "LDX MPT;"}, {"model file '" + table, "not a model file", "LDX DPT"}},
        // STORE onto a file that exists.
        {{"DFN '" + table + "'", "LDX DPT;", "STORE DPT;"},
         {"overwrite disabled but modelfile exists", "DFN names '" + table, "OVW 1"}},
        {then(model_with_stats, {"MFN '" + table + "'", "STORE MPT;"}),
         {"overwrite disabled but modelfile exists", "MFN names '" + table + "', which exists; OVW 1"}},
        // An adjacency matrix of another separator, and one of uneven lines.
        {{"GRA FILE", "GFN '" + semicolons + "'", "LDX GPT;"},
         {"wrong adjancency format", "field 1 of line 1, '0;1', is not a whole number", "SEP ','"}},
        {{"GRA FILE", "GFN '" + uneven + "'", "LDX GPT;"},
         {"wrong adjancency format", "line 2 has 4 characters where the first row has 3"}},
        // A fit does not run SQM's exact sum, so its refusal does not suggest SLW.
        {then(model_with_stats, {"ALG SQM", "MIL 0", "SLW 1", "ALG GD", "ESTIMATE;"}),
         {"MIL: the 0 distinct terms", "a larger MIL or an exact engine (ALG JT)"},
         {"SLW"}},
    };
    for (const Mistake& m : cases) expect(m);
}

// Refusals that name the register to set, the word that was meant, the column at fault, and what the
// user gave against what was expected.
TEST_F(Refusals, NameWhatToSetAndWhatWasMeant) {
    const std::string four_rows = "DFN '" + data("four_rows.csv") + "'";
    const std::string visible =
        "DFN '" + temp_file("visible.csv", "a,b,c\n0,0,1\n1,0,1\n1,1,0\n0,1,0\n") + "'";
    const std::string wider = "DFN '" + temp_file("wider.csv", "a,b,c,d\n0,0,1,1\n1,0,1,0\n") + "'";
    const std::string header = "DFN '" + temp_file("header.csv", "a,b,c\n") + "'";
    const std::string trailing = "DFN '" + temp_file("trailing.csv", "a,b,c,\n0,1,0,\n") + "'";
    const std::string inner = "DFN '" + temp_file("inner.csv", "a,b,c\n0,1,0\n1,,0\n") + "'";
    const std::vector<std::string> layered = {visible, "LDX DPT;", "GRA RBM",     "LPT 3,1,0",
                                              "LSN 2", "LDX GPT;", "INITLATENT;", "MODEL;"};
    auto then = [](std::vector<std::string> lines, const std::vector<std::string>& more) {
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    };
    const Mistake cases[] = {
        {{four_rows, "LDX DPT;", "GRA CHAIN", "LDX GPT;", "MODEL;", "STORE MPT;"},
         {"no model filename provided", "STORE MPT", "MFN 'file.model'"}},
        {{"GRA RBM", "LDX GPT;"},
         {"RBM requires layer definition", "from LPT, which holds none", "LPT 17,2,0"}},
        {{"LOG true"}, {"no logfile specified", "LFN, which holds no name", "LFN 'run.log'"}},
        {{"ALG GD JT"},
         {"unknown syntax error", "'JT' is no operation, selector or register name",
          "a selector takes one word per line: ALG took GD", "write ALG JT on a line of its own"}},
        {{"GRA CHAIN FOO"}, {"unknown syntax error", "'FOO'", "GRA took CHAIN)"}, {"line of its own"}},
        {{"STEP 0.5"}, {"unknown syntax error", "'STEP'", "did you mean STP?"}, {"SEP"}},
        // Fields counted from 0; a line that ends in a comma has an empty last field and header name.
        {{trailing, "LDX DPT;"},
         {"empty field in data row 1, column 3, the line's last", "ends in a comma"},
         {"column 3 ('"}},
        {{inner, "LDX DPT;"}, {"empty field in data row 2, column 1 ('b')"}, {"last"}},
        // Under a layered model over 3 visible columns and 1 hidden unit.
        {then(layered, {wider, "LDX DPT;", "PREDICT;"}),
         {"the data table has 5 columns but the model has 4 vertices",
          "LDX DPT read 4 columns and appended 1 for the model's hidden units, so the file should hold 3"}},
        {then(layered, {wider, "LDX DPT;", "SCORE;"}), {"the data table has 5 columns", "should hold 3"}},
        {{visible, "LDX DPT;", "GRA RBM", "LPT 3,2,0", "GP0 3", "HIDE GP0;"},
         {"column 5 is not below the column count 3",
          "under GRA RBM, HIDE 3 is read past the 2 hidden units of LPT as column 5",
          "HIDE takes 0 to 2 here"}},
        {{header, "LDX DPT;", "GRA RBM", "LPT 3,2,0", "GP0 0", "HIDE GP0;"},
         {"column 0 is not below the column count 0", "the table in DPT has no columns", "a header alone"},
         {"under GRA RBM"}},
    };
    for (const Mistake& m : cases) expect(m);
}

// Refusals that said nothing of what to set, or nothing at all: each keeps its fixed text where it has one
// and names the register to set and what it takes, whether a program or a host wrote the value at fault.
TEST_F(Refusals, NameTheRegisterAHostOrAProgramLeftWrong) {
    const std::vector<std::string> model = {"DFN '" + data("four_rows.csv") + "'", "LDX DPT;", "GRA CHAIN",
                                            "LDX GPT;", "MODEL;"};
    auto then = [&model](const std::vector<std::string>& more) {
        std::vector<std::string> lines = model;
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    };
    // A host buffer of four rows of three columns of codes.
    static std::uint16_t codes[12] = {0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1};
    const auto buffer = reinterpret_cast<std::size_t>(codes);
    const std::string unknown_engine = std::to_string(qz_test::unknown_engine_code());
    const std::string graph_kinds =
        "FILE, CHAIN, GRID, STAR, RBM, FULL, CHOWLIU, ELEMGM, OTHER, JT, DBT, ST or "
        "CLIQUES (codes 0 to 12)";
    const Mistake cases[] = {
        // STORE GPT names what it lacks, GFN first.
        {then({"FMT FG", "STORE GPT;"}),
         {"model or graph missing", "STORE GPT under FMT FG", "GFN holds no name (GFN 'graph.fg')"},
         {"MPT holds", "GPT holds"}},
        {then({"FMT ADJ", "STORE GPT;"}),
         {"graph of graphfile missing", "under FMT ADJ", "GFN holds no name (GFN 'graph.csv')"},
         {"MPT holds", "GPT holds"}},
        {then({"FMT TGF", "DEL GPT;", "STORE GPT;"}),
         {"graph of graphfile missing", "GFN holds no name (GFN 'graph.tgf'); GPT holds no graph (LDX GPT"}},
        {then({"FMT TGF", "GFN 'g.tgf'", "DEL MPT;", "STORE GPT;"}),
         {"model or graph missing", "MPT holds no model (MODEL or LDX MPT makes one)"},
         {"GFN holds", "GPT holds"}},
        // Engines: EXT without a factory, and an INF no selector writes.
        {then({"ALG EXT", "INFER;"}),
         {"unknown inference algorithm", "the factory in EXT, which holds none",
          "ctx_write_reg(ctx, \"EXT\", (size_t)&factory)", "ALG " + qz_test::library_engine_list()}},
        {then({"INFER;"}),
         {"unknown inference algorithm", "INF holds " + unknown_engine,
          "choose one with ALG: " + qz_test::engine_list() + " (codes " + qz_test::engine_codes() + ")"},
         {},
         {{"INF", qz_test::unknown_engine_code()}}},
        // A graph kind no selector writes, refused before GPT is emptied.
        {{"LDX GPT;"}, {"GRA holds 99, which names no graph kind", graph_kinds}, {}, {{"GRA", 99}}},
        {{"LDX GPT;"}, {"GRA holds 255"}, {}, {{"GRA", 255}}},
        // A host buffer of codes: its size in bytes, and its row count.
        {{"LDX DPT;"},
         {"GPX holds 25, which is no whole number of columns of 4 rows", "2 bytes a cell",
          "2 * NXX * columns"},
         {},
         {{"EDP", buffer}, {"NXX", 4}, {"GPX", 25}}},
        {{"LDX DPT;"},
         {"GPX holds 12, which is no whole number of columns of 4 rows"},
         {},
         {{"EDP", buffer}, {"NXX", 4}, {"GPX", 12}}},
        {{"LDX DPT;"},
         {"NXX holds 0, which reads EDP as the address of a std::string", "a buffer of 24 bytes",
          "set NXX to its row count"},
         {},
         {{"EDP", buffer}, {"GPX", sizeof codes}}},
        // The closed form writes plain weights, which only REP NONE reads as such.
        {then({"REP ISING", "CLOSEDFORM;"}),
         {"CLOSEDFORM writes the weights of the plain pairwise model", "REP holds ISING", "set REP NONE"}},
        {then({"REP STINVEXPONENTIAL", "CLOSEDFORM;"}), {"CLOSEDFORM writes", "REP holds STINVEXPONENTIAL"}},
    };
    for (const Mistake& m : cases) expect(m);
    // The same buffer with its row count and size loads, and the closed form under REP NONE runs.
    vm.reset();
    ASSERT_TRUE(ctx_write_reg(&vm, "EDP", buffer) && ctx_write_reg(&vm, "NXX", 4) &&
                ctx_write_reg(&vm, "GPX", sizeof codes));
    run({"LDX DPT;", "GRA CHAIN", "LDX GPT;", "MODEL;", "REP NONE", "CLOSEDFORM;"});
    EXPECT_EQ(vm.get(QZ::DIM), 8u);
}

// Mistakes that ran silently or said too little: each names the register, file or count at fault.
TEST_F(Refusals, NameTheFileRegisterOrCountAtFault) {
    const std::string votes = "DFN '" + data("HouseVotes84.csv") + "'";
    const std::string model_file = temp_file("votes.model", "");
    const std::string binary = temp_file("binary.csv", std::string("a,b\n1,2\nx\0y,3,4\n", 15));
    const std::vector<std::string> chain = {votes, "LDX DPT;", "GRA CHAIN", "LDX GPT;", "MODEL;", "DEL DPT;"};
    auto then = [](std::vector<std::string> lines, const std::vector<std::string>& more) {
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    };
    const Mistake cases[] = {
        // A model file read as a table, which read as rows of its bytes or as a header alone.
        {then(chain,
              {"MFN '" + model_file + "'", "OVW true", "STORE MPT;", "DFN '" + model_file + "'", "LDX DPT;"}),
         {"data file '" + model_file + "': not a CSV table but a model file",
          "reads as one under idx_t UINT64 with val_t UINT64 or idx_t UINT64 with val_t FLT64",
          "LDX MPT reads a model"}},
        {{"DFN '" + model_file + "'", "LDX DPT;"}, {"data file '" + model_file + "': not a CSV table"}},
        // Another binary file, whose rows differ: the row that holds a NUL byte.
        {{"DFN '" + binary + "'", "LDX DPT;"},
         {"i==n*N: not a CSV table: data row 2 holds a NUL byte, which no text holds"},
         {"fields where the first has"}},
        // STORE DPT names DFN as STORE MPT names MFN, and says the existing file is a data file.
        {{votes, "LDX DPT;", "DEL DFN;", "STORE DPT;"},
         {"no data filename provided", "STORE DPT writes the table", "DFN 'data.csv'"}},
        {{votes, "LDX DPT;", "STORE DPT;"},
         {"overwrite disabled but modelfile exists",
          "DFN names '" + data("HouseVotes84.csv") + "', a data file, which exists; OVW 1"}},
        // Rows an index width cannot count: the width that can.
        {{"idx_t UINT8", votes, "LDX DPT;", "GRA CHAIN", "LDX GPT;", "MODEL;"},
         {"the data has 435 rows, more than 8-bit indices count", "select idx_t UINT16 or wider"}},
        // The tree schedule on a grid.
        {{votes, "LDX DPT;", "GRA GRID", "LDX GPT;", "MODEL;", "TREE true", "INFER;"},
         {"tree belief propagation: the graph has a cycle", "TREE true sends each message once",
          "set TREE false"}},
        // A negative GNU wraps to a count no table holds.
        {then(chain, {"GNU -5", "SAMPLE;"}),
         {"SAMPLE of GNU 18446744073709551611 rows of 17 columns", "GNU -5 wraps to 2^64 - 5",
          "size exceeds 64 bits"}},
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
