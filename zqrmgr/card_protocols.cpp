// The card protocols by card-list version.
#include "zqrmgr/beta1_card.h"
#include "zqrmgr/card_protocol.h"
#include "zqrmgr/qlp_card.h"

namespace
{
const CardProtocol cardProtocols[] = {
    {
        /* version */ 2,
        /* logName */ "beta 2",
        /* configure */ ConfigureCardV2,
        /* startData */ StartDataHandlerV2,
        /* clean */ ZQRCleanV2,
    },
};
// Every other version: the older protocol, started and cleaned as such.
const CardProtocol beta1Protocol = {
    /* version */ 1,
    /* logName */ "beta 1",
    /* configure */ ConfigureCardBeta1,
    /* startData */ StartDataHandlerV1,
    /* clean */ ZQRCleanV1,
};
} // namespace

const CardProtocol *FindCardProtocol(uint32_t version)
{
    for (const CardProtocol &p : cardProtocols)
        if (p.version == version)
            return &p;
    return &beta1Protocol;
}
