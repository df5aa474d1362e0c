// What the row-by-row model operations (PREDICT, SCORE, SAMPLE) share: the data table they work
// on, the value that marks an unobserved vertex, and loading the stored weights into a model.
#pragma once

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <type_traits>

#include "qz/data/categorical_data.h"
#include "qz/io/io.h"
#include "qz/model/abstract_mrf.h"
#include "qz/vm/vm.h"

namespace QZ::ops {

// The table in DPT; "no data loaded" when DPT holds none.
inline CategoricalData& required_data(const vm_t& vm) {
    auto* data = static_cast<CategoricalData*>(vm.getP(DPT));
    if (data == nullptr) throw std::logic_error("no data loaded");
    return *data;
}

// The value of a state entry that marks a vertex as unobserved: -1, or all ones for integers.
template <typename val_t>
constexpr val_t missing_value() {
    if constexpr (std::is_floating_point_v<val_t>)
        return val_t(-1);
    else
        return static_cast<val_t>(~val_t(0));
}

// The state entry of a table code for a vertex with `states` states: the code itself, or the
// missing value for a missing cell and for a code that names no state (which is not narrowed to
// val_t first, where it could wrap onto a valid state).
template <typename val_t>
val_t state_entry(std::size_t code, std::size_t states) {
    return code != CategoricalData::MIS_VAL && code < states ? static_cast<val_t>(code)
                                                             : missing_value<val_t>();
}

// Copies the stored weights into the model's parameters (the first dim() of them) and decodes
// them into the engine's weights, which for the built-in engines are the stored weights again.
template <typename idx_t, typename val_t>
void load_stored_point(AbstractMRF<idx_t, val_t>& model, const IO<idx_t, val_t>& io) {
    val_t* point = model.current_point();
    if (point != io.w) std::copy(io.w, io.w + std::min<std::size_t>(model.dim(), io.dim), point);
    model.decode_weights();
}

} // namespace QZ::ops
