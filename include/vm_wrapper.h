/* Public interface of the qz library: contexts that run programs of the command language, the
 * interrupt flag and its handler. The C functions compile from plain C. */
#ifndef QZ_VM_WRAPPER_H
#define QZ_VM_WRAPPER_H

#ifdef __cplusplus
#include <cstddef>
#include <string>
#include <vector>
#else
#include <stdbool.h>
#include <stddef.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Contexts ---------------------------------------------------------------------------- */

/* A new context whose output goes to the process's standard output. */
void* create_ctx(void);
/* The program text becomes copies of the n lines in code; false while a run is in progress. */
bool ctx_set_code(void* ctx, char** code, size_t n);
/* Runs the program; false while a run is in progress. A failing line ends the run with a C++
 * exception, which leaves this function (a C caller cannot catch it). */
bool run_ctx(void* ctx);
/* Releases what the registers hold and restores every register default; false while a run is in
 * progress. */
bool reset_ctx(void* ctx);
/* The raw 64-bit cell of the register named r; all ones for a name that names no register. */
size_t ctx_read_reg(void* ctx, char* r);
/* Stores val in the register named r; false while a run is in progress, true otherwise (also
 * for a name that names no register). */
bool ctx_write_reg(void* ctx, char* r, size_t val);
/* Destroys the context; a null handle does nothing. */
void destroy_ctx(void* ctx);
/* The interface version, 1. */
size_t version(void);

/* True while estimation, prediction and scoring may go on; cleared by ctrlchandler and set again
 * when a run starts. */
extern volatile bool __run;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
namespace QZ {
class vm_t;
}

/* A handler for SIGINT: the first signal clears __run, a second one while it is clear aborts. */
void ctrlchandler(int n);

/* Owns one context on std::cout. */
class vm_wrapper {
public:
    vm_wrapper();
    ~vm_wrapper();
    vm_wrapper(const vm_wrapper&) = delete;
    vm_wrapper& operator=(const vm_wrapper&) = delete;
    /* Hands L (made with new) to the context, which owns it from then on. */
    void setCode(std::vector<std::string>* L);
    void run();

    QZ::vm_t* vm;
};
#endif

#endif
