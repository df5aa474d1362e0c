// The interpreter: executes the operation the parser recorded, at the ";" that closes it.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "qz/core/memory_budget.h"
#include "qz/core/messages/interpreter.h"
#include "qz/vm/conversions.h"
#include "qz/vm/vm.h"

namespace QZ {

namespace {

// Runs one recorded operation per call: exec takes the code and up to three registers from the
// parser, tries a table of operations on the loaded model, graph and data, then a switch for
// arithmetic, branches, strings, the value stack and printing, and hands the remaining codes to
// exec_access. Operands are read through val, idx and text, which convert by the register's kind.
// Results go back through write and its variants, which outside the direct REAL and INTEGER paths
// ask check_object_write first. Strings on the stack are copies recorded in objects, so an entry
// must be popped into a register or released by clear_stack.
double bits_to_double(std::size_t cell) {
    return std::bit_cast<double>(static_cast<std::uint64_t>(cell));
}

// The inverse of bits_to_double: the bit pattern is kept, not the numeric value, so 1.0 becomes
// 0x3FF0000000000000 and not 1.
std::size_t double_to_bits(double x) {
    return static_cast<std::size_t>(std::bit_cast<std::uint64_t>(x));
}

} // namespace

bool vm_t::exec() {
    // Cleared before the work starts, so an operation that throws does not stay pending.
    parser.execPending = false;
    const VarType X = parser.target;
    const VarType Y = parser.source;
    const VarType Z = parser.loader;
    // Operations on the loaded objects: the objects each one needs, checked in this order ('M' the
    // model in MPT, 'G' the graph in GPT, 'D' the data in DPT), then its typed part.
    struct ObjectOp {
        OpType op;
        const char* needs;
        void (vm_t::*run)();
    };
    static constexpr ObjectOp OBJECT_OPS[] = {
        {OpType::ESTIMATE, "M", &vm_t::estimateFunc},  {OpType::STATS, "MGD", &vm_t::statsFunc},
        {OpType::MODEL, "GD", &vm_t::modelFunc},       {OpType::INFER, "GM", &vm_t::inferFunc},
        {OpType::PREDICT, "MD", &vm_t::predictFunc},   {OpType::SCORE, "MD", &vm_t::scoreFunc},
        {OpType::SAMPLE, "M", &vm_t::sampleFunc},      {OpType::CST, "G", &vm_t::convertGraphST},
        {OpType::CBT, "G", &vm_t::convertGraphDBT},    {OpType::CJT, "G", &vm_t::convertGraphJT},
        {OpType::FLG, "G", &vm_t::convertGraphFlat},   {OpType::INITLAT, "GD", &vm_t::initLatent},
        {OpType::CLOSEDFORM, "GM", &vm_t::closedForm}, {OpType::INITGAUSS, "M", &vm_t::initGauss},
        {OpType::INITZERO, "M", &vm_t::initZero},
    };
    // A match runs here and returns, so these codes never reach the switch below. The first
    // missing object decides the message: MODEL with neither graph nor data reports the graph,
    // because its needs are "GD".
    for (const ObjectOp& o : OBJECT_OPS) {
        if (o.op != parser.op) continue;
        for (const char* need = o.needs; *need != 0; ++need) {
            if (*need == 'M')
                requireMPT();
            else if (*need == 'G')
                requireGPT();
            else
                requireDPT();
        }
        (this->*o.run)();
        return true;
    }
    switch (parser.op) {
    case OpType::ADD:
    case OpType::SUB:
    case OpType::MUL:
    case OpType::DIV:
    case OpType::MOD:
    case OpType::MAXV:
    case OpType::MINV:
        exec_binary(X, Y);
        break;
    case OpType::MOV:
        exec_move(X, Y);
        break;
    case OpType::FLOOR:
        // A register that is neither INTEGER nor REAL is read here as an unsigned cell, unlike in
        // the unary operations below, which read it as a real.
        write(X, std::floor(val(X, false)));
        break;
    case OpType::INC:
        exec_unary(X, [](double x) { return x + 1.0; });
        break;
    case OpType::DEC:
        exec_unary(X, [](double x) { return x - 1.0; });
        break;
    case OpType::ABS:
        exec_unary(X, [](double x) { return std::fabs(x); });
        break;
    case OpType::SQRT:
        exec_unary(X, [](double x) { return std::sqrt(x); });
        break;
    case OpType::BRANCH:
        jump(idx(X, true));
        break;
    case OpType::BNZ:
        // The target in Y is converted only when the branch is taken. A NaN in X differs from 0.0,
        // so it branches.
        if (val(X, true) != 0.0) jump(idx(Y, true));
        break;
    case OpType::BLT: {
        const double a = val(X, true);
        const double b = val(Y, true);
        // Any comparison with NaN is false, so a NaN operand falls through here, while in BNE it
        // takes the jump.
        if (a < b) jump(idx(Z, true));
        break;
    }
    case OpType::BNE: {
        const double a = val(X, true);
        const double b = val(Y, true);
        if (a != b) jump(idx(Z, true));
        break;
    }

    case OpType::CONCAT:
        exec_concat(X, Y);
        break;
    case OpType::PUSH:
        exec_push(X);
        break;
    case OpType::POP:
        exec_pop(X);
        break;
    case OpType::CLS:
        clear_stack();
        break;
    case OpType::SECHO:
        for (const auto& [value, type] : regs.stack) {
            print_cell(value, type);
            *channel << getC(SEP);
        }
        *channel << std::endl;
        // SECHO prints from the oldest entry to the newest and then empties the stack, so a second
        // SECHO prints only the line end.
        clear_stack();
        break;
    case OpType::ECHO:
        print_register(X);
        *channel << std::flush;
        break;
    case OpType::NECHO:
        // Leaves before the line end is written too: for a CHAR register NECHO prints nothing at
        // all.
        if (kind(X) == TypeType::CHAR) break;
        print_register(X);
        *channel << std::endl;
        break;

    case OpType::LOAD:
        exec_load(X);
        break;
    case OpType::STORE:
        exec_store(X);
        break;
    case OpType::FREE:
        exec_free(X);
        break;
    default:
        exec_access(X, Y, Z);
        break;
    }
    return true;
}

// The flag matters only for kinds other than INTEGER and REAL: it chooses whether such a cell is
// read through getR or as an unsigned number.
double vm_t::val(VarType r, bool other_as_real) const {
    switch (kind(r)) {
    case TypeType::INTEGER:
        return static_cast<double>(get(r));
    case TypeType::REAL:
        return getR(r);
    default:
        return other_as_real ? getR(r) : static_cast<double>(get(r));
    }
}

std::size_t vm_t::idx(VarType r, bool other_as_real) const {
    switch (kind(r)) {
    case TypeType::INTEGER:
        // An INTEGER cell is returned as it is, without a detour through double, so an index above
        // 2^53 keeps its exact value.
        return get(r);
    case TypeType::REAL:
        return to_unsigned_cell(getR(r));
    default:
        return other_as_real ? to_unsigned_cell(getR(r)) : get(r);
    }
}

void vm_t::write(VarType r, double x) {
    if (kind(r) == TypeType::REAL)
        set(r, x);
    else
        write_unsigned(r, to_unsigned_cell(x));
}

// The unsigned twin of write, for counts and remainders that are already whole numbers. A REAL
// register gets the value as a double; other kinds pass the object check first.
void vm_t::write_unsigned(VarType r, std::size_t x) {
    if (kind(r) == TypeType::REAL) {
        set(r, static_cast<double>(x));
        return;
    }
    check_object_write(r, x);
    set(r, x);
}

void vm_t::write_real(VarType r, double x) {
    // The guard sees the bit pattern that would land in the cell. So 0.0 counts as 0 and may
    // confirm an empty object register, while -0.0 has its sign bit set and is refused.
    check_object_write(r, double_to_bits(x));
    set(r, x);
}

// A jump does no more than put the target line into LNN; the range of the line is not checked
// here.
void vm_t::jump(std::size_t line) {
    set(LNN, line);
}

void vm_t::exec_binary(VarType X, VarType Y) {
    // Both operands are read before anything is written, so X and Y may be the same register: ADD
    // on a register holding 3 gives 6.
    const double a = val(X, true);
    const double b = val(Y, true);
    switch (parser.op) {
    case OpType::ADD:
        write(X, a + b);
        break;
    case OpType::SUB:
        write(X, a - b);
        break;
    case OpType::MUL:
        write(X, a * b);
        break;
    case OpType::DIV:
        write(X, a / b);
        break;
    case OpType::MAXV:
        // On a tie, or when either operand is NaN, the comparison is false and X keeps its own
        // value.
        write(X, b > a ? b : a);
        break;
    case OpType::MINV:
        write(X, b < a ? b : a);
        break;
    default: { // MOD: the unsigned remainder; a divisor of 0 leaves the dividend (a = 0 * q + a)
        const std::uint64_t n = to_unsigned_cell(a);
        const std::uint64_t d = to_unsigned_cell(b);
        // With 7 in X and 3 in Y this writes 1. Operands are made unsigned first, so fractions
        // play no part in the remainder.
        write_unsigned(X, d == 0 ? n : n % d);
        break;
    }
    }
}

// An INTEGER register is read and written as an unsigned cell; other kinds are read as a real and
// stored as a real through the guard in write_real.
void vm_t::exec_unary(VarType X, double (*f)(double)) {
    if (kind(X) == TypeType::INTEGER) {
        set(X, static_cast<std::size_t>(to_unsigned_cell(f(static_cast<double>(get(X))))));
        return;
    }
    write_real(X, f(getR(X)));
}

void vm_t::exec_move(VarType X, VarType Y) {
    if (kind(Y) == TypeType::STRING && kind(X) == TypeType::STRING) {
        // Each register keeps its own copy, so releasing one never leaves the other dangling.
        const std::string* s = getS(Y);
        // The copy is made before store_string releases what X held, so moving a register onto
        // itself keeps its text. An empty Y leaves X empty.
        store_string(X, s ? std::make_unique<std::string>(*s) : nullptr, "MOV");
        return;
    }
    // Must come before the numeric path: move_address returns true when it has done the move,
    // throws when it refuses an address, and returns false when the value may go on as a plain
    // number.
    if (move_address(X, Y)) return;
    write(X, val(Y, false));
}

// The text CONCAT appends. A REAL prints with six decimals (0.5 gives "0.500000"), an empty string
// register gives "", and other kinds print only the low 32 bits of the cell, so 2^32 + 5 gives
// "5".
std::string vm_t::text(VarType r) const {
    switch (kind(r)) {
    case TypeType::STRING: {
        const std::string* s = getS(r);
        return s ? *s : std::string();
    }
    case TypeType::REAL:
        return std::to_string(getR(r));
    default:
        return std::to_string(static_cast<std::uint32_t>(get(r)));
    }
}

void vm_t::exec_concat(VarType X, VarType Y) {
    // The result is a string the context owns; only a STRING register can hold it.
    if (kind(X) != TypeType::STRING) throw std::logic_error(msg::concat_needs_string(register_name(X)));
    // Taken as a separate copy before X changes, so appending a register to itself works.
    const std::string tail = text(Y);
    if (std::string* s = getS(X)) {
        // The grown string is charged before it grows (by capacity: appending may double it).
        const std::uint64_t size = checked_add(s->size(), tail.size(), "CONCAT");
        if (size > s->capacity()) {
            // Growth at least doubles the block. With 100 characters in a capacity of 120, adding
            // 30 needs 130, so 240 is reserved and the charge grows by 120. The append below then
            // fits without another allocation.
            const std::uint64_t capacity = std::max<std::uint64_t>(size, 2 * s->capacity());
            // The old characters stay until they are copied into the new block: both count meanwhile.
            MemoryCharge copied("CONCAT", s->capacity());
            objects.grow_charge(s, "CONCAT", capacity - s->capacity());
            s->reserve(capacity);
        }
        s->append(tail);
    } else {
        store_string(X, std::make_unique<std::string>(tail), "CONCAT");
    }
}

void vm_t::exec_push(VarType X) {
    const TypeType type = kind(X);
    if (type == TypeType::STRING) {
        // The entry holds its own copy of the string.
        std::size_t address = 0;
        if (const std::string* s = getS(X))
            address = reinterpret_cast<std::size_t>(adopt_string(std::make_unique<std::string>(*s), "PUSH"));
        regs.stack.emplace_back(address, type);
        return;
    }
    // The cell travels with the kind of X, and that kind, not the register it is later popped
    // into, decides how POP and SECHO read it.
    regs.stack.emplace_back(get(X), type);
}

void vm_t::exec_pop(VarType X) {
    if (regs.stack.empty()) throw std::logic_error(msg::POP_ON_AN_EMPTY_VALUE_STACK);
    const auto [value, type] = regs.stack.back();
    // The entry leaves the stack only after this switch, so a refused write throws with the entry
    // still in place.
    switch (type) {
    case TypeType::INTEGER:
        check_object_write(X, value);
        set(X, value);
        break;
    case TypeType::REAL:
        check_object_write(X, value);
        set(X, bits_to_double(value));
        break;
    case TypeType::STRING:
        if (kind(X) == TypeType::STRING) {
            // The entry's string moves into the register.
            replace_string(X, reinterpret_cast<std::string*>(value));
        } else {
            // A string cannot become a number, but an entry pushed from an empty string register
            // may still go into a register of another kind as a null.
            if (value != 0) throw std::logic_error(msg::cannot_hold_string(register_name(X)));
            check_object_write(X, 0);
            set(X, static_cast<std::string*>(nullptr));
        }
        break;
    case TypeType::BOOL: {
        // Only the low byte counts for a BOOL, so a cell of 0x100 reads as false.
        const bool b = (value & 0xFF) != 0;
        check_object_write(X, b ? 1 : 0);
        set(X, b);
        break;
    }
    case TypeType::POINTER:
        check_object_write(X, value);
        set(X, reinterpret_cast<void*>(value));
        break;
    default: // CHAR: removed, nothing written
        break;
    }
    regs.stack.pop_back();
}

void vm_t::clear_stack() {
    // Only strings belong to the stack. A POINTER entry is a bare address whose target is left
    // alone.
    for (const auto& [value, type] : regs.stack)
        if (type == TypeType::STRING && value != 0) release_object(reinterpret_cast<void*>(value));
    regs.stack.clear();
}

// Decodes a cell by the kind stored with it. An INTEGER shows only its low 32 bits, and a null
// string or a CHAR prints nothing.
void vm_t::print_cell(std::size_t value, TypeType type) {
    switch (type) {
    case TypeType::INTEGER:
        *channel << static_cast<std::uint32_t>(value);
        break;
    case TypeType::REAL:
        *channel << bits_to_double(value);
        break;
    case TypeType::STRING:
        if (value != 0) *channel << *reinterpret_cast<const std::string*>(value);
        break;
    case TypeType::BOOL:
        *channel << ((value & 0xFF) != 0 ? 1 : 0);
        break;
    case TypeType::POINTER:
        *channel << reinterpret_cast<const void*>(value);
        break;
    default:
        break;
    }
}

// Numbers are read as a program reads them, so the computed registers (RND, UNI, GVX, ...) answer.
void vm_t::print_register(VarType X) {
    const TypeType type = kind(X);
    std::size_t value = cell(X);
    if (type == TypeType::INTEGER)
        value = get(X);
    else if (type == TypeType::REAL)
        value = double_to_bits(getR(X));
    print_cell(value, type);
}

} // namespace QZ
