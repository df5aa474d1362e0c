// The optimizer loop and the gradient and integer optimizers, once per configuration.
#include "qz/opt/ea11.h"
#include "qz/opt/fista.h"
#include "qz/opt/gradient_descent.h"
#include "qz/opt/int_gd.h"
#include "qz/opt/optimizer.h"
#include "qz/opt/proximal_gradient.h"

namespace QZ {

QZ_ALL_CONFIGS(template class Optimizer)
QZ_FLOAT_CONFIGS(template class GradientDescent)
QZ_FLOAT_CONFIGS(template class ProximalGradient)
QZ_FLOAT_CONFIGS(template class FISTA)
QZ_INTEGER_CONFIGS(template class EA11)
QZ_INTEGER_CONFIGS(template class IntGD)

} // namespace QZ
