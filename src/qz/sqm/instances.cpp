// The SQM engines, once per floating-point configuration.
#include "qz/sqm/sqm.h"
#include "qz/sqm/sqm_plus.h"

namespace QZ {

QZ_FLOAT_CONFIGS(template class SQM)
QZ_FLOAT_CONFIGS(template class SQMplus)

} // namespace QZ
