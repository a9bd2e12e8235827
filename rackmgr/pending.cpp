// Placeholders for the request handlers and tick steps that are not built
// yet. Each is a weak definition: the module that implements a handler or
// step defines it normally and its definition is the one linked. Until
// then a request is answered E_RACK_UNKNOWN_REQUEST and a step does nothing.
#include "rackmgr/rackmgr.h"

#define PENDING_HANDLER(name)                                                                      \
    __attribute__((weak)) void name(const RackRequest *req, RackReply *rep)                        \
    {                                                                                              \
        pr_unknown(req, rep);                                                                      \
    }

PENDING_HANDLER(pr_nfw_broadcast)
PENDING_HANDLER(pr_nfw_request)
PENDING_HANDLER(WriteProfibusInputs)
PENDING_HANDLER(ReadProfibusOutputs)
PENDING_HANDLER(ConfigureBoard)
PENDING_HANDLER(PollBoardStart)

__attribute__((weak)) void Supervise_NFW(int) {}

__attribute__((weak)) void SendPendingBroadcast(void) {}

__attribute__((weak)) void PanelStep(void) {}
