// Shared state of the message-passing layer (msg.cpp, msg_server.cpp,
// msg_pulse.cpp). Not for use outside platform/.
//
// Every record on a connection is one SOCK_SEQPACKET record: a MsgWire
// header followed by the payload. A client sends messages and pulses and
// receives replies and errors; the server side does the reverse.
#pragma once

#include "platform/msg.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <sys/types.h>

namespace kruvmsg
{

enum WireKind : uint16_t {
    kWireMessage = 1,
    kWirePulse = 2,
    kWireReply = 3,
    kWireError = 4,
};

#pragma pack(push, 1)
struct MsgWire {
    uint16_t kind;       // WireKind
    int16_t code;        // pulse code
    uint32_t seq;        // number of the message on its connection, echoed by its reply
    int64_t status;      // reply status, errno of an error, value of a pulse
    uint32_t replyBytes; // message: size of the sender's reply buffer
    int32_t coid;        // message: the sender's connection id
};
#pragma pack(pop)
static_assert(sizeof(MsgWire) == 24, "wire header size");
static_assert(offsetof(MsgWire, code) == 2, "wire header layout");
static_assert(offsetof(MsgWire, seq) == 4, "wire header layout");
static_assert(offsetof(MsgWire, status) == 8, "wire header layout");
static_assert(offsetof(MsgWire, replyBytes) == 16, "wire header layout");
static_assert(offsetof(MsgWire, coid) == 20, "wire header layout");
static_assert(sizeof(struct _pulse) == 16, "pulse size");
static_assert(offsetof(struct _pulse, code) == 4, "pulse code offset");
static_assert(offsetof(struct _pulse, scoid) == 12, "pulse scoid offset");

// The largest record the system sends: the 89,412-byte rack output reply.
constexpr size_t kLargestPayload = 89412;
// Socket buffer asked for on every connection end.
constexpr int kSocketBuffer = 256 * 1024;

constexpr int kMaxChannels = 8;
// Server connection ids start far above any file descriptor, so that
// ConnectDetach can tell them from client connection ids (descriptors).
constexpr int kFirstScoid = 0x40000000;

struct Channel {
    bool used;
    int listenFd; // -1 for a channel without a name
    int wakeFd;   // eventfd: the set of connections changed
    int nextPoll; // server connection slot to look at first (fairness)
    // With the process out of descriptors, the listening socket is left
    // alone until a connection closes or this monotonic time (ns) is past;
    // 0 while connections are accepted.
    int64_t acceptPausedUntil;
    name_attach_t attach;
    char path[108]; // socket path, unlinked by name_detach
    dev_t dev;
    ino_t ino;
};

struct ServerConn {
    bool used;
    int chid;
    int fd;
    int scoid;
    pid_t pid;
    bool hungUp;         // disconnect pulse delivered; no longer polled
    int rcvid;           // outstanding message, 0 when none
    uint32_t seq;        // its number, echoed in the reply
    uint32_t replyBytes; // its sender's reply buffer
};

struct ClientConn {
    bool used;
    int fd;
    uint32_t seq;
    std::mutex sendLock; // one MsgSend at a time on a connection
};

// gLock guards the three tables. It is never held while blocking. The
// connection tables grow as connections come and never shrink: a slot whose
// connection closed is used again, and an entry never moves, so a client
// connection's send lock may be held outside gLock. As many connections as
// the process has descriptors for: a client never waits behind idle ones.
// The tables are never destroyed, so threads still running while the
// process exits never find them gone.
extern std::mutex gLock;
extern Channel gChannels[kMaxChannels];
extern std::deque<ServerConn> &gServerConns;
extern std::deque<ClientConn> &gClientConns;

// Sizes a socket's buffers for the largest record and checks the result.
// Returns 0, or -1 with errno ENOBUFS after printing why.
int SizeSocketBuffers(int fd);

// The channel of `chid`, or nullptr. gLock held.
Channel *FindChannel(int chid);
// Adds an accepted or internal connection end to a channel and wakes its
// receivers. Returns the server connection id. gLock held.
int AddServerConn(int chid, int fd, pid_t pid);
// The client connection of `coid`, or nullptr. gLock held.
ClientConn *FindClientConn(int coid);
// Records a client connection end. gLock held.
void AddClientConn(int fd);
// Lets every channel whose accepting waits for a free descriptor try
// again, as a descriptor was just closed. gLock held.
void ResumeAccepting();

// Raises the process's soft limit of open descriptors to its hard limit,
// once, so that a server takes as many connections as the process may hold.
void RaiseDescriptorLimit();

// recvmsg/sendmsg of a header and one payload buffer, EINTR retried.
ssize_t RecvRecord(int fd, MsgWire *hdr, void *buf, size_t bytes, int flags);
ssize_t SendRecord(int fd, const MsgWire *hdr, const void *buf, size_t bytes, int flags);

} // namespace kruvmsg
