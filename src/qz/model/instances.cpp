// The objective interface and the pairwise, integer, Ising and spatio-temporal models, once per
// configuration.
#include "qz/model/abstract_mrf.h"
#include "qz/model/function.h"
#include "qz/model/integer_mrf.h"
#include "qz/model/ising.h"
#include "qz/model/mrf.h"
#include "qz/model/strf.h"

namespace QZ {

QZ_ALL_CONFIGS(template class Function)
QZ_ALL_CONFIGS(template class AbstractMRF)
QZ_ALL_CONFIGS(template class MRF)
QZ_INDEX_TYPES(template class IntegerMRF)
QZ_FLOAT_CONFIGS(template class Ising)
QZ_FLOAT_CONFIGS(template class STRF)

} // namespace QZ
