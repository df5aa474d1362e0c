// The belief-propagation frame and its log-domain and bit-length engines, once per configuration.
#include "qz/bp/bit_length_bp.h"
#include "qz/bp/lbp.h"
#include "qz/bp/lbp_finish.h"
#include "qz/bp/pairwise_bp.h"

namespace QZ {

QZ_ALL_CONFIGS(template class PairwiseBP)
QZ_FLOAT_CONFIGS(template class LBP)
QZ_INDEX_TYPES(template class BitLengthBP)

} // namespace QZ
