// Placeholders for the output description steps of the supervision until
// the output tables are built. Each is weak: the output tables' own
// definition is the one linked once it exists.
#include "rackmgr/supervision.h"
#include "rackmgr/supervision_nfw.h"

__attribute__((weak)) void SetOutputDescrHeader(int, uint32_t, uint32_t, uint32_t) {}

__attribute__((weak)) void BuildOutputDescr_RVT(int, const uint8_t *) {}

__attribute__((weak)) void BuildOutputDescr_LDK(int, const LdkOutputConfig *) {}

__attribute__((weak)) void PrintOutputDescr(int) {}

__attribute__((weak)) void BuildOutputDescr_NFW(int, const NfwOutputRecord *) {}
