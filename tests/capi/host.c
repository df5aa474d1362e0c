/* A C host of the library: creates contexts, reads and writes registers, runs programs, survives
 * failing lines through try_run_ctx, installs an optimizer hook and an engine factory, releases a
 * discretization, and hands null arguments to every function, which answer failure. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "vm_wrapper.h"

static int failures = 0;

#define CHECK(cond)                                                                                          \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                         \
            ++failures;                                                                                      \
        }                                                                                                    \
    } while (0)

static size_t bits_of(double d) {
    size_t s;
    memcpy(&s, &d, sizeof s);
    return s;
}

static size_t reg(void* ctx, const char* name) {
    char buf[32];
    strncpy(buf, name, sizeof buf - 1);
    buf[sizeof buf - 1] = '\0';
    return ctx_read_reg(ctx, buf);
}

static bool put(void* ctx, const char* name, size_t val) {
    char buf[32];
    strncpy(buf, name, sizeof buf - 1);
    buf[sizeof buf - 1] = '\0';
    return ctx_write_reg(ctx, buf, val);
}

/* Makes the n lines (at most 6, each under 64 bytes) the program of ctx. */
static bool set_lines(void* ctx, const char* const* lines, size_t n) {
    char text[6][64];
    char* code[6];
    size_t i;
    if (n > 6) return false;
    for (i = 0; i < n; ++i) {
        strncpy(text[i], lines[i], sizeof text[i] - 1);
        text[i][sizeof text[i] - 1] = '\0';
        code[i] = text[i];
    }
    return ctx_set_code(ctx, code, n);
}

/* A failing line ends try_run_ctx with -1, its message and LNN, and leaves the context idle. */
static void check_failing_lines(void* ctx) {
    static const struct {
        const char* lines[3];
        size_t n;
        size_t line; /* the failing line */
        const char* message;
    } cases[] = {
        {{"GP0 1", "INFER;", "GP0 2"}, 3, 1, "no graph loaded"},
        {{"SAMPEL;"},
         1,
         0,
         "unknown syntax error: 'SAMPEL' is no operation, selector or register name (did you mean SAMPLE?)"},
        {{"GP0 1", "DFN 'no_such_dir/no_such_file.csv'", "LDX DPT;"},
         3,
         2,
         "file no_such_dir/no_such_file.csv does not exist"},
    };
    size_t c;
    for (c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        char message[128];
        memset(message, 'x', sizeof message);
        CHECK(reset_ctx(ctx));
        CHECK(set_lines(ctx, cases[c].lines, cases[c].n));
        CHECK(try_run_ctx(ctx, message, sizeof message) == -1);
        CHECK(strcmp(message, cases[c].message) == 0);
        CHECK(reg(ctx, "LNN") == cases[c].line);
        /* What earlier lines did stays. */
        if (cases[c].line > 0) CHECK(reg(ctx, "GP0") == bits_of(1.0));
        /* Idle: writes are taken, and a new run starts at the failing line and fails there again. */
        CHECK(put(ctx, "GP0", bits_of(3.0)));
        memset(message, 'x', sizeof message);
        CHECK(try_run_ctx(ctx, message, sizeof message) == -1);
        CHECK(strcmp(message, cases[c].message) == 0);
        CHECK(reg(ctx, "LNN") == cases[c].line);
        CHECK(reg(ctx, "GP0") == bits_of(3.0));
    }
}

