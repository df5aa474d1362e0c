// Operations on the data table in DPT and on host text tables that need no typed instance: STORE
// on DPT, LDD, HIDE and CPY.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "qz/core/messages/operations.h"
#include "qz/core/messages/ranges.h"
#include "qz/data/categorical_data.h"
#include "qz/vm/vm.h"

namespace QZ {

namespace {

// A host text table: row pointers, each row a vector of cell texts.
using TextTable = std::vector<std::vector<std::string>*>;

void check_column(const CategoricalData& D, size_t col) {
    if (col >= D.columns())
        throw std::out_of_range(msg::not_below("column", col, "column count", D.columns()));
}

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

void vm_t::hide_column(size_t k) {
    auto& D = *static_cast<CategoricalData*>(getP(DPT));
    check_column(D, k);
    D.setColumn(k, CategoricalData::MIS_VAL);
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
