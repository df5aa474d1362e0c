// Every family of typed operations, and the macro that instantiates all of them for one index
// width with its three value types (the index type itself, float and double). A family header
// defines its operations and the macro QZ_<FAMILY>_OPS(I, V) that lists their explicit
// instantiations; an operation added to a family is added to that family's macro only.
#pragma once

#include <cstdint>

#include "qz/ops/container_access_ops.h"
#include "qz/ops/container_io_ops.h"
#include "qz/ops/container_size_ops.h"
#include "qz/ops/convert_ops.h"
#include "qz/ops/data_ops.h"
#include "qz/ops/engine_choice.h"
#include "qz/ops/estimate_ops.h"
#include "qz/ops/graph_ops.h"
#include "qz/ops/infer_ops.h"
#include "qz/ops/latent_ops.h"
#include "qz/ops/model_ops.h"
#include "qz/ops/predict_ops.h"
#include "qz/ops/sample_ops.h"
#include "qz/ops/score_ops.h"

#define QZ_OPS_FOR(I, V)                                                                                     \
    QZ_DATA_OPS(I, V)                                                                                        \
    QZ_GRAPH_OPS(I, V)                                                                                       \
    QZ_MODEL_OPS(I, V)                                                                                       \
    QZ_ENGINE_CHOICE_OPS(I, V)                                                                               \
    QZ_ESTIMATE_OPS(I, V)                                                                                    \
    QZ_INFER_OPS(I, V)                                                                                       \
    QZ_PREDICT_OPS(I, V)                                                                                     \
    QZ_SCORE_OPS(I, V)                                                                                       \
    QZ_SAMPLE_OPS(I, V)                                                                                      \
    QZ_CONVERT_OPS(I, V)                                                                                     \
    QZ_LATENT_OPS(I, V)                                                                                      \
    QZ_CONTAINER_SIZE_OPS(I, V)                                                                              \
    QZ_CONTAINER_ACCESS_OPS(I, V)                                                                            \
    QZ_CONTAINER_IO_OPS(I, V)

// The three configurations of index width I, inside namespace QZ.
#define QZ_INSTANTIATE_OPS(I)                                                                                \
    QZ_OPS_FOR(I, I)                                                                                         \
    QZ_OPS_FOR(I, float)                                                                                     \
    QZ_OPS_FOR(I, double)
