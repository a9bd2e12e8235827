// cfgload: loads field-bus configuration files one after the other in one
// process, as the field-bus server does on each new configuration, and
// leaves the error file of the last load in its place
// (/tmp/fbusmgr_configErrorsFile.txt under the root of KRUV_ROOT). It lets
// the configuration language run without the server.
//
// Usage: cfgload [-v] FILE...   Prints one line per file:
// "cfgload: FILE: accepted|rejected|cannot read|cannot open (parse result N)".
// Exit status 0 when every file was accepted, 1 otherwise, 2 on misuse.
#include <cstdio>
#include <cstring>

#include "common/trace.h"
#include "fbusmgr/config/loader.h"
#include "fbusmgr/config/register_map.h"

int main(int argc, char **argv)
{
    int first = 1;
    if (first < argc && strcmp(argv[first], "-v") == 0) {
        TraceSetVerbose(1);
        ++first;
    }
    if (first >= argc) {
        fprintf(stderr, "usage: cfgload [-v] FILE...\n");
        return 2;
    }
    int status = 0;
    for (int i = first; i < argc; ++i) {
        int parseResult = -1;
        int result = configLoadFile(argv[i], nullptr, &parseResult);
        const char *verdict = result == E_CONFIG_LOAD_ACCEPTED     ? "accepted"
                              : result == E_CONFIG_LOAD_REJECTED   ? "rejected"
                              : result == E_CONFIG_LOAD_UNREADABLE ? "cannot read"
                                                                   : "cannot open";
        printf("cfgload: %s: %s (parse result %d)\n", argv[i], verdict, parseResult);
        fflush(stdout);
        if (result != E_CONFIG_LOAD_ACCEPTED) {
            status = 1;
        }
    }
    freeConfiguration();
    return status;
}
