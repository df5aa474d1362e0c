/* Public C interface of the qz library (placeholder until the context functions land). */
#ifndef QZ_VM_WRAPPER_H
#define QZ_VM_WRAPPER_H
#ifdef __cplusplus
extern "C" {
#endif
int version(void);
#ifdef __cplusplus
}
#endif
#endif
