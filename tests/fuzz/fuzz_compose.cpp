// Fuzz target: the input's bytes drive a small grammar of operations (load a data set, build a
// graph, convert it, make a model, set weights, run an engine, learn, add latent units, predict,
// store and reload, release), which become the lines of one context. An operation may also end the
// current part of the program: the context then runs it, runs it again when a line failed, and
// may be reset before the next part, so later lines meet whatever a failed or reset run left.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "vm_wrapper.h"

namespace {

// Reads the input a byte at a time; an exhausted input reads as zeros.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return pos_ >= size_; }
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // One of the n entries of a table.
    template <typename T, std::size_t N>
    const T& pick(const T (&table)[N]) {
        return table[byte() % N];
    }
    // A number in [0, n).
    unsigned below(unsigned n) { return byte() % n; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Data sets small enough that every engine, exhaustive inference included, ends quickly on them.
const char* const DATA_SETS[] = {
    "four_rows.csv", "pairs_once.csv",  "six_rows.csv",    "constant_first_column.csv", "xy.csv",
    "grid9.csv",     "d.csv",           "d.bin",           "header_only.csv",           "crlf.csv",
    "cr.csv",        "many_states.csv", "HouseVotes84.csv"};
const char* const GRAPHS[] = {"CHAIN", "GRID", "STAR", "FULL", "CHOWLIU", "CLIQUES", "ELEMGM", "RBM"};
const char* const KERNELS[] = {
    "NONE",       "STLINEAR",      "STQUAD",           "STCUBIC", "STRATIONAL", "STEXPONENTIAL", "STINVQUAD",
    "STINVCUBIC", "STINVRATIONAL", "STINVEXPONENTIAL", "INTEGER", "DBT",        "ISING"};
const char* const OPTIMIZERS[] = {"GD", "PL1", "FL1", "EA11", "IGD"};
const char* const VALUES[] = {"0", "1", "-1", "0.5", "-5000", "1e6", "-1e300", "1e30", "1e-300", "3"};
const char* const SMALL[] = {"0", "1", "2", "3", "4", "5", "7", "9"};
const char* const WIDTHS[] = {"UINT8", "UINT16", "UINT32", "UINT64"};
const char* const FLOATS[] = {"FLT32", "FLT64"};
const char* const OBJECTS[] = {"DPT", "GPT", "MPT"};

// The lines of one part of the program and what happens after it runs.
struct Part {
    std::vector<std::string> lines;
    bool reset_after = false;
};

constexpr std::size_t MAX_OPERATIONS = 64;
constexpr std::size_t MAX_PARTS = 6;

// Appends the lines of one operation; true when the operation ends the current part.
bool add_operation(Reader& in, Part& part) {
    std::vector<std::string>& out = part.lines;
    switch (in.below(16)) {
    case 0: // load a data set
        out.push_back(std::string("DFN '") + in.pick(DATA_SETS) + "'");
        out.push_back(std::string("HED ") + (in.below(4) == 0 ? "0" : "1"));
        out.push_back("LDX DPT;");
        break;
    case 1: { // build a graph, over the table or over GVX vertices
        const std::string kind = in.pick(GRAPHS);
        out.push_back("GRA " + kind);
        if (kind == "STAR") out.push_back(std::string("CEN ") + in.pick(SMALL));
        if (kind == "CLIQUES" || kind == "ELEMGM") {
            out.push_back(std::string("KXX ") + in.pick(SMALL));
            out.push_back(std::string("PEL ") + (in.below(2) == 0 ? "0.1" : "1"));
        }
        if (kind == "RBM") out.push_back(in.below(2) == 0 ? "LPT 3,2,0" : "LPT 2,2,1");
        if (in.below(3) == 0) out.push_back(std::string("TXX ") + in.pick(SMALL));
        if (in.below(4) == 0) out.push_back(std::string("GVX ") + in.pick(SMALL));
        out.push_back("LDX GPT;");
        break;
    }
    case 2: { // convert the graph
        static const char* const CONVERSIONS[] = {"STGRAPH;", "FLATGRAPH;", "JUNCTIONTREE;",
                                                  "BOLTZMANNTREE;"};
        out.push_back(std::string("TXX ") + in.pick(SMALL));
        out.push_back(std::string("SNK ") + in.pick(SMALL));
        out.push_back(in.pick(CONVERSIONS));
        break;
    }
    case 3: // a model over the graph and the table
        out.push_back(std::string("REP ") + in.pick(KERNELS));
        out.push_back("MODEL;");
        break;
    case 4: { // weights
        static const char* const INITS[] = {"INITZERO;", "INITGAUSS;", "CLOSEDFORM;"};
        out.push_back(std::string("SDE ") + in.pick(VALUES));
        out.push_back(std::string("GP0 ") + in.pick(SMALL));
        out.push_back(std::string("GP1 ") + in.pick(VALUES));
        out.push_back(in.below(2) == 0 ? in.pick(INITS) : "STW GP0 GP1;");
        break;
    }
    case 5: { // inference by one of the engines
        static const char* const ENGINES[] = {"LBP", "JT", "SQM"};
        out.push_back(std::string("ALG ") + in.pick(ENGINES));
        out.push_back(std::string("SLW ") + (in.below(2) == 0 ? "0" : "1"));
        out.push_back(std::string("KXX ") + in.pick(SMALL));
        out.push_back(std::string("MIL ") + in.pick(SMALL));
        out.push_back(in.below(2) == 0 ? "EPL 1e-12" : "EPL 0.01");
        out.push_back("INFER;");
        break;
    }
    case 6: // learning
        out.push_back(std::string("ALG ") + in.pick(OPTIMIZERS));
        out.push_back(std::string("STP ") + in.pick(VALUES));
        out.push_back(std::string("MIO ") + in.pick(SMALL));
        out.push_back("ESTIMATE;");
        break;
    case 7: { // latent units
        static const char* const LATENT_STATES[] = {"1", "2", "9", "40", "256", "65535"};
        out.push_back(std::string("LSN ") + in.pick(LATENT_STATES));
        out.push_back("INITLATENT;");
        break;
    }
    case 8: { // questions to the model
        static const char* const ASKS[] = {"PREDICT;", "SCORE;", "SAMPLE;", "STATS;"};
        const std::string ask = in.pick(ASKS);
        out.push_back(std::string("GP0 ") + in.pick(SMALL));
        if (ask == "PREDICT;") out.push_back("HIDE GP0;");
        out.push_back(std::string("GNU ") + in.pick(SMALL));
        out.push_back(ask);
        break;
    }
    case 9: { // store an object and load it again
        static const char* const NAMES[] = {"DFN", "GFN", "MFN"};
        const unsigned which = in.below(3);
        out.push_back(std::string(NAMES[which]) + " 'kept." + OBJECTS[which] + "'");
        out.push_back("OVW 1");
        out.push_back(std::string("STORE ") + OBJECTS[which] + ";");
        if (in.below(2) == 0) {
            out.push_back(std::string("DEL ") + OBJECTS[which] + ";");
            if (which == 0) out.push_back("DEL GPT;");
        }
        out.push_back(std::string("LDX ") + OBJECTS[which] + ";");
        break;
    }
    case 10: // release an object
        out.push_back(std::string("DEL ") + in.pick(OBJECTS) + ";");
        break;
    case 11: { // other types: refused while objects are held
        const std::string width = in.pick(WIDTHS);
        out.push_back("idx_t " + width + " val_t " + in.pick(FLOATS));
        break;
    }
    case 12: // a line that fails, ending the part
        out.push_back(in.below(2) == 0 ? "POP GP9;" : "MOV MPT GP0;");
        return true;
    case 13: // the part ends here
        return true;
    case 14: // the part ends and the context is reset
        part.reset_after = true;
        return true;
    default: // registers the engines read
        out.push_back(std::string("OMP ") + (in.below(2) == 0 ? "1" : "2"));
        out.push_back(std::string("SEED ") + in.pick(SMALL));
        break;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    qz_fuzz::begin_input();
    Reader in(data, size);
    std::vector<Part> parts(1);
    const std::uint8_t width = in.byte();
    parts.back().lines.push_back(qz_fuzz::types_line(width, in.pick(FLOATS)));
    for (std::size_t k = 0; k < MAX_OPERATIONS && !in.done(); ++k) {
        if (add_operation(in, parts.back())) {
            if (parts.size() == MAX_PARTS) break;
            parts.emplace_back();
        }
    }
    // QZ_FUZZ_SHOW=1 prints the parts, to turn a finding into a program.
    if (std::getenv("QZ_FUZZ_SHOW") != nullptr)
        for (const Part& part : parts) {
            for (const std::string& line : part.lines) std::fprintf(stderr, "%s\n", line.c_str());
            std::fprintf(stderr, part.reset_after ? "-- reset\n" : "-- end of part\n");
        }
    void* ctx = create_ctx();
    for (const Part& part : parts) {
        // A failed run leaves the context idle with what earlier lines did: run the part again.
        if (!qz_fuzz::run_lines(ctx, part.lines)) qz_fuzz::run_lines(ctx, part.lines);
        if (part.reset_after) reset_ctx(ctx);
    }
    // After a reset the first part must run as in a fresh context.
    reset_ctx(ctx);
    qz_fuzz::run_lines(ctx, parts.front().lines);
    reset_ctx(ctx);
    destroy_ctx(ctx);
    return 0;
}
