// The typed operations of the configurations with 8-bit indices.
#include "qz/ops/instantiate.h"

#include <cstdint>

namespace QZ {

QZ_INSTANTIATE_OPS(std::uint8_t)

} // namespace QZ
