/* Public interface of the qz library: contexts that run programs of the command language, the
 * interrupt flag and its handler. The C functions compile from plain C. */
#ifndef QZ_VM_WRAPPER_H
#define QZ_VM_WRAPPER_H

#ifdef __cplusplus
#include <cstddef>
#include <string>
#include <tuple>
#include <utility>
#include <vector>
#else
#include <stdbool.h>
#include <stddef.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Contexts ---------------------------------------------------------------------------- */

/* Each function may be called from any thread, also during a run of the context, until the context
 * is destroyed. Each answers failure for a null handle, name, line or array (each says how), never
 * aborting the host; only run_ctx lets an exception out, that of a failing line. A child of fork()
 * may use the library (from the thread that forked, or any it starts): there every parallel part of a
 * run is done on the calling thread alone, whatever OMP says, with the same results, since the OpenMP
 * runtime's threads do not survive fork; and the runs in progress are those of the thread that forked
 * alone, so the child's next run after an interrupt sets __run again. A context another thread of the
 * parent was running or calling into at the fork stays busy in the child and must be left alone. */

/* A new context whose output goes to the process's standard output; null when it cannot be made. */
void* create_ctx(void);
/* The program text becomes copies of the n lines in code and LNN is set to 0, so the next run starts
 * at the first line; false while a run is in progress, and false, changing nothing, for a null ctx,
 * a null code with n above 0, a null line, or a program that does not fit in memory. */
bool ctx_set_code(void* ctx, char** code, size_t n);
/* Runs the program; false while a run is in progress, or for a null ctx. A failing line ends the run
 * with a C++ exception, which leaves this function (a C caller cannot catch it: use try_run_ctx). */
bool run_ctx(void* ctx);
/* Runs the program as run_ctx does, but never lets an exception out: 1 when the program ran to its
 * end, 0 while a run is in progress (nothing done), -1 when a line failed. Then the context is idle,
 * LNN holds the failing line, and the error's text is copied into message: at most size - 1 bytes
 * and a terminating NUL, nothing when message is null or size is 0. On 1 and 0 message is not
 * touched. A null ctx answers -1 with a message beginning "no context". */
int try_run_ctx(void* ctx, char* message, size_t size);
/* Releases what the registers hold and restores every register default; false while a run is in
 * progress, or for a null ctx. A host thread reading registers meanwhile gets, register by register,
 * the value before the reset or the default. */
bool reset_ctx(void* ctx);
/* The raw 64-bit cell of the register named r; all ones for a name that names no register, and for
 * a null ctx or r. During a run, a value the register held before or after the run changed it: GVX,
 * GEX and DIM too while the run replaces or frees the graph or the model they are read from. */
size_t ctx_read_reg(void* ctx, const char* r);
/* Stores val in the register named r; false while a run is in progress or for a null ctx or r, true
 * otherwise (also for a name that names no register). The registers of the context's own objects (MPT, GPT,
 * DPT, PPT, LPT, IGN and the string registers) take only 0 while they hold nothing: any other write answers
 * false and changes nothing. Data for LDX DPT in EDP: with NXX not 0, the address of NXX rows of 16-bit
 * codes, row by row, GPX bytes in all; with NXX 0, the address of a C++ std::string holding CSV text. A C
 * host never writes a char* there (it would be read as a std::string and crash the process): it hands codes,
 * or writes the text to a file and names it in DFN. */
bool ctx_write_reg(void* ctx, const char* r, size_t val);
/* Destroys the context; a null handle does nothing. A run in progress on another thread is stopped
 * at its next check and waited for first. */
void destroy_ctx(void* ctx);
/* The interface version, 1. */
size_t version(void);

/* True while long work may go on; cleared by ctrlchandler. A run that starts while no run of any
 * context is in progress sets it again. The library accesses it only atomically (__atomic builtins
 * on this one byte). */
extern volatile bool __run;

/* ---- Quantile discretization -------------------------------------------------------------- */

/* Bins made by discretize: bin j is the closed interval [intervals[2j], intervals[2j+1]], bins in
 * increasing order, and moments[4j..4j+3] are the mean, variance, skewness and excess kurtosis of
 * the values in it. Both arrays are allocated with array new and belong to the caller, who
 * releases them with release_discretization (or delete[] from C++). */
typedef struct DiscretizationModel {
    size_t num_intervals;
    size_t num_moments;
    double* intervals;
    double* moments;
} DiscretizationModel;

/* Cuts the N values of in at equally spaced quantiles into at most _q bins (at most 65535) and
 * writes each value's bin number to out; NaN is coded 0xFFFF and takes no part in the cuts. With N
 * above 0 and out or in null, or without memory for the work, it answers a model without bins (null
 * arrays, zero counts) and writes nothing. */
DiscretizationModel discretize(unsigned short* out, double* in, size_t N, size_t _q);

/* Writes into out[i] the first bin of M whose interval holds in[i], or 0xFFFF when none does; a model
 * with null intervals holds no bin. With N above 0 and out or in null it writes nothing. */
void discretize_precomputed(unsigned short* out, double* in, size_t N, DiscretizationModel M);

/* Releases both arrays of m (made by discretize) and leaves m without bins: null pointers and zero
 * counts. A null m, and a model already released, are left as they are. */
void release_discretization(DiscretizationModel* m);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
namespace QZ {
class vm_t;
}

/* A handler for SIGINT: the first signal clears __run, a second one while it is clear aborts. The
 * test and the clearing are one atomic exchange. */
void ctrlchandler(int n);

/* The quantile of the n sorted values x at probability p: (position, value), the position being
 * ceil((n - 1) * p). */
std::pair<double, double> pQ(double* x, const size_t& n, double p);

/* Mean, variance (n - 1), skewness and excess kurtosis of x[0..n-1]. */
std::tuple<double, double, double, double> estimateMoments(double* x, const size_t& n);

/* Owns one context on std::cout. */
class vm_wrapper {
public:
    vm_wrapper();
    ~vm_wrapper();
    vm_wrapper(const vm_wrapper&) = delete;
    vm_wrapper& operator=(const vm_wrapper&) = delete;
    /* Hands L (made with new) to the context, which owns it from then on; while a run of the context
     * is in progress nothing changes and L stays the caller's. */
    void setCode(std::vector<std::string>* L);
    void run();

    QZ::vm_t* vm;
};
#endif

#endif
