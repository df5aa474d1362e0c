// The graph interface, the adjacency-list graph and the graphs built on it, once per index width.
#include "qz/graph/abstract_graph.h"
#include "qz/graph/deep_boltzmann_tree.h"
#include "qz/graph/generated.h"
#include "qz/graph/graph.h"
#include "qz/graph/junction_tree.h"
#include "qz/graph/set_graph.h"
#include "qz/graph/st_graph.h"

namespace QZ {

QZ_INDEX_TYPES(template class AbstractGraph)
QZ_INDEX_TYPES(template class Graph)
QZ_INDEX_TYPES(template class SetGraph)
QZ_INDEX_TYPES(template class Chain)
QZ_INDEX_TYPES(template class Star)
QZ_INDEX_TYPES(template class Grid)
QZ_INDEX_TYPES(template class Kn)
QZ_INDEX_TYPES(template class RBMGraph)
QZ_INDEX_TYPES(template class STGraph)
QZ_INDEX_TYPES(template class JunctionTree)
QZ_INDEX_TYPES(template class DeepBoltzmannTree)

} // namespace QZ
