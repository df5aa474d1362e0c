/* Entry point of the C host used by the discretization tests. */
#ifndef QZ_TEST_C_HOST_H
#define QZ_TEST_C_HOST_H
#include "vm_wrapper.h"
#ifdef __cplusplus
extern "C" {
#endif
int c_host_discretize(unsigned short* codes, unsigned short* new_codes, DiscretizationModel* model);
#ifdef __cplusplus
}
#endif
#endif
