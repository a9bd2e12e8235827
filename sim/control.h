// The control socket of racksim: one SOCK_SEQPACKET record per command
// (the words NUL-separated), one record back (a result byte, SIM_CMD_OK or
// SIM_CMD_ERROR, then the reply text).
#pragma once

#include <string>

// Logical path of the socket (under KRUV_ROOT).
#define SIM_CONTROL_PATH "/dev/racksim.ctl"

enum {
    SIM_CONTROL_MAX = 65536, // largest command or reply record
};

// Sends one command to the racksim of this system instance. Returns the
// result byte, or -1 when racksim cannot be reached (errno tells why).
int SimControlSend(int argc, char **argv, std::string *reply);
