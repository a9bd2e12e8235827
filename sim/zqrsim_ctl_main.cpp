// zqrsim-ctl NAME VERB ARGS...: one command to the simulated ZQR16 card
// NAME of the system instance under KRUV_ROOT ("zqrsim-ctl help" lists the
// verbs, with or without a card). Exit 0 when done, 1 when the command
// failed, 2 when the card cannot be reached.
#include "sim/control.h"
#include "sim/zqr_card.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char **argv)
{
    std::string reply;
    if (argc >= 2 && (!strcmp(argv[1], "help") || (argc >= 3 && !strcmp(argv[2], "help")))) {
        char help[] = "help";
        char *words[] = {help, nullptr};
        ZqrSimCommand(1, words, &reply);
        fputs(reply.c_str(), stdout);
        return 0;
    }
    if (argc < 3) {
        fprintf(stderr, "usage: zqrsim-ctl NAME VERB [ARGS...] (zqrsim-ctl help)\n");
        return 1;
    }
    std::string path = ZqrSimControlPath(argv[1]);
    int result = SimControlSendTo(path.c_str(), argc - 2, argv + 2, &reply);
    if (result < 0) {
        fprintf(stderr, "zqrsim-ctl: card %s is not running\n", argv[1]);
        return 2;
    }
    fputs(reply.c_str(), result == 0 ? stdout : stderr);
    return result == 0 ? 0 : 1;
}
