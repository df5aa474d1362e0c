// The typed operations of the configurations with 32-bit indices.
#include "qz/ops/instantiate.h"

#include <cstdint>

namespace QZ {

QZ_INSTANTIATE_OPS(std::uint32_t)

} // namespace QZ
