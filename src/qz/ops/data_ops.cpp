// Operations on data tables that need no typed instance: STORE on DPT, LDD, HIDE and CPY. They
// are not built yet: each refuses with "operation not available: " and its keyword.
#include "qz/ops/held.h"

namespace QZ {

void vm_t::store_data() {
    ops::unavailable("STORE");
}

void vm_t::load_cell(size_t, size_t) {
    ops::unavailable("LDD");
}

void vm_t::hide_column(size_t) {
    ops::unavailable("HIDE");
}

void vm_t::copy_column(void*, void*, size_t) {
    ops::unavailable("CPY");
}

} // namespace QZ