/* The message is cut to size - 1 bytes and terminated; without a buffer nothing is written. */
static void check_message_buffers(void* ctx) {
    static const char* const failing[] = {"INFER;"};
    static const char* const good[] = {"GP0 5", "GP1 6"};
    const char* full = "no graph loaded";
    char message[32];
    CHECK(set_lines(ctx, failing, 1));

    memset(message, 'x', sizeof message);
    CHECK(try_run_ctx(ctx, message, 6) == -1);
    CHECK(memcmp(message, full, 5) == 0 && message[5] == '\0' && message[6] == 'x');

    memset(message, 'x', sizeof message);
    CHECK(try_run_ctx(ctx, message, strlen(full)) == -1); /* one byte short */
    CHECK(memcmp(message, full, strlen(full) - 1) == 0 && message[strlen(full) - 1] == '\0');

    memset(message, 'x', sizeof message);
    CHECK(try_run_ctx(ctx, message, strlen(full) + 1) == -1); /* just enough */
    CHECK(strcmp(message, full) == 0 && message[strlen(full) + 1] == 'x');

    memset(message, 'x', sizeof message);
    CHECK(try_run_ctx(ctx, message, 1) == -1);
    CHECK(message[0] == '\0' && message[1] == 'x');

    memset(message, 'x', sizeof message);
    CHECK(try_run_ctx(ctx, message, 0) == -1);
    CHECK(message[0] == 'x');

    CHECK(try_run_ctx(ctx, NULL, 100) == -1);
    CHECK(reg(ctx, "LNN") == 0);

    /* A good program answers 1, runs to its end and leaves the buffer as it was. */
    CHECK(set_lines(ctx, good, 2));
    memset(message, 'x', sizeof message);
    CHECK(try_run_ctx(ctx, message, sizeof message) == 1);
    CHECK(message[0] == 'x');
    CHECK(reg(ctx, "GP0") == bits_of(5.0) && reg(ctx, "GP1") == bits_of(6.0));
    CHECK(reg(ctx, "LNN") == 0);
    CHECK(try_run_ctx(ctx, NULL, 0) == 1);
}

/* The optimizer state the hooks CBO, CBU and CPR receive, as a C host declares it under the default
 * configuration (idx_t UINT64, val_t FLT64): the members of the library's record in its order. */
struct opt_state {
    double fval, norm, stp, stp_min, lam1, lam2;
    uint64_t iter, maxIter, dim;
    double *weights, *gradient, *extra;
    bool integer;
    double best_fval, best_norm;
    double* best_weights;
    uint64_t val_bytes;
    void* payload;
    bool converged;
};

static size_t hook_calls = 0;
static int hook_state_wrong = 0;

static void progress_hook(struct opt_state* s) {
    ++hook_calls;
    /* GD's step starts at STP and shrinks slowly; the objective of two binary columns lies below log 4. */
    if (s->maxIter != 5 || s->dim != 4 || s->val_bytes != 8 || s->integer ||
        !(s->stp > 0.4 && s->stp <= 0.5) || s->iter < 1 || s->iter > 5 || s->weights == NULL ||
        s->gradient == NULL || s->best_weights == NULL || !(s->fval > 0 && s->fval < 1.3863) ||
        !(s->best_fval > 0 && s->best_fval < 1.3863) || s->converged)
        ++hook_state_wrong;
}

/* A C host hands its data as a buffer of 16-bit codes (EDP with NXX rows of GPX bytes, row by row),
 * not as CSV text, which EDP takes only as a C++ std::string; its CBO hook reads the optimizer state
 * through the struct above. */
static void check_codes_and_optimizer_hook(void* ctx) {
    /* Two binary columns over four rows. */
    static unsigned short codes[8] = {0, 0, 0, 1, 1, 1, 1, 1};
    static const char* const program[] = {"GRA CHAIN LDX DPT;", "LDX GPT;", "MODEL;",
                                          "ALG GD STP 0.5 MIO 5 ESTIMATE;"};
    char message[128];
    CHECK(reset_ctx(ctx));
    CHECK(put(ctx, "EDP", (size_t)codes) && put(ctx, "NXX", 4) && put(ctx, "GPX", sizeof codes));
    CHECK(put(ctx, "CBO", (size_t)&progress_hook));
    CHECK(set_lines(ctx, program, 4));
    CHECK(try_run_ctx(ctx, message, sizeof message) == 1);
    CHECK(reg(ctx, "DIM") == 4);
    CHECK(hook_calls > 0 && hook_calls <= 6);
    CHECK(hook_state_wrong == 0);
    CHECK(reset_ctx(ctx));
}

/* ALG EXT's engine factory as a C host declares it under the default configuration: the graph and
 * the state counts arrive as the addresses of the library's pointers. What it answers must be a C++
 * engine object, which C cannot make: this one records its arguments and answers NULL, which the
 * library refuses. */
static size_t factory_calls = 0;
static uint64_t factory_states[3];
static double factory_weights[2];

static void* engine_factory(const void* const* graph, const uint64_t* const* states, void* rng,
                            double* weights) {
    ++factory_calls;
    if (graph == NULL || *graph == NULL || states == NULL || *states == NULL || rng == NULL ||
        weights == NULL)
        return NULL;
    memcpy(factory_states, *states, sizeof factory_states);
    memcpy(factory_weights, weights, sizeof factory_weights);
    return NULL;
}

