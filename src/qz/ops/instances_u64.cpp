// The typed operations of the configurations with 64-bit indices.
#include "qz/ops/instantiate.h"

#include <cstdint>

namespace QZ {

QZ_INSTANTIATE_OPS(std::uint64_t)

} // namespace QZ
