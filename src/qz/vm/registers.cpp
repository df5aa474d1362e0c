// Register file of a context: the register table, defaults, accessors and host access by name.
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <omp.h>
#include <random>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "qz/core/file_util.h"
#include "qz/core/messages/interpreter.h"
#include "qz/core/team.h"
#include "qz/vm/vm.h"

namespace QZ {

std::vector<vm_t::RegisterRow> vm_t::registerTable() {
    return {
        {"EAP", EAP, POINTER},   {"EIP", EIP, POINTER},        {"CBO", CBO, POINTER}, {"CBU", CBU, POINTER},
        {"CPR", CPR, POINTER},   {"CBP", CBP, POINTER},        {"EXT", EXT, POINTER}, {"EDP", EDP, POINTER},
        {"FMT", FMT, INTEGER},   {"SNK", SNK, INTEGER},        {"OPT", OPT, INTEGER}, {"REP", REP, INTEGER},
        {"INF", INF, INTEGER},   {"GRA", GRA, INTEGER},        {"CEN", CEN, INTEGER}, {"GPX", GPX, INTEGER},
        {"SEED", SEED, INTEGER}, {"DEV", DEV, INTEGER},        {"MIO", MIO, INTEGER}, {"MIL", MIL, INTEGER},
        {"KXX", KXX, INTEGER},   {"DEG", DEG, INTEGER},        {"TXX", TXX, INTEGER}, {"GNU", GNU, INTEGER},
        {"GBR", GBR, INTEGER},   {"GRE", GRE, INTEGER},        {"OMP", OMP, INTEGER}, {"GVX", GVX, INTEGER},
        {"ONE", ONE, INTEGER},   {"DIM", DIM, INTEGER},        {"GEX", GEX, INTEGER}, {"PPX", PPX, BOOL},
        {"PGX", PGX, BOOL},      {"YYC", YYC, BOOL},           {"HED", HED, BOOL},    {"DRP", DRP, BOOL},
        {"NOOP", NOOP, BOOL},    {"DRY", DRY, BOOL},           {"RST", RST, BOOL},    {"RET", RET, BOOL},
        {"LSN", LSN, INTEGER},   {"COL", COL, INTEGER},        {"DBG", DBG, INTEGER}, {"OVW", OVW, BOOL},
        {"SEP", SEP, CHAR},      {"MIS", MIS, CHAR},           {"LAM", LAM, REAL},    {"ELAM", ELAM, REAL},
        {"EPL", EPL, REAL},      {"EPO", EPO, REAL},           {"STP", STP, REAL},    {"SDE", SDE, REAL},
        {"PEL", PEL, REAL},      {"MVA", MVA, REAL},           {"OVA", OVA, REAL},    {"GP0", GP0, REAL},
        {"GP1", GP1, REAL},      {"GP2", GP2, REAL},           {"RND", RND, REAL},    {"UNI", UNI, REAL},
        {"RES", RES, REAL},      {"RNU", RNU, INTEGER},        {"LNN", LNN, INTEGER}, {"MFN", MFN, STRING},
        {"DFN", DFN, STRING},    {"OTHERFN", OTHERFN, STRING}, {"GFN", GFN, STRING},  {"GPS", GPS, STRING},
        {"NAM", NAM, STRING},    {"MPT", MPT, POINTER},        {"GPT", GPT, POINTER}, {"DPT", DPT, POINTER},
        {"LPT", LPT, POINTER},   {"IGN", IGN, POINTER},        {"PPT", PPT, POINTER}, {"HPT", HPT, POINTER},
        {"GP3", GP3, REAL},      {"GP4", GP4, REAL},           {"GP5", GP5, REAL},    {"GP6", GP6, REAL},
        {"BRR", BRR, INTEGER},   {"NXX", NNN, INTEGER},        {"GP7", GP7, REAL},    {"GP8", GP8, REAL},
        {"GP9", GP9, REAL},      {"HP0", HP0, REAL},           {"HP1", HP1, REAL},    {"HP2", HP2, REAL},
        {"HP3", HP3, REAL},      {"HP4", HP4, REAL},           {"HP5", HP5, REAL},    {"HP6", HP6, REAL},
        {"HP7", HP7, REAL},      {"HP8", HP8, REAL},           {"HP9", HP9, REAL},    {"LOG", LOG, BOOL},
        {"LFN", LFN, STRING},    {"ITR", ITR, INTEGER},        {"NLL", NLL, REAL},    {"NNZ", NNZ, INTEGER},
        {"IDX", IDX, INTEGER},   {"VAL", VAL, INTEGER},        {"RTT", RTT, INTEGER}, {"NAB", NAB, REAL},
        {"ERR", ERR, REAL},      {"LNZ", LNZ, REAL},           {"PAM", PAM, REAL},    {"INI", INI, BOOL},
        {"TREE", TRE, BOOL},     {"SLW", SLW, BOOL},
    };
}

void vm_t::init_storage() {
    // The defaults are gathered first and each cell then goes straight from its value to its default:
    // a host reading on another thread meets one or the other, never a cleared cell. Written without
    // the setters: no side effects, no mutex.
    std::array<size_t, RegisterFile::SLOTS> fresh{};
    auto put = [&fresh](VarType v, size_t x) { fresh[v] = x; };
    auto put_real = [&put](VarType v, double x) { put(v, std::bit_cast<size_t>(x)); };
    put(MIO, 1000);
    put(MIL, 1000);
    put(KXX, 4);
    put(DEG, 8);
    put(TXX, 1);
    put(GNU, 10);
    put(GBR, 10);
    put(GRE, 10);
    put(OMP, static_cast<size_t>(team_limit()));
    put(HED, 1);
    put(LSN, 2);
    put(DBG, 1);
    put(SEP, 44);
    put(MIS, 63);
    put_real(EPL, 1e-6);
    put_real(EPO, 1e-6);
    put_real(SDE, 1.0);
    put(MVA, 255); // the raw cell, not the bits of 255.0
    put(IDX, idxUINT64);
    put(VAL, valFLT64);
    put_real(PAM, 0.1);
    put(INI, 1);
    for (size_t v = 0; v < RegisterFile::SLOTS; ++v) regs.cells[v].store(fresh[v], std::memory_order_relaxed);
}

void vm_t::init_kinds() {
    regs.kinds.fill(RegisterFile::NO_KIND);
    for (const auto& [name, v, k] : VARS) regs.kinds[v] = k;
}

bool vm_t::has_cell(VarType v) const {
    return v < RegisterFile::SLOTS && regs.kinds[v] != RegisterFile::NO_KIND;
}

vm_t::TypeType vm_t::kind(VarType v) const {
    if (!has_cell(v)) throw std::out_of_range(msg::no_register(v));
    return static_cast<TypeType>(regs.kinds[v]);
}

size_t vm_t::cell(VarType v) const {
    if (!has_cell(v)) throw std::out_of_range(msg::no_register(v));
    return regs.cells[v].load(std::memory_order_relaxed);
}

void vm_t::store(VarType v, size_t x) {
    if (!has_cell(v)) throw std::out_of_range(msg::no_register(v));
    // A host thread reading GVX, GEX or DIM holds the gate from loading GPT or MPT to its last use of
    // the object: once the cell changes, none still uses what it named, and the next one meets the new
    // object whole.
    std::unique_lock<ReaderGate> gate(releaseGate, std::defer_lock);
    if (v == GPT || v == MPT) gate.lock();
    std::lock_guard<std::mutex> lock(regs.lock);
    regs.cells[v].store(x, std::memory_order_relaxed);
}

size_t vm_t::get(VarType v) const {
    if (v == ONE) return 1;
    if (v == GVX || v == GEX || v == DIM) {
        // These reach into the graph and the model container; under the gate neither a run nor a reset
        // replaces or frees them meanwhile.
        std::shared_lock<ReaderGate> gate(releaseGate);
        // Under an IDX code above 3 no graph width is selected: the cells answer.
        if ((v == GVX || v == GEX) && getP(GPT) != nullptr && (cell(IDX) & 0xFFu) <= idxUINT64)
            return graph_count(v);
        if (v == DIM && getP(MPT) != nullptr) return getDim();
    }
    return cell(v);
}

double vm_t::getR(VarType v) const {
    if (v == RND) {
        // A standard normal draw scaled by SDE: the same value as a draw with standard deviation
        // SDE, and defined for an SDE of 0, below 0 or NaN.
        std::normal_distribution<double> normal(0.0, 1.0);
        return normal(*random_engine) * getR(SDE) + 0.0;
    }
    if (v == UNI) {
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        return uniform(*random_engine);
    }
    return std::bit_cast<double>(cell(v));
}

void vm_t::set(VarType v, size_t x) {
    if (v == SEED) random_engine = std::make_unique<std::mt19937>(static_cast<std::mt19937::result_type>(x));
    if (v == OMP) {
        // Every team of the process reads the limit; the runtime's own default serves the calling
        // thread's OpenMP regions outside the library.
        const int n = static_cast<int>(static_cast<std::uint32_t>(x));
        set_team_limit(n);
        omp_set_num_threads(n > 0 ? n : 1);
    }
    store(v, x);
}

void vm_t::set(VarType v, bool x) {
    if (v == LOG) {
        std::string* name = getS(LFN);
        if (x && name != nullptr) {
            if (file_exists(*name) && !getB(OVW))
                throw std::logic_error(msg::LOGFILE_EXISTS_BUT_OVERWRITE_IS);
            channel->startLog(name);
        } else if (x) {
            throw std::logic_error(msg::explained(msg::NO_LOGFILE_SPECIFIED, msg::LOG_NEEDS_LFN));
        } else {
            channel->stopLog();
        }
    }
    store(v, x ? 1 : 0);
}

void vm_t::set(VarType v, char x) {
    store(v, static_cast<size_t>(static_cast<long long>(x)));
}

void vm_t::set(VarType v, double x) {
    if (v == PEL) {
        if (x > 1.0)
            x = 1.0;
        else if (x < 0.0)
            x = 0.0;
    }
    store(v, std::bit_cast<size_t>(x));
}

void vm_t::set(VarType v, std::string* x) {
    set_string(v, x, "string");
}

void vm_t::set_string(VarType v, std::string* x, const char* what) {
    objects.adopt(x, OwnedKind::STRING, static_cast<IdxType>(get(IDX) & 0xFFu),
                  static_cast<ValType>(get(VAL) & 0xFFu), string_bytes(x), what);
    setAddress(v, x);
}

void vm_t::set(VarType v, void* x) {
    const auto itype = static_cast<IdxType>(get(IDX) & 0xFFu);
    const auto vtype = static_cast<ValType>(get(VAL) & 0xFFu);
    if (v == LPT || v == IGN) {
        auto* list = static_cast<std::vector<size_t>*>(x);
        objects.adopt(list, OwnedKind::LIST, itype, vtype, list_bytes(list), v == LPT ? "LPT" : "IGN");
    } else if (v == PPT)
        objects.adopt_array(static_cast<double*>(x), OwnedKind::MARGINALS, itype, vtype);
    setAddress(v, x);
}

bool vm_t::setRegValByName(const std::string reg, size_t val) {
    std::lock_guard<std::mutex> lock(hostLock);
    if (running()) return false;
    for (const auto& [name, v, k] : VARS) {
        if (name != reg) continue;
        // A number in an object register would be taken for an object the context made.
        if (is_object_register(v) && (val != 0 || cell(v) != 0)) return false;
        if (v == HPT) kept_object = 0;
        set(v, val);
    }
    return true;
}

size_t vm_t::getRegValByName(const std::string reg) {
    for (const auto& [name, v, k] : VARS) {
        if (name != reg) continue;
        if (k == STRING || k == POINTER) return cell(v);
        // A computed register that cannot be computed (DIM of a container built under another
        // configuration) answers all ones to the host, like a name without a register.
        try {
            return get(v);
        } catch (const std::exception&) {
            return ~size_t{0};
        }
    }
    return ~size_t{0};
}

void vm_t::clear_registers_naming(const void* p) noexcept {
    const auto address = reinterpret_cast<size_t>(p);
    if (address == 0) return;
    if (kept_object == address) kept_object = 0;
    // Under the gate, which waits for the host reads of GVX, GEX and DIM in progress: the object is freed
    // after this, and a read that still met it (in a register, or just replaced there) is done with it.
    // Compared and cleared under the register mutex, so no write slips in between.
    std::lock_guard<ReaderGate> gate(releaseGate);
    std::lock_guard<std::mutex> lock(regs.lock);
    for (const auto& [name, v, k] : VARS) {
        if ((k == POINTER || k == STRING) && regs.cells[v].load(std::memory_order_relaxed) == address)
            regs.cells[v].store(0, std::memory_order_relaxed);
    }
}

void vm_t::releaseHeld(VarType v) noexcept {
    if (v >= RegisterFile::SLOTS) return;
    void* p = reinterpret_cast<void*>(regs.cells[v].load(std::memory_order_relaxed));
    if (p != nullptr) objects.release(p);
    std::lock_guard<std::mutex> lock(regs.lock);
    regs.cells[v].store(0, std::memory_order_relaxed);
}

} // namespace QZ
