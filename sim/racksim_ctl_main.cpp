// racksim-ctl VERB [SLOT] ARGS...: one command to the racksim of the system
// instance under KRUV_ROOT ("racksim-ctl help" lists the verbs, with or
// without a racksim). Exit 0 when done, 1 when the command failed, 2 when
// racksim cannot be reached.
#include "sim/control.h"
#include "sim/rack.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: racksim-ctl VERB [SLOT] [ARGS...] (racksim-ctl help)\n");
        return 1;
    }
    if (!strcmp(argv[1], "help")) {
        fputs(SimHelpText().c_str(), stdout);
        return 0;
    }
    std::string reply;
    int result = SimControlSend(argc - 1, argv + 1, &reply);
    if (result < 0) {
        fprintf(stderr, "racksim-ctl: racksim is not running\n");
        return 2;
    }
    fputs(reply.c_str(), result == 0 ? stdout : stderr);
    return result == 0 ? 0 : 1;
}
