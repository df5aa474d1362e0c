// A context, QZ::vm_t: register file, program text, random engine, output channel, the record of
// the objects it owns, and the command language that runs the program.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "qz/core/codes.h"
#include "qz/core/interrupt.h"
#include "qz/core/memory_budget.h"
#include "qz/core/progress.h"
#include "qz/core/words.h"
#include "qz/vm/outlog.h"
#include "qz/vm/owned_objects.h"
#include "qz/vm/reader_gate.h"
#include "qz/vm/var_type.h"

namespace QZ {

template <typename idx_t>
class AbstractGraph;
template <typename idx_t, typename val_t>
class InferenceAlgorithm;
template <typename idx_t, typename val_t>
class AbstractMRF;
template <typename idx_t, typename val_t, bool minimize>
class Optimizer;

class vm_t {
public:
    // The shared codes under the names the command language uses (QZ::vm_t::CHAIN etc.).
    using IdxType = QZ::IdxType;
    using ValType = QZ::ValType;
    using InfType = QZ::InfType;
    using OptType = QZ::OptType;
    using GraphExport = QZ::GraphExport;
    using GraphType = QZ::GraphType;
    using enum QZ::codes::IdxType;
    using enum QZ::codes::ValType;
    using enum QZ::codes::InfType;
    using enum QZ::codes::OptType;
    using enum QZ::codes::GraphExport;
    using enum QZ::codes::GraphType;

    // Kind of a register cell.
    enum TypeType : std::uint8_t { INTEGER = 0, REAL = 1, STRING = 2, BOOL = 3, POINTER = 4, CHAR = 5 };

    // Operation keywords of the command language.
    enum OpType : std::uint8_t {
        ESTIMATE = 0,
        STATS = 1,
        INFER = 3,
        PREDICT = 4,
        SAMPLE = 5,
        SET = 7,
        FREE = 8,
        LOAD = 9,
        DUMP = 10,
        ACC = 11,
        STORE = 12,
        DROP = 13,
        ADD = 14,
        MUL = 15,
        BLT = 16,
        HIDE = 17,
        MOV = 18,
        ECHO = 19,
        BNZ = 20,
        INC = 21,
        DEC = 22,
        LDW = 23,
        STW = 24,
        BRANCH = 25,
        LDD = 26,
        CPY = 27,
        GETTIME = 28,
        SETTIME = 29,
        GETNSTATES = 30,
        FLOOR = 31,
        CST = 32,
        FLG = 33,
        PUSH = 34,
        POP = 35,
        NECHO = 36,
        SECHO = 37,
        DIV = 38,
        TRANS = 39,
        MODEL = 40,
        LDE = 41,
        LDP = 42,
        SUB = 43,
        MOD = 44,
        BNE = 45,
        ABS = 46,
        SQRT = 47,
        MAXV = 48,
        GETNUMNEIGHBORS = 49,
        CONCAT = 50,
        MINV = 51,
        CLS = 52,
        RMSE = 53,
        INITLAT = 54,
        EDGE = 57,
        GETVSTATES = 58,
        MCPY = 59,
        LOGPOT = 60,
        INITGAUSS = 61,
        INITZERO = 62,
        CBT = 63,
        SCORE = 64,
        CLOSEDFORM = 65,
        CJT = 66
    };

    using RegisterRow = std::tuple<std::string, VarType, TypeType>;

    // _channel is the std::ostream the output channel writes to.
    explicit vm_t(void* _channel);
    ~vm_t();
    vm_t(const vm_t&) = delete;
    vm_t& operator=(const vm_t&) = delete;

    // ---- Context -----------------------------------------------------------------------------

    // Releases every object the context owns and restores the register defaults; false while a
    // run is in progress. Never throws.
    bool reset();
    // Takes ownership of _c (made with new) as the program text; false while a run is in progress,
    // and _c is then not taken.
    bool setCode(std::vector<std::string>* _c);
    // The program text becomes `lines`; false while a run is in progress.
    bool setCodeLines(std::vector<std::string> lines);
    std::vector<std::string>* getCode() { return code.get(); }
    bool running() const { return isRunning.load(std::memory_order_acquire); }
    // Runs the program from line LNN; false while another run is in progress. Errors of the
    // program leave as exceptions, with the context idle again and LNN at the failing line.
    bool run();

    // ---- Register file -----------------------------------------------------------------------

