/* A C host of the library: creates contexts, reads and writes registers, runs an empty program. */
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
