// The message loop of zqrmgr on its registered name: connect messages,
// disconnect pulses, and the rack requests, of which only the rack output
// request (0xF31) is answered with data: one ZqrSlotRecord per card. A
// request longer than the receive buffer arrives cut and is refused as an
// unknown request.
#pragma once

#include "common/rack_protocol.h"
#include "common/zqr_protocol.h"

enum {
    ZQR_RECEIVE_BUFFER_SIZE = 3400, // one request or pulse
};

struct ZqrReply {
    RackReplyHeader h;
    uint8_t data[ZQR_RACK_OUTPUT_DATA_MAX];
};

// The handlers fill status, slot echo, length and data of the reply; the
// caller holds the read lock of dataReadWriteMutex.
void pr_zqr_rack_output(const RackRequestHeader *request, ZqrReply *reply);
void pr_unexpected_msg(const RackRequestHeader *request, ZqrReply *reply);

// Builds the reply to one rack request: under the read lock, which is
// released before the reply is sent.
void AnswerRackRequest(const RackRequestHeader *request, ZqrReply *reply);

// Serves the channel until MsgReceive fails; returns its errno.
int ServeMessages(int chid);