    size_t get(VarType v) const;
    double getR(VarType v) const;
    bool getB(VarType v) const { return (cell(v) & 0xFFu) != 0; }
    char getC(VarType v) const { return static_cast<char>(cell(v) & 0xFFu); }
    void* getP(VarType v) const { return reinterpret_cast<void*>(cell(v)); }
    std::vector<size_t>* getLP(VarType v) const { return static_cast<std::vector<size_t>*>(getP(v)); }
    std::string* getS(VarType v) const { return static_cast<std::string*>(getP(v)); }

    void set(VarType v, unsigned char x) { set(v, static_cast<size_t>(x)); }
    void set(VarType v, unsigned short x) { set(v, static_cast<size_t>(x)); }
    void set(VarType v, unsigned int x) { set(v, static_cast<size_t>(x)); }
    // Reseeds the random engine for SEED, sets the process-wide team limit for OMP.
    void set(VarType v, size_t x);
    // Starts or stops the log file for LOG.
    void set(VarType v, bool x);
    void set(VarType v, char x);
    // Clamps PEL to [0, 1].
    void set(VarType v, double x);
    // Stores a string the context owns from now on (made with new).
    void set(VarType v, std::string* x);
    // Stores an address; the lists of LPT and IGN (std::vector<size_t> made with new) and the
    // marginals array of PPT (double[] made with new[]) become the context's.
    void set(VarType v, void* x);

    // Host access by whole, case-sensitive name (ctx_write_reg, ctx_read_reg). A write answers false
    // and changes nothing during a run, and for a register of the context's own objects (MPT, GPT,
    // DPT, PPT, LPT, IGN, the STRING registers) unless it writes 0 while the register holds nothing.
    bool setRegValByName(const std::string reg, size_t val);
    size_t getRegValByName(const std::string reg);

    // Creates every cell with its default.
    void init_storage();

    // The kind of register v; std::out_of_range for a number without a register.
    TypeType kind(VarType v) const;

    // The list as comma-separated decimals; the empty text for null.
    template <typename idx_t>
    std::string convertList(std::vector<idx_t>* L) const {
        std::string s;
        if (L == nullptr) return s;
        for (size_t i = 0; i < L->size(); ++i) {
            if (i > 0) s += ',';
            s += std::to_string((*L)[i]);
        }
        return s;
    }

    // ---- Owned objects -----------------------------------------------------------------------

    // Stores obj in register v and records that the context owns it, built under the
    // configuration (i, t); obj is released with delete as a Base. Typed operations use this
    // for MPT, GPT and DPT.
    template <typename Base>
    void hold(VarType v, Base* obj, OwnedKind kind, IdxType i, ValType t) {
        objects.adopt(obj, kind, i, t);
        setAddress(v, obj);
    }
    // Releases the object held in register v when the context owns it, then sets v to null;
    // an address the context did not make is only cleared.
    void releaseHeld(VarType v) noexcept;
    // Runs f, which changes in place a count that GVX, GEX or DIM read from the graph in GPT or the
    // container in MPT, while no host thread reads them.
    template <typename F>
    void without_readers(F&& f) {
        std::unique_lock<ReaderGate> gate(releaseGate);
        f();
    }

    // ==== Command language: tables, parser, interpreter and typed dispatch ======================
    // (keywords.cpp, parser.cpp, interpreter.cpp, interpreter_objects.cpp, dispatch.cpp)

    using KeywordList = std::vector<std::pair<std::string, OpType>>;
    // The keywords that take n operands (0 to 3), in the order the parser tries them.
    static KeywordList operation_keywords(unsigned n);
    // The keyword of an operation code, for messages (the code in decimal when it has none).
    static std::string keyword(OpType op);
    // Every name a program may write: keywords, selector words and register names with their aliases.
    std::vector<std::string> language_names() const;

    // Keyword tables and selector word lists, the lists made from the word tables of qz/core/words.h;
    // a selector sets its register to the code of the word it reads, or to a code written as a number.
    const KeywordList ARGS0 = operation_keywords(0);
    const KeywordList ARGS1 = operation_keywords(1);
    const KeywordList ARGS2 = operation_keywords(2);
    const KeywordList ARGS3 = operation_keywords(3);
    template <typename T, std::size_t N>
    static std::vector<std::pair<std::string, T>> word_list(const words::Table<T, N>& table) {
        return {table.begin(), table.end()};
    }
    const std::vector<std::pair<std::string, InfType>> InfL = word_list(words::ENGINE);
    const std::vector<std::pair<std::string, OptType>> OptL = word_list(words::OPTIMIZER);
    const std::vector<std::pair<std::string, IdxType>> IdxL = word_list(words::INDEX);
    const std::vector<std::pair<std::string, ValType>> ValL = word_list(words::VALUE);
    const std::vector<std::pair<std::string, ReparamType>> RepL = word_list(words::REPRESENTATION);
    const std::vector<std::pair<std::string, GraphExport>> FmtL = word_list(words::EXPORT);
    const std::vector<std::pair<std::string, GraphType>> GraL = word_list(words::GRAPH);

