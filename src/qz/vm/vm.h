// A context, QZ::vm_t: register file, program text, random engine, output channel, the record of
// the objects it owns, and the command language that runs the program.
#pragma once

#include <atomic>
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
#include "qz/core/progress.h"
#include "qz/vm/outlog.h"
#include "qz/vm/owned_objects.h"
#include "qz/vm/var_type.h"

namespace QZ {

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
    // Takes ownership of _c (made with new) as the program text; nothing while a run is in
    // progress.
    void setCode(std::vector<std::string>* _c);
    std::vector<std::string>* getCode() { return code.get(); }
    bool running() const { return isRunning; }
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
    // Reseeds the random engine for SEED, sets the OpenMP default team size for OMP.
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

    // Host access by whole, case-sensitive name (ctx_write_reg, ctx_read_reg).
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

    // ==== Command language: tables, parser, interpreter and typed dispatch ======================
    // (parser.cpp, interpreter.cpp, dispatch.cpp)

    // Runs the lines from LNN to the end of the program; true, or an exception.
    bool parse(bool validate = false);

    // ==== end of the command-language block ====================================================

    // ---- Data --------------------------------------------------------------------------------

    const std::vector<RegisterRow> VARS;
    const std::map<VarType, std::set<std::string>> ALIAS;
    std::mutex vsLock;
    std::unique_ptr<std::mt19937> random_engine;
    std::unique_ptr<std::vector<std::string>> code;
    std::mutex runningLock;
    std::atomic<bool> isRunning{false};
    std::unique_ptr<Outlog> channel;

    // The operation record of the parser.
    OpType op = SET;
    VarType target = GRA;
    VarType source = GRA;
    VarType loader = GRA;
    bool execPending = false;
    const bool noexec = false;

    // The register cells, indexed by VarType; reads take no lock.
    static constexpr size_t REGISTER_SLOTS = 112;
    std::atomic<size_t> VS[REGISTER_SLOTS];
    std::map<VarType, TypeType> V2T;
    // The value stack.
    std::list<std::pair<size_t, TypeType>> STACK;

    // What the context made and keeps in its registers.
    OwnedObjects objects;

private:
    static std::vector<RegisterRow> registerTable();
    size_t cell(VarType v) const;
    void store(VarType v, size_t x);
    void setAddress(VarType v, const void* x) { store(v, reinterpret_cast<size_t>(x)); }
};

} // namespace QZ
