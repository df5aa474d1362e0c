// Operations on the data table in DPT and on host text tables that need no typed instance: STORE
// on DPT, LDD, HIDE and CPY.
#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "qz/core/messages/operations.h"
#include "qz/data/categorical_data.h"
#include "qz/vm/vm.h"

namespace QZ {

namespace {

// A host text table: row pointers, each row a vector of cell texts.
using TextTable = std::vector<std::vector<std::string>*>;

// Row i of a text table, refused with the standard container's message when it is missing.
std::vector<std::string>& text_row(const TextTable& table, size_t i) {
    std::vector<std::string>* row = table.at(i);
    if (row == nullptr) throw std::out_of_range(msg::text_row_missing(i));
    return *row;
}

} // namespace

void vm_t::store_data() {
    static_cast<const CategoricalData*>(getP(DPT))->store(*getS(DFN));
}

// GPS receives the text of a cell the table has; a row or a column beyond the table changes
// nothing, so a program may scan columns until GPS stops changing.
void vm_t::load_cell(size_t row, size_t col) {
    const auto& D = *static_cast<const CategoricalData*>(getP(DPT));
    if (row >= D.rows() || col >= D.columns()) return;
    store_string(GPS, std::make_unique<std::string>(D.getString(row, col)));
}

// Column k of the program is column layered_shift(k) of the table: under GRA RBM a column past the visible
// layer skips the hidden layers' columns. A refusal names both and the columns HIDE takes.
void vm_t::hide_column(size_t k) {
    auto& D = *static_cast<CategoricalData*>(getP(DPT));
    const size_t columns = D.columns();
    const size_t column = layered_shift(k);
    if (column < columns) {
        D.setColumn(column, CategoricalData::MIS_VAL);
        return;
    }
    // The program's columns below the visible layer's size `first` stay; the others move past the
    // `hidden` columns of the hidden layers.
    size_t first = columns, hidden = 0;
    if (column != k) {
        const std::vector<size_t>& layers = *getLP(LPT);
        first = layers.front();
        for (size_t i = 1; i + 1 < layers.size(); ++i)
            hidden = layers[i] > std::numeric_limits<size_t>::max() - hidden
                         ? std::numeric_limits<size_t>::max()
                         : hidden + layers[i];
    }
    const size_t upto =
        hidden < columns && columns - hidden >= first ? columns - hidden : std::min(first, columns);
    throw std::out_of_range(msg::hide_column_beyond(k, column, columns, hidden, upto));
}

// Every row of the table in `to` takes cell k of the same row of `from`. Every row and cell is
// checked before the first is written, so a refused copy changes nothing.
void vm_t::copy_column(void* to, void* from, size_t k) {
    const auto& target = *static_cast<const TextTable*>(to);
    const auto& source = *static_cast<const TextTable*>(from);
    for (size_t i = 0; i < target.size(); ++i) {
        (void)text_row(target, i).at(k);
        (void)text_row(source, i).at(k);
    }
    for (size_t i = 0; i < target.size(); ++i) (*target[i])[k] = (*source[i])[k];
}

} // namespace QZ