    // Dispatchers by IDX and VAL.
    void estimateFunc();
    void sampleFunc();
    void predictFunc();
    void scoreFunc();
    void inferFunc();
    void modelFunc();
    void statsFunc();
    void loadGraph();
    void loadData();
    void storeGraph();
    void convertGraphST();
    void convertGraphDBT();
    void convertGraphJT();
    void convertGraphFlat();
    void initLatent();
    void initGauss();
    void initZero();
    void closedForm();
    void load_edge(const size_t& e);
    void mcpyfunc(void* a, size_t o, double v);
    void psifunc(size_t x, VarType out);
    void setW(size_t i, double w);
    size_t getDim() const;
    double getW(size_t i) const;
    double getPr(size_t i) const;
    double getE(size_t i) const;
    size_t getVertexStates(const size_t& i) const;
    size_t getCliqueStates(size_t i) const;
    size_t getDegree(size_t i) const;
    bool freeModel();
    void loadModel();
    bool freeGraph();
    void freeData();
    void freeMarginals();
    void accuracy(void* D1, void* D2, size_t col);
    void rmse(void* D1, void* D2, size_t col);

    // Typed operations, one instance per numeric configuration: defined one family per header in
    // src/qz/ops/ and explicitly instantiated in src/qz/ops/instances_u*.cpp. Each reads the
    // objects in MPT and GPT through QZ::ops::held_model / held_graph (qz/ops/held.h), which
    // refuse an object built under another configuration.
    template <typename idx_t, typename val_t>
    void estimateFunc0();
    template <typename idx_t, typename val_t>
    void sampleFunc0();
    template <typename idx_t, typename val_t>
    void predictFunc0();
    template <typename idx_t, typename val_t>
    void scoreFunc0();
    template <typename idx_t, typename val_t>
    void inferFunc0();
    template <typename idx_t, typename val_t>
    void modelFunc0();
    template <typename idx_t, typename val_t>
    void statsFunc0();
    template <typename idx_t, typename val_t>
    void loadGraph0();
    template <typename idx_t, typename val_t>
    void loadData0();
    template <typename idx_t, typename val_t>
    void storeGraph0();
    template <typename idx_t, typename val_t>
    void convertGraphST0();
    template <typename idx_t, typename val_t>
    void convertGraphDBT0();
    template <typename idx_t, typename val_t>
    void convertGraphJT0();
    template <typename idx_t, typename val_t>
    void convertGraphFlat0();
    template <typename idx_t, typename val_t>
    void initLatent0();
    template <typename idx_t, typename val_t>
    void initGauss0();
    template <typename idx_t, typename val_t>
    void initZero0();
    template <typename idx_t, typename val_t>
    void closedForm0();
    template <typename idx_t, typename val_t>
    void load_edge0(const size_t& e);
    template <typename idx_t, typename val_t>
    void mcpyfunc0(void* a, size_t o, double v);
    template <typename idx_t, typename val_t>
    void psifunc0(size_t x, VarType out);
    template <typename idx_t, typename val_t>
    void setW0(size_t i, double w);
    template <typename idx_t, typename val_t>
    size_t getDim0() const;
    template <typename idx_t, typename val_t>
    double getW0(size_t i) const;
    template <typename idx_t, typename val_t>
    double getP0(size_t i) const;
    template <typename idx_t, typename val_t>
    double getE0(size_t i) const;
    template <typename idx_t, typename val_t>
    size_t getVertexStates0(const size_t& i) const;
    template <typename idx_t, typename val_t>
    size_t getCliqueStates0(size_t e) const;
    template <typename idx_t, typename val_t>
    size_t getDegree0(size_t v) const;
    template <typename idx_t, typename val_t>
    bool freeModel0();
    template <typename idx_t, typename val_t>
    void loadModel0();
    // STORE on MPT: writes the container in MPT to the file named in MFN.
    template <typename idx_t, typename val_t>
    void store_model0();

