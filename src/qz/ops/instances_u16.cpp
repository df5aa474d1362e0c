// The typed operations of the configurations with 16-bit indices.
#include "qz/ops/instantiate.h"

#include <cstdint>

namespace QZ {

QZ_INSTANTIATE_OPS(std::uint16_t)

} // namespace QZ
