// A rack request server in a thread of the test, registered under a name
// in the test's root (rackmgr or zqrmgr as fbusmgr sees them): it answers
// connect messages, detaches disconnecting clients and answers every
// request with what `answer` builds.
#pragma once

#include "common/rack_protocol.h"
#include "platform/msg.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class FakeRackServer
{
  public:
    // Fills the reply (header and data) to one request; returns its size.
    // `data` holds the request's data as received (at most `request.length`
    // bytes: `length` is cut to what came).
    using Answer = std::function<size_t(const RackRequestHeader &request, const uint8_t *data,
                                        std::vector<uint8_t> &reply)>;

    bool start(const char *name, Answer answer)
    {
        answer_ = std::move(answer);
        attach_ = name_attach(nullptr, name, 0);
        if (!attach_)
            return false;
        stopCoid_ = ConnectAttach(0, 0, attach_->chid, 0, 0);
        thread_ = std::thread([this] { loop(); });
        return stopCoid_ >= 0;
    }

    ~FakeRackServer()
    {
        if (thread_.joinable()) {
            MsgSendPulse(stopCoid_, 10, STOP_CODE, 0);
            thread_.join();
        }
        if (stopCoid_ >= 0)
            ConnectDetach(stopCoid_);
        if (attach_)
            name_detach(attach_, 0);
    }

    std::atomic<int> requests{0};

  private:
    enum { STOP_CODE = 5 };

    void loop()
    {
        std::vector<uint8_t> buffer(RACK_RECEIVE_BUFFER_SIZE), reply(RACK_MAX_REPLY + 64);
        for (;;) {
            _msg_info info;
            int rcvid = MsgReceive(attach_->chid, buffer.data(), buffer.size(), &info);
            if (rcvid < 0)
                continue;
            if (rcvid == 0) {
                _pulse p;
                memcpy(&p, buffer.data(), sizeof p);
                if (p.code == STOP_CODE)
                    return;
                if (p.code == _PULSE_CODE_DISCONNECT)
                    ConnectDetach(p.scoid);
                continue;
            }
            uint16_t type;
            memcpy(&type, buffer.data(), sizeof type);
            if (type == _IO_CONNECT) {
                MsgReply(rcvid, 0, nullptr, 0);
                continue;
            }
            RackRequestHeader request = {};
            size_t received = info.msglen > 0 ? size_t(info.msglen) : 0;
            memcpy(&request, buffer.data(), received < sizeof request ? received : sizeof request);
            size_t carried = received > sizeof request ? received - sizeof request : 0;
            if (request.length > carried)
                request.length = uint32_t(carried);
            requests++;
            size_t n = answer_(request, buffer.data() + sizeof request, reply);
            MsgReply(rcvid, 0, reply.data(), n);
        }
    }

    Answer answer_;
    name_attach_t *attach_ = nullptr;
    int stopCoid_ = -1;
    std::thread thread_;
};