    // The engine, model, empirical marginals and optimizer that INF, REP and OPT choose
    // (qz/ops/engine_choice.h); each result belongs to the caller. learn runs the optimizer on the
    // model _varP and writes its result to RES. Operations read these registers once at their start
    // (ops::engine_registers, ops::learn_registers) and build through ops:: directly.
    template <typename idx_t, typename val_t>
    InferenceAlgorithm<idx_t, val_t>* getIA();
    template <typename idx_t, typename val_t>
    AbstractMRF<idx_t, val_t>* getMOD(InferenceAlgorithm<idx_t, val_t>* IA);
    template <typename idx_t, typename val_t>
    val_t* initMU(void* _varP);
    template <typename idx_t, typename val_t>
    Optimizer<idx_t, val_t, true>* learn(void* _varP);

    // The host's engine factories held in EXT: graph, state counts, random engine and stored
    // weights in; a new engine derived from InferenceAlgorithm<idx_t, val_t> out.
    template <typename idx_t, typename val_t>
    using ext_func = void* (*)(const AbstractGraph<idx_t>* const&, const idx_t* const&, std::mt19937*,
                               val_t*);
    using ext_func_8_32 = ext_func<std::uint8_t, float>;
    using ext_func_16_32 = ext_func<std::uint16_t, float>;
    using ext_func_32_32 = ext_func<std::uint32_t, float>;
    using ext_func_64_32 = ext_func<std::uint64_t, float>;
    using ext_func_8_64 = ext_func<std::uint8_t, double>;
    using ext_func_16_64 = ext_func<std::uint16_t, double>;
    using ext_func_32_64 = ext_func<std::uint32_t, double>;
    using ext_func_64_64 = ext_func<std::uint64_t, double>;

private:
    // ---- Parser and interpreter: reached only through run() -----------------------------------

    // Runs the lines from LNN to the end of the program; true, or an exception. Each run starts
    // with no operation recorded.
    bool parse(bool validate = false);
    // Processes one line.
    bool parse0(std::string s);
    // Reads and performs the token at pos; answers the position after it (the line's length
    // after ";").
    size_t parseNext(const std::string& s, size_t pos);
    // Reads operand `index` of the `count` that keyword `word` takes at pos and moves pos past it.
    VarType parseVar(const std::string& s, size_t& pos, const std::string& word, size_t index, size_t count);
    // The register whose name (or alias) the text at pos begins with, pos moved past it; UNKNOWN
    // with pos unchanged when none.
    VarType getVar(std::string s, size_t& pos);
    // One selector statement: the word of length off at pos, then a word of L or its code; vt takes the
    // code.
    template <typename T>
    bool parseSetter(size_t& pos, const std::string& s, const std::string& tag, VarType vt, size_t off,
                     const std::vector<std::pair<std::string, T>>& L);
    // The trace step after a token (DBG 3 and above), and the line number it begins with.
    void postProcess();
    void showLine();

    // Performs the recorded operation; true, or an exception.
    bool exec();
    void requireMPT() const;
    void requireGPT() const;
    void requireDPT() const;

    // Operations whose typed part comes with the data and model container code.
    void store_model();
    void store_data();
    void load_cell(size_t row, size_t col);
    void hide_column(size_t k);
    void copy_column(void* to, void* from, size_t k);
    bool supported_pair() const;
    // Refuses, naming IDX and VAL, a pair that names none of the twelve configurations.
    void require_supported_pair() const;
    // Detaches the graph at address g from the container in MPT before g is released.
    void detach_graph(const void* g) noexcept;
    template <typename idx_t, typename val_t>
    void detachGraph0(void* p, const void* g) noexcept;
    // GVX and GEX on reading: the vertex or edge count of the graph in GPT.
    size_t graph_count(VarType v) const;

    // Parser steps.
    template <typename T>
    size_t select(const std::string& s, size_t pos, VarType vt, size_t off,
                  const std::vector<std::pair<std::string, T>>& L, const std::string& tag);
    size_t parse_assignment(const std::string& s, size_t pos);
    void assign(VarType v, const std::string& text);
    // Refusals of the parser that name the text at fault and what would be accepted.
    std::string unknown_token_message(const std::string& s, size_t pos);
    std::string accepted_words(const std::string& selector) const;
    std::string selector_refusal(const std::string& s, size_t at, const std::string& selector) const;
    std::size_t pending_operand_count() const;
    std::string pending_form() const;
    std::string surplus_operand(VarType v) const;
    std::string glued_name(const std::string& s, size_t start, size_t name_end) const;

