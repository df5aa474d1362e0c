/* A plain C host: bins a small column, re-codes new values against the model, frees nothing the
   library owns (the arrays are the caller's, released by the C++ side of the test). */
#include "vm_wrapper.h"

#include "c_host.h"

int c_host_discretize(unsigned short* codes, unsigned short* new_codes, DiscretizationModel* model) {
    double values[8] = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 2.0, 3.0};
    double fresh[3] = {0.5, 1.0, 2.5};
    *model = discretize(codes, values, 8, 4);
    discretize_precomputed(new_codes, fresh, 3, *model);
    return (int)model->num_intervals;
}
