// ACC and RMSE: a predicted data table compared with a ground-truth table, column by column.
#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "qz/core/messages/interpreter.h"
#include "qz/core/messages/operations.h"
#include "qz/data/categorical_data.h"
#include "qz/vm/vm.h"

namespace QZ {

namespace {

// The data table at p when it is one the context made and still holds (a program may keep a
// first table in another register, «MOV HPT DPT», before it loads a second); anything else is
// refused as no data.
const CategoricalData& live_table(const vm_t& vm, const void* p, vm_t::OpType op) {
    const OwnedObject* entry = p == nullptr ? nullptr : vm.owned().find(p);
    if (entry == nullptr || entry->kind != OwnedKind::DATA)
        throw std::out_of_range(
            msg::explained(msg::requires_test_and_truth(std::to_string(static_cast<unsigned>(op))),
                           msg::compare_needs_context_tables(vm_t::keyword(op))));
    return *static_cast<const CategoricalData*>(p);
}

void check_row_counts(const CategoricalData& truth, const CategoricalData& test) {
    if (truth.rows() != test.rows()) throw std::out_of_range(msg::GROUND_TRUTH_AND_TEST_DATA_COUNT_DO);
}

// The registers ACC and RMSE read, read once when the operation starts.
struct EvaluationRegisters {
    std::size_t kind = 0; // GRA, low byte: RBM shifts columns past the hidden layers
    const std::vector<std::size_t>* layers = nullptr; // LPT: the layer sizes of that shift
};

EvaluationRegisters evaluation_registers(const vm_t& vm) {
    EvaluationRegisters r;
    r.kind = vm.get(GRA) & 0xFFu;
    r.layers = vm.getLP(LPT);
    return r;
}

// The column of ACC and RMSE after the layered shift, checked against both tables.
std::size_t evaluation_column(const EvaluationRegisters& r, const void* D1, const void* D2, std::size_t col) {
    // Layered graphs: a column from the last layer on skips the hidden layers' columns.
    if (r.kind == codes::RBM) {
        const std::vector<std::size_t>* layers = r.layers;
        if (layers == nullptr || layers->empty()) throw std::out_of_range(msg::RBM_NEEDS_LPT);
        if (col >= layers->front()) {
            for (std::size_t i = 1; i + 1 < layers->size(); ++i) {
                if ((*layers)[i] > std::numeric_limits<std::size_t>::max() - col)
                    throw std::out_of_range(msg::COLUMN_BEYOND_THE_DATA);
                col += (*layers)[i];
            }
        }
    }
    const auto* truth = static_cast<const CategoricalData*>(D1);
    const auto* test = static_cast<const CategoricalData*>(D2);
    if (col >= truth->columns() || col >= test->columns())
        throw std::out_of_range(msg::column_beyond_data(col));
    return col;
}

} // namespace

void vm_t::accuracy(void* D1, void* D2, std::size_t col) {
    const EvaluationRegisters regs = evaluation_registers(*this);
    const CategoricalData& TR = live_table(*this, D1, ACC);
    const CategoricalData& PR = live_table(*this, D2, ACC);
    check_row_counts(TR, PR);
    if (getP(MPT) == nullptr) throw std::logic_error(msg::NO_MODEL);
    col = evaluation_column(regs, D1, D2, col);
    // The model's state count of the column; also refuses a column beyond the model's vertices.
    const std::size_t Y = getVertexStates(col);

    std::map<std::pair<std::string, std::string>, std::size_t> confusion;
    std::size_t hits = 0;
    for (std::size_t r = 0; r < TR.rows(); ++r) {
        std::string x1 = TR.getString(r, col);
        std::string x2 = PR.getString(r, col);
        // A predicted cell may carry the state probabilities after a blank.
        if (const std::size_t blank = x2.find(' '); blank != std::string::npos) x2.resize(blank);
        if (x1 == x2) ++hits;
        ++confusion[{std::move(x1), std::move(x2)}];
    }

    // Rows are ground-truth states, columns predicted states, looked up by their decimal numbers.
    auto text = std::make_unique<std::string>("t/p,");
    for (std::size_t y = 0; y < Y; ++y) {
        if (y > 0) *text += ',';
        *text += std::to_string(y);
    }
    *text += '\n';
    for (std::size_t x = 0; x < Y; ++x) {
        *text += std::to_string(x);
        for (std::size_t y = 0; y < Y; ++y) {
            const auto it = confusion.find({std::to_string(x), std::to_string(y)});
            *text += ',' + std::to_string(it == confusion.end() ? 0 : it->second);
        }
        *text += '\n';
    }

    set(RES, static_cast<double>(hits) / static_cast<double>(TR.rows()));
    store_string(GPS, std::move(text));
}

void vm_t::rmse(void* D1, void* D2, std::size_t col) {
    const EvaluationRegisters regs = evaluation_registers(*this);
    const CategoricalData& TR = live_table(*this, D1, RMSE);
    const CategoricalData& PR = live_table(*this, D2, RMSE);
    check_row_counts(TR, PR);
    col = evaluation_column(regs, D1, D2, col);
    // std::stod skips leading blanks and takes the longest numeric prefix, so an annotation after
    // a blank is ignored; a cell that is no number ends the operation before RES changes, with the
    // conversion's own error type.
    const auto number = [col](const CategoricalData& T, std::size_t r) {
        const std::string text = T.getString(r, col);
        try {
            return std::stod(text);
        } catch (const std::invalid_argument&) {
            throw std::invalid_argument(msg::cell_not_a_number(r, col, text));
        } catch (const std::out_of_range&) {
            throw std::out_of_range(msg::cell_not_a_number(r, col, text));
        }
    };
    double sum = 0.0;
    for (std::size_t r = 0; r < TR.rows(); ++r) {
        const double d = number(TR, r) - number(PR, r);
        sum += d * d;
    }
    set(RES, std::sqrt(sum / static_cast<double>(TR.rows())));
}

} // namespace QZ
