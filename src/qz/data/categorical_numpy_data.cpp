/*
 * Checks a host-owned code buffer column by column against the locked category lists, or extends
 * unlocked lists to cover its codes, and then points the table at it.
 */
#include "qz/data/categorical_numpy_data.h"
#include "qz/core/messages/data.h"

#include <cstddef>
#include <stdexcept>
#include <string>

namespace QZ {

void CategoricalNumPyData::read(unsigned short* inP, size_t _N, size_t _n) {
    size_t cells = 0;
    // A product that fits size_t also keeps every index row * _n + i below from wrapping.
    if (__builtin_mul_overflow(_N, _n, &cells))
        throw std::logic_error(msg::HOST_BUFFER_HOLDS_MORE_CELLS_THAN);
    // Null passes when either dimension is zero, as no cell is then read.
    if (inP == nullptr && cells > 0) throw std::logic_error(msg::HOST_BUFFER_IS_NULL);
    if (states_locked && _n > lists.size())
        throw std::logic_error(msg::buffer_wider_than_category_lists(_n, lists.size()));
    // Codes are tested before the table takes the buffer, so a refused buffer is never adopted.
    const bool shared = sharedStates;
    for (size_t i = 0; i < _n; ++i) {
        size_t largest = 0;
        bool any = false;
        for (size_t row = 0; row < _N; ++row) {
            const unsigned short code = inP[row * _n + i];
            if (code == MIS_VAL) continue;
            any = true;
            if (code > largest) largest = code;
        }
        if (states_locked) {
            const size_t count = lists.count(shared ? 0 : i);
            if (count == 0) throw std::logic_error(msg::host_column_no_observed_value(i));
            if (any && largest >= count) throw std::logic_error(msg::buffer_code_beyond(largest, i, count));
            continue;
        }
        ensure_entries(i + 1);
        const size_t e = shared ? 0 : i;
        // Starting at the present count adds only what is lacking: with shared lists, largest
        // codes 2 then 4 append "0" to "2", then "3" and "4". An all-missing column still ensures
        // "0".
        for (size_t k = lists.count(e); k <= largest; ++k) append_category(e, std::to_string(k));
    }
    N = _N;
    n = _n;
    // Only the pointer is kept, so the host's buffer must outlive its use here.
    data = inP;
    myData = false;
    data_store.clear();
    added.assign(n, false);
    ensure_entries(n);
}

} // namespace QZ