static void check_engine_factory(void* ctx) {
    /* Three columns with 2, 3 and 2 categories over three rows. */
    static unsigned short codes[9] = {0, 0, 0, 1, 1, 0, 0, 2, 1};
    static const char* const program[] = {"GRA CHAIN LDX DPT;", "LDX GPT;",     "MODEL;",
                                          "GP0 1 GP1 2.5",      "STW GP0 GP1;", "ALG EXT INFER;"};
    static const char refusal[] = "external inference algorithm made no engine";
    char message[128];
    CHECK(reset_ctx(ctx));
    CHECK(put(ctx, "EDP", (size_t)codes) && put(ctx, "NXX", 3) && put(ctx, "GPX", sizeof codes));
    CHECK(put(ctx, "EXT", (size_t)&engine_factory));
    CHECK(set_lines(ctx, program, 6));
    CHECK(try_run_ctx(ctx, message, sizeof message) == -1);
    CHECK(strncmp(message, refusal, sizeof refusal - 1) == 0);
    CHECK(reg(ctx, "LNN") == 5);
    CHECK(factory_calls == 1);
    CHECK(factory_states[0] == 2 && factory_states[1] == 3 && factory_states[2] == 2);
    CHECK(factory_weights[0] == 0.0 && factory_weights[1] == 2.5);
    CHECK(reset_ctx(ctx));
}

/* Bins from discretize, then released: no arrays and no bins are left, and a second release and a
 * null model do nothing. */
static void check_discretization(void) {
    double in[] = {1, 1, 1, 1, 1, 1, 2, 3};
    unsigned short out[8];
    DiscretizationModel m = discretize(out, in, 8, 4);
    /* The cuts for 4 and 3 bins repeat the value 1; 2 bins split at 1: [.., 1] and [1, ..]. */
    CHECK(m.num_intervals == 2 && m.num_moments == 2);
    CHECK(m.intervals != NULL && m.moments != NULL);
    if (m.intervals != NULL) CHECK(m.intervals[1] == 1.0 && m.intervals[2] == 1.0);
    if (m.moments != NULL)
        CHECK(m.moments[0] == 1.0 && m.moments[4] == 1.75); /* means of 1,1,1,1 and 1,1,2,3 */
    CHECK(out[0] == 0 && out[5] == 0 && out[6] == 1 && out[7] == 1);
    release_discretization(&m);
    CHECK(m.intervals == NULL && m.moments == NULL);
    CHECK(m.num_intervals == 0 && m.num_moments == 0);
    release_discretization(&m);
    release_discretization(NULL);
    /* A released model holds no bin: every value is coded 0xFFFF. */
    discretize_precomputed(out, in, 8, m);
    CHECK(out[0] == 0xFFFF && out[7] == 0xFFFF);
}

/* Null handles, names, lines and arrays get each function's failure answer: nothing aborts the host,
 * and the context keeps its program and registers. */
static void check_bad_arguments(void* ctx) {
    const size_t all_ones = (size_t)-1;
    char line[] = "GP0 7";
    char* lines[] = {line, NULL};
    char name[] = "GP0";
    char message[64];
    double in[2] = {1, 2};
    unsigned short out[2] = {5, 5};
    DiscretizationModel m;
    DiscretizationModel without_arrays = {3, 3, NULL, NULL};

    CHECK(reset_ctx(ctx));
    CHECK(ctx_set_code(ctx, lines, 1));
    CHECK(!ctx_set_code(ctx, lines, 2)); /* its second line is null */
    CHECK(!ctx_set_code(ctx, NULL, 1));
    CHECK(!ctx_set_code(NULL, lines, 1));
    CHECK(!run_ctx(NULL));
    memset(message, 'x', sizeof message);
    CHECK(try_run_ctx(NULL, message, sizeof message) == -1);
    CHECK(strncmp(message, "no context", 10) == 0);
    CHECK(try_run_ctx(NULL, NULL, 0) == -1);
    CHECK(!reset_ctx(NULL));
    CHECK(ctx_read_reg(NULL, name) == all_ones);
    CHECK(ctx_read_reg(ctx, NULL) == all_ones);
    CHECK(!ctx_write_reg(NULL, name, 1));
    CHECK(!ctx_write_reg(ctx, NULL, 1));
    /* The program set first is still there, and runs from its first line. */
    CHECK(run_ctx(ctx));
    CHECK(reg(ctx, "GP0") == bits_of(7.0));

    /* discretize: no arrays for values that are there, a model without bins; none for no values. */
    m = discretize(NULL, in, 2, 2);
    CHECK(m.num_intervals == 0 && m.num_moments == 0 && m.intervals == NULL && m.moments == NULL);
    m = discretize(out, NULL, 2, 2);
    CHECK(m.num_intervals == 0 && m.intervals == NULL && out[0] == 5 && out[1] == 5);
    m = discretize(NULL, NULL, 0, 2);
    CHECK(m.num_intervals == 1);
    release_discretization(&m);
    /* A model that claims bins without arrays holds none: every value is coded 0xFFFF. */
    discretize_precomputed(out, in, 2, without_arrays);
    CHECK(out[0] == 0xFFFF && out[1] == 0xFFFF);
    discretize_precomputed(NULL, in, 2, without_arrays);
    discretize_precomputed(out, NULL, 2, without_arrays);
}

