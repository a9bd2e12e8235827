// The WEKMON request: a client's WekmonMessage to the WEK card of a slot,
// answered with the card's message.
#include "common/trace.h"
#include "rackhw/wek.h"
#include "rackmgr/rackmgr.h"
#include "rackmgr/slot_table.h"

#include <cstring>

namespace
{

WekmonMessage Request;
WekmonMessage Answer;

// The message must be the request's data exactly and fit the card's
// message area; the card is not touched otherwise.
bool TakeRequest(const RackRequest *req)
{
    uint32_t bytes = req->h.length;
    uint32_t length = 0;
    if (bytes >= WEK_HEADER_SIZE)
        memcpy(&length, req->data, sizeof length);
    if (bytes < WEK_HEADER_SIZE || length > WEK_MESSAGE_MAX || length + WEK_HEADER_SIZE != bytes) {
        TraceError("RACKMGR: slot %d WEKMON message of %u bytes (length %u) refused\n", req->h.slot,
                   bytes, length);
        return false;
    }
    memcpy(&Request, req->data, bytes);
    return true;
}

// An empty message: the reply of a refused or failed request.
void ReplyEmpty(const RackRequest *req, RackReply *rep, int32_t status)
{
    memset(rep->data, 0, WEK_HEADER_SIZE);
    SetReply(req, rep, status, WEK_HEADER_SIZE);
}

} // namespace

void pr_wekmon(const RackRequest *req, RackReply *rep)
{
    int slot = req->h.slot;
    TraceBeat(RACKMGR_BEAT_CHAR);
    TraceDebug("RACKMGR got <WEKMON request> for slot %d \n", slot);
    if (SlotCardType(slot) != E_CARD_TYPE_WEK)
        return ReplyEmpty(req, rep, E_RACK_NO_CARD);
    Answer.length = 0;
    int32_t status = E_RACK_FAILED;
    if (TakeRequest(req) && Request_WEK(slot, &Request, &Answer) == 0)
        status = E_RACK_OK;
    uint32_t first = 0;
    if (status == E_RACK_OK) {
        memcpy(rep->data, &Answer, WEK_HEADER_SIZE + Answer.length);
        SetReply(req, rep, status, WEK_HEADER_SIZE + Answer.length);
        memcpy(&first, Answer.bytes, sizeof first);
    } else {
        ReplyEmpty(req, rep, status);
    }
    TraceDebug("RACKMGR got from WEKMON : status %d length %d val %d \n", status,
               static_cast<int>(Answer.length), static_cast<int>(first));
}
