// The partition and permutation tables with 64-bit elements and their access functions.
#include "qz/comb/table_dispatch.h"

namespace QZ {

QZ_TABLE_ACCESS(unsigned long)

} // namespace QZ
