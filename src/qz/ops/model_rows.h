// What the row-by-row model operations (PREDICT, SCORE, SAMPLE) share: the data table they work
// on and the state entry of a table cell.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <type_traits>

#include "qz/core/messages/interpreter.h"
#include "qz/data/categorical_data.h"
#include "qz/infer/unobserved.h"
#include "qz/vm/vm.h"

namespace QZ::ops {

// The table in DPT; "no data loaded" when DPT holds none.
inline CategoricalData& required_data(const vm_t& vm) {
    auto* data = static_cast<CategoricalData*>(vm.getP(DPT));
    if (data == nullptr) throw std::logic_error(msg::NO_DATA);
    return *data;
}

// The state entry of a table code for a vertex with `states` states: the code itself, or the
// missing value for a missing cell and for a code that names no state (which is not narrowed to
// val_t first, where it could wrap onto a valid state).
template <typename val_t>
val_t state_entry(std::size_t code, std::size_t states) {
    return code != CategoricalData::MIS_VAL && code < states ? static_cast<val_t>(code)
                                                             : unobserved_value<val_t>();
}

} // namespace QZ::ops
