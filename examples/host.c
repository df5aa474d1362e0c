/* A C host: fits the chain over the House votes in closed form, infers its marginals, and reads
 * the weights and the marginals as arrays through the registers MPT and PPT instead of one LDW or
 * LDP line per entry. Run it from examples/: the program's file names are taken relative to the
 * working directory. Build it against an installed library with
 *     cc host.c $(pkg-config --cflags --libs qz) -o host
 */
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "vm_wrapper.h"

/* The first members of the model container MPT points to (QZ::IO in qz/io/io.h), which keep this
 * order, under the default configuration (idx_t UINT64, val_t FLT64): other configurations have
 * weights of val_t and counts of idx_t. */
typedef struct {
    uint8_t itype, vtype;
    bool from_file, is_external;
    void *G, *H;
    double* w; /* the DIM weights */
    double* E;
    uint64_t* Y; /* the state count of every vertex */
} ModelHead;

/* The double whose bits a real register's cell holds. */
static double real(size_t cell) {
    double x;
    memcpy(&x, &cell, sizeof x);
    return x;
}

static size_t reg(void* ctx, const char* name) {
    char buf[8];
    snprintf(buf, sizeof buf, "%s", name);
    return ctx_read_reg(ctx, buf);
}

int main(void) {
    char* program[] = {"SEED 42",      "DFN 'HouseVotes84.csv'",
                       "LDX DPT;",     "GRA CHAIN",
                       "LDX GPT;",     "MODEL;",
                       "CLOSEDFORM;",  "DEL DPT;",
                       "TREE true",    "INFER;",
                       "GP0 0",        "LDW GP1 GP0;",
                       "MOV GP0 DIM;", "LDP GP2 GP0;"};
    void* ctx = create_ctx();
    ctx_set_code(ctx, program, sizeof program / sizeof program[0]);
    /* try_run_ctx reports a failing line instead of throwing a C++ exception through C. */
    char message[256];
    if (try_run_ctx(ctx, message, sizeof message) != 1) {
        fprintf(stderr, "line %zu: %s\n", reg(ctx, "LNN") + 1, message);
        destroy_ctx(ctx);
        return 1;
    }

    const size_t dim = reg(ctx, "DIM"), vertices = reg(ctx, "GVX");
    const ModelHead* model = (const ModelHead*)reg(ctx, "MPT");
    /* PPT: DIM edge marginals in the layout of the weights, then each vertex's marginals. */
    const double* marginals = (const double*)reg(ctx, "PPT");
    const double* vertex = marginals + dim;

    /* The arrays hold what the program's LDW and LDP read into GP1 and GP2. */
    bool same = model->w[0] == real(reg(ctx, "GP1")) && vertex[0] == real(reg(ctx, "GP2"));

    printf("%zu vertices, %zu weights\n", vertices, dim);
    printf("weights of the first edge (Class, V1):");
    for (size_t k = 0; k < model->Y[0] * model->Y[1]; ++k) printf(" %.6g", model->w[k]);
    printf("\nmarginals of Class and V1:");
    for (size_t k = 0; k < model->Y[0] + model->Y[1]; ++k) printf(" %.6g", vertex[k]);
    printf("\n");
    /* Closed-form weights on a tree give the table's frequencies: 168 of the 435 members, the
     * class of the first row, are republicans. Each vertex's marginals sum to 1. */
    same = same && vertex[0] > 168.0 / 435 - 1e-9 && vertex[0] < 168.0 / 435 + 1e-9;
    for (size_t v = 0; v < vertices; ++v) {
        double sum = 0;
        for (size_t y = 0; y < model->Y[v]; ++y) sum += *vertex++;
        same = same && sum > 1 - 1e-9 && sum < 1 + 1e-9;
    }
    destroy_ctx(ctx);
    printf("%s\n", same ? "the arrays agree with LDW and LDP" : "the arrays disagree");
    return same ? 0 : 1;
}