int main(void) {
    const size_t all_ones = (size_t)-1;
    void* ctx = create_ctx();
    void* twin = create_ctx();
    CHECK(ctx != NULL && twin != NULL);
    CHECK(version() == 1);
    CHECK(__run);

    /* Fresh registers. */
    CHECK(reg(ctx, "MIO") == 1000);
    CHECK(reg(ctx, "IDX") == 3);
    CHECK(reg(ctx, "VAL") == 5);
    CHECK(reg(ctx, "EPL") == 0x3EB0C6F7A0B5ED8Dull);
    CHECK(reg(ctx, "ONE") == 1);
    CHECK(reg(ctx, "MFN") == 0);
    CHECK(reg(ctx, "LNN") == 0);

    /* Names match whole and case-sensitive; the alias is for programs only. */
    CHECK(reg(ctx, "mio") == all_ones);
    CHECK(reg(ctx, "MI") == all_ones);
    CHECK(reg(ctx, "DEVICE") == all_ones);
    CHECK(put(ctx, "NOSUCHREG", 5));
    CHECK(reg(ctx, "MIO") == 1000);

    /* Host writes store the raw value: PEL is not clamped, LOG opens no file. */
    CHECK(put(ctx, "PEL", bits_of(2.0)));
    CHECK(reg(ctx, "PEL") == bits_of(2.0));
    CHECK(put(ctx, "LOG", 1));
    CHECK(reg(ctx, "LOG") == 1);

    /* SEED reseeds; the cell keeps the value written, and contexts seeded alike draw alike. */
    CHECK(put(ctx, "SEED", 42) && put(twin, "SEED", 42));
    CHECK(reg(ctx, "SEED") == 42);
    {
        char l0[] = "MOV GP0 RND;", l1[] = "MOV GP1 UNI;";
        char* draw[] = {l0, l1};
        size_t first;
        CHECK(ctx_set_code(ctx, draw, 2) && ctx_set_code(twin, draw, 2));
        CHECK(run_ctx(ctx) && run_ctx(twin));
        CHECK(reg(ctx, "GP0") == reg(twin, "GP0"));
        CHECK(reg(ctx, "GP1") == reg(twin, "GP1"));
        first = reg(ctx, "GP0");
        CHECK(run_ctx(ctx));
        CHECK(reg(ctx, "GP0") != first);
    }

    /* Empty programs run, with or without program text. */
    CHECK(run_ctx(ctx));
    CHECK(ctx_set_code(ctx, NULL, 0));
    CHECK(run_ctx(ctx));
    CHECK(reg(ctx, "LNN") == 0);

    /* A reset restores the defaults. */
    CHECK(put(ctx, "MIO", 7));
    CHECK(reset_ctx(ctx));
    CHECK(reg(ctx, "MIO") == 1000);
    CHECK(reg(ctx, "LOG") == 0);

    check_failing_lines(ctx);
    check_message_buffers(ctx);
    check_discretization();
    check_codes_and_optimizer_hook(ctx);
    check_engine_factory(ctx);
    check_bad_arguments(ctx);

    destroy_ctx(ctx);
    destroy_ctx(twin);
    destroy_ctx(NULL);

    if (failures != 0) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("C host: all checks passed\n");
    return 0;
}