    // Reading and writing numbers: val and idx read kinds other than INTEGER and REAL as REAL
    // (their bits) when other_as_real, else as INTEGER; write stores through the REAL setter for a
    // REAL register, else the unsigned setter.
    double val(VarType r, bool other_as_real) const;
    size_t idx(VarType r, bool other_as_real) const;
    void write(VarType r, double x);
    void write_unsigned(VarType r, size_t x);
    void write_real(VarType r, double x);
    void jump(size_t line);
    std::string text(VarType r) const;

    void exec_binary(VarType X, VarType Y);
    void exec_unary(VarType X, double (*f)(double));
    void exec_move(VarType X, VarType Y);
    void exec_concat(VarType X, VarType Y);
    void exec_push(VarType X);
    void exec_pop(VarType X);
    void clear_stack();
    void print_cell(size_t cell, TypeType kind);
    void print_register(VarType X);
    void exec_load(VarType X);
    void exec_store(VarType X);
    void exec_free(VarType X);
    void exec_access(VarType X, VarType Y, VarType Z);
    // The element accesses of exec_access: to the model, graph and marginals, and to data tables and
    // host buffers.
    void exec_model_access(VarType X, VarType Y, VarType Z);
    void exec_data_access(VarType X, VarType Y, VarType Z);
    size_t layered_shift(size_t k) const;

    // Registers that hold objects of the context (MPT, GPT, DPT, PPT, LPT, IGN, the STRING
    // registers) refuse any written value except 0 while they hold nothing.
    bool is_object_register(VarType r) const;
    void check_object_write(VarType r, size_t value) const;
    std::string register_name(VarType r) const;
    // Registers of host addresses (EDP, EAP, EXT, CBO, CBU, CPR, CBP, EIP, and HPT, which MEMCOPY
    // and CPY read): a program writes them only 0, or moves in another one's host address; HPT may
    // also keep an object of the context (host_addresses.cpp).
    bool takes_host_address(VarType r) const;
    // What an object register holds, for messages: "a data table", "a string", ...
    std::string object_kind_name(VarType r) const;
    // MOV into a pointer register; false when the move is not one of pointers (the caller writes).
    bool move_address(VarType X, VarType Y);
    // The host address in operand r of keyword, refused unless r is a host-address register that
    // holds neither a number from the program nor an object of the context.
    void* host_address_operand(VarType r, const char* keyword) const;
    // The object of the context HPT was last given by a move; cleared with HPT when it is released.
    size_t kept_object = 0;
    // Clears every register that holds the address of an object the context let go of (released, or
    // no longer its own), so that none names it, nor a later object made at the same address.
    void clear_registers_naming(const void* p) noexcept;
    // Strings and lists made by the language: recorded as owned, the register's previous object
    // released.
    // Bytes a string held by the context charges in the memory budget.
    static std::uint64_t string_bytes(const std::string* s);
    // Strings taken by the context are charged in the memory budget, refused naming `what`.
    std::string* adopt_string(std::unique_ptr<std::string> s, const char* what);
    void store_string(VarType v, std::unique_ptr<std::string> s, const char* what = "string");
    void set_string(VarType v, std::string* x, const char* what);
    void replace_string(VarType v, std::string* s);
    // Bytes a list held by the context (LPT, IGN) charges in the memory budget.
    static std::uint64_t list_bytes(const std::vector<size_t>* list);
    void store_list(VarType v, std::unique_ptr<std::vector<size_t>> list);
    // The charge of a list for LPT or IGN, taken before an operation changes anything; refused naming
    // the register.
    static MemoryCharge charge_list(VarType v, const std::vector<size_t>* list);
    // Stores a list in LPT or IGN with the charge taken for it (charge_list); what the register held
    // stays recorded.
    void hold_list(VarType v, std::unique_ptr<std::vector<size_t>> list, MemoryCharge&& charge);
    void release_object(void* p);

public:
    // ==== end of the command-language block ====================================================

    // ---- Tables ------------------------------------------------------------------------------

    const std::vector<RegisterRow> VARS;
    const std::map<VarType, std::set<std::string>> ALIAS;
    // The number of register cells, indexed by VarType.
    static constexpr size_t REGISTER_SLOTS = 112;

