// The DPRAM requests: raw word access to a slot's dual-port RAM for the
// remote tools. The slot goes to the driver unchecked (an empty slot or one
// beyond the rack fails there); the counts and byte counts come from the
// client and are checked against the request and the reply before use.
#include "rackhw/dpram.h"
#include "rackmgr/rackmgr.h"

#include <cstring>

namespace
{

enum : uint32_t {
    DPRAM_HEAD_SIZE = sizeof(DpramRequest),
    DPRAM_FIELDS_SIZE = 4, // addr and count
    // The most words whose reply (head and words) fits the reply data.
    DPRAM_READ_MAX_WORDS = (RACK_MAX_REPLY_DATA - DPRAM_HEAD_SIZE) / 2,
    DPRAM_WRITE_MAX_WORDS = (RACK_MAX_REQUEST_DATA - DPRAM_HEAD_SIZE) / 2,
};

uint16_t Words[DPRAM_READ_MAX_WORDS];

// Whether `count` words from byte `addr` on stay inside the card's DPRAM.
// Beyond its end the window mirrors the DPRAM, so such words would land on
// its start, the card-type word included.
bool InsideDpram(uint16_t addr, uint32_t count)
{
    return (addr & ~1u) + 2u * count <= DPRAM_SIZE;
}

// The request's head as received; bytes not received read 0.
DpramRequest Head(const RackRequest *req)
{
    DpramRequest head;
    memset(&head, 0, sizeof head);
    memcpy(&head, req->data, req->h.length < sizeof head ? req->h.length : sizeof head);
    return head;
}

// The reply form: addr and count echoed, the byte count of the words that
// follow it.
void ReplyHead(const RackRequest *req, RackReply *rep, int32_t status, const DpramRequest &head,
               uint32_t byteCount)
{
    DpramRequest reply = {head.addr, head.count, byteCount};
    memcpy(rep->data, &reply, sizeof reply);
    SetReply(req, rep, status, DPRAM_HEAD_SIZE + byteCount);
}

} // namespace

// A count whose words would not fit the reply is refused, not cut.
void pr_dpram_read(const RackRequest *req, RackReply *rep)
{
    DpramRequest head = Head(req);
    if (req->h.length < DPRAM_FIELDS_SIZE || head.count > DPRAM_READ_MAX_WORDS ||
        !DPR_ReadWords(req->h.slot, head.addr, head.count, Words))
        return ReplyHead(req, rep, E_RACK_FAILED, head, 0);
    uint32_t bytes = 2u * head.count;
    memcpy(rep->data + DPRAM_HEAD_SIZE, Words, bytes);
    ReplyHead(req, rep, E_RACK_OK, head, bytes);
}

// Only words the request carries are written: the byte count must hold
// them and be what follows the head, and they must fit the card's DPRAM.
void pr_dpram_write(const RackRequest *req, RackReply *rep)
{
    DpramRequest head = Head(req);
    bool whole = req->h.length >= DPRAM_HEAD_SIZE && 2u * head.count <= head.byteCount &&
                 uint64_t{req->h.length} == uint64_t{head.byteCount} + DPRAM_HEAD_SIZE;
    if (!whole || !InsideDpram(head.addr, head.count))
        return ReplyHead(req, rep, E_RACK_FAILED, head, 0);
    memcpy(Words, req->data + DPRAM_HEAD_SIZE, 2u * head.count);
    int done = DPR_WriteWords(req->h.slot, head.addr, head.count, Words);
    ReplyHead(req, rep, done ? E_RACK_OK : E_RACK_FAILED, head, 0);
}

// A fill that would run past the end of the card's DPRAM writes nothing.
void pr_dpram_fill(const RackRequest *req, RackReply *rep)
{
    DpramFillRequest fill;
    memset(&fill, 0, sizeof fill);
    memcpy(&fill, req->data, req->h.length < sizeof fill ? req->h.length : sizeof fill);
    DpramRequest head = {fill.addr, fill.count, 0};
    int done = req->h.length >= sizeof fill && InsideDpram(fill.addr, fill.count) &&
               DPR_Fill(req->h.slot, fill.addr, fill.count, fill.value);
    ReplyHead(req, rep, done ? E_RACK_OK : E_RACK_FAILED, head, 0);
}
