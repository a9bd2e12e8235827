// The card protocols by card-list version.
#include "zqrmgr/beta1_card.h"
#include "zqrmgr/card_protocol.h"
#include "zqrmgr/qlp_card.h"

namespace
{
const CardProtocol cardProtocols[] = {
    {2, "beta 2", ConfigureCardV2, StartDataHandlerV2, ZQRCleanV2},
};
// Every other version: the older protocol, started and cleaned as such.
const CardProtocol beta1Protocol = {1, "beta 1", ConfigureCardBeta1, StartDataHandlerV1,
                                    ZQRCleanV1};
} // namespace

const CardProtocol *FindCardProtocol(uint32_t version)
{
    for (const CardProtocol &p : cardProtocols)
        if (p.version == version)
            return &p;
    return &beta1Protocol;
}