    // ---- The narrow view typed operations use -------------------------------------------------
    // Typed operations (src/qz/ops/) reach the context only through the register accessors above,
    // hold() and releaseHeld(), and these.

    // The cell of register v as stored, without the values computed on reading (GVX, GEX, DIM).
    size_t raw(VarType v) const { return cell(v); }
    // The context's random engine: every draw comes from it, in a fixed order.
    std::mt19937& rng() const { return *random_engine; }
    // The output channel.
    Outlog& out() const { return *channel; }
    // The record of the objects the context made.
    OwnedObjects& owned() { return objects; }
    const OwnedObjects& owned() const { return objects; }
    // Stores a new marginals array of `length` entries in PPT, owned by the context from now on
    // together with `charge`, the array's bytes charged before it was made; LDP reads only inside
    // the array recorded here.
    void keepMarginals(std::unique_ptr<double[]> P, size_t length, MemoryCharge charge);
    // The marginals array INFER last stored and its number of entries.
    const void* marginalsArray() const { return marginals_array; }
    size_t marginalsLength() const { return marginals_length; }
    // Entries on the value stack.
    size_t stackDepth() const { return regs.stack.size(); }

private:
    // The register file: the cells indexed by VarType (reads take no lock), the kind of each
    // register, and the value stack. Cells and kinds stay where they are for the context's life (a
    // reset writes the defaults into the cells), so a host may read them at any time.
    struct RegisterFile {
        static constexpr size_t SLOTS = REGISTER_SLOTS;
        // The kind of a number without a register.
        static constexpr std::uint8_t NO_KIND = 0xFF;
        std::mutex lock;
        std::atomic<size_t> cells[SLOTS];
        // Set once by the constructor.
        std::array<std::uint8_t, SLOTS> kinds;
        std::list<std::pair<size_t, TypeType>> stack;
    };
    // What the parser has read of the current line: the operation and its operands, and whether
    // it still waits to be performed.
    struct ParserState {
        OpType op = SET;
        VarType target = GRA;
        VarType source = GRA;
        VarType loader = GRA;
        bool execPending = false;
        // The register the trace reports after a token; NOOP for none.
        VarType trace_reg = GRA;
    };

    RegisterFile regs;
    ParserState parser;
    std::unique_ptr<std::mt19937> random_engine;
    std::unique_ptr<std::vector<std::string>> code;
    // Set for the whole of a run, which claims it in one step under hostLock (claim()). A host call that
    // changes the context tests it and acts under hostLock, so no run starts meanwhile: a run waits
    // for a host call in progress, never for another run, and a call during a run answers false.
    std::mutex hostLock;
    std::condition_variable released;
    std::atomic<bool> isRunning{false};
    // Set when the context is destroyed: the run in progress stops at its next check.
    std::atomic<bool> stopRequest{false};
    std::unique_ptr<Outlog> channel;
    // What the context made and keeps in its registers.
    OwnedObjects objects;
    // Held shared by a read of GVX, GEX or DIM, which reaches into the graph in GPT or the container
    // in MPT, and alone while GPT or MPT changes (store), while an object the context lets go of is
    // unnamed (clear_registers_naming: before it is freed), while those counts change in place
    // (without_readers), and by a reset or the destructor while they release the objects. A read on a
    // host thread thus meets an object before or after, whole, never freed memory; the run pays one
    // uncontended lock per change of GPT or MPT and per object let go of.
    mutable ReaderGate releaseGate;
    // The marginals array INFER last stored in PPT and its number of entries.
    const void* marginals_array = nullptr;
    std::size_t marginals_length = 0;

private:
    // Takes the context for a run; false when a run holds it.
    bool claim();
    // Gives the context back; wakes a destructor waiting for it. Under hostLock, so a destructor that
    // sees the context idle finds this thread done with it.
    void release_claim() noexcept;
    // Releases the claim when a run ends, normally or by an exception.
    struct ClaimGuard {
        vm_t& vm;
        ~ClaimGuard() { vm.release_claim(); }
    };
    static std::vector<RegisterRow> registerTable();
    // Fills the kinds from the register table (at construction only).
    void init_kinds();
    // Whether v is a register number with a cell.
    bool has_cell(VarType v) const;
    size_t cell(VarType v) const;
    void store(VarType v, size_t x);
    void setAddress(VarType v, const void* x) { store(v, reinterpret_cast<size_t>(x)); }
};

} // namespace QZ
