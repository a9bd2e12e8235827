#include "common/rack_client.h"

#include "platform/msg.h"

#include <cerrno>
#include <cstring>

// Each thread keeps its own request buffer, so threads of one client never
// share a message under construction.
static thread_local RackRequest RequestBuffer;

namespace
{

bool fits(uint32_t length, size_t replySize)
{
    return length <= RACK_MAX_REQUEST_DATA && replySize >= RACK_REPLY_HEADER_SIZE;
}

} // namespace

int RackOpen(const char *name)
{
    return name_open(name, 0);
}

int RackSend(int connection, uint32_t code, uint16_t slot, const void *data, uint32_t length,
             RackReply *reply, size_t replySize)
{
    if (!fits(length, replySize)) {
        name_close(connection);
        errno = EMSGSIZE;
        return RACK_CLIENT_SEND_FAILED;
    }
    memset(&RequestBuffer.h, 0, sizeof RequestBuffer.h);
    RequestBuffer.h.code = code;
    RequestBuffer.h.slot = slot;
    RequestBuffer.h.length = length;
    if (length)
        memcpy(RequestBuffer.data, data, length);

    memset(&reply->h, 0, sizeof reply->h);
    long r =
        MsgSend(connection, &RequestBuffer, RACK_REQUEST_HEADER_SIZE + length, reply, replySize);
    int saved = errno;
    name_close(connection);
    errno = saved;
    if (r == -1)
        return RACK_CLIENT_SEND_FAILED;
    // A reply that claims more data than fits the buffer is not trusted.
    if (reply->h.length > replySize - RACK_REPLY_HEADER_SIZE) {
        errno = EMSGSIZE;
        return RACK_CLIENT_SEND_FAILED;
    }
    return 0;
}

int RackTransact(const char *name, uint32_t code, uint16_t slot, const void *data, uint32_t length,
                 RackReply *reply, size_t replySize)
{
    // A request that cannot be sent opens nothing.
    if (!fits(length, replySize)) {
        errno = EMSGSIZE;
        return RACK_CLIENT_SEND_FAILED;
    }
    int connection = RackOpen(name);
    if (connection == -1)
        return RACK_CLIENT_NO_SERVER;
    return RackSend(connection, code, slot, data, length, reply, replySize);
}
