// The card protocols by card-list version.
#include "zqrmgr/card_protocol.h"
#include "zqrmgr/qlp_card.h"

namespace
{
const CardProtocol cardProtocols[] = {
    {2, "beta 2", ConfigureCardV2, StartDataHandlerV2, ZQRCleanV2},
};
} // namespace

const CardProtocol *FindCardProtocol(uint32_t version)
{
    for (const CardProtocol &p : cardProtocols)
        if (p.version == version)
            return &p;
    return nullptr;
}
