// The model container, its file and export functions and its structure learners, once per
// configuration.
#include "qz/io/io.h"
#include "qz/learn/chow_liu.h"
#include "qz/learn/cliques.h"
#include "qz/learn/elem_gm.h"

namespace QZ {

QZ_ALL_CONFIGS(template class IO)

} // namespace QZ
