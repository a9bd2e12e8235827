// The configuration loader: any text as a configuration file, loaded as
// the server loads one. The load is accepted or rejected, closes its error
// file, and the configuration it built is released whole (a leak is a
// finding of the run).
#include "fbusmgr/config/config_errors.h"
#include "fbusmgr/config/loader.h"
#include "fbusmgr/config/register_map.h"
#include "tests/fuzz/support.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An empty memory stream is refused by some C libraries: an empty file.
    FILE *file =
        size > 0 ? fmemopen(const_cast<uint8_t *>(data), size, "r") : fopen("/dev/null", "r");
    FUZZ_CHECK(file != nullptr, "the input opens as a file");
    configErrorsReset();
    int parsed = 0;
    int result = configLoadOpenFile(file, nullptr, &parsed);
    fclose(file);
    FUZZ_CHECK(result == E_CONFIG_LOAD_ACCEPTED || result == E_CONFIG_LOAD_REJECTED,
               "a readable file is accepted or rejected");
    FUZZ_CHECK(configErrorsFile == nullptr, "the load closes its error file");
    FUZZ_CHECK(result == E_CONFIG_LOAD_REJECTED || configErrorCount == 0,
               "an accepted load reported no error");
    freeConfiguration();
    return 0;
}
