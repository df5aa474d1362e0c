// The engine base, the exhaustive engine and the junction-tree engine, once per configuration.
#include "qz/infer/exhaustive_engine.h"
#include "qz/infer/hugin.h"
#include "qz/infer/inference_algorithm.h"

namespace QZ {

QZ_ALL_CONFIGS(template class InferenceAlgorithm)
QZ_ALL_CONFIGS(template class ExhaustiveEngine)
QZ_FLOAT_CONFIGS(template class HuginAlgorithm)

} // namespace QZ
