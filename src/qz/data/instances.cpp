// The sufficient statistics and the subset statistics, once per configuration.
#include "qz/data/subset_stats.h"
#include "qz/data/sum_stats.h"

namespace QZ {

QZ_ALL_CONFIG_PAIRS(QZ_SUM_STATS)
QZ_ALL_CONFIG_PAIRS(QZ_SUBSET_STATS)

} // namespace QZ
