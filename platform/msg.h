// Message passing and the name service of the KRUV's operating system,
// built on AF_UNIX SOCK_SEQPACKET sockets under $KRUV_ROOT/dev/name/local.
//
// What the system's programs rely on, and this layer keeps:
// - a client opens a registered name, sends one message and blocks until
//   the one reply (or error) for it comes back, then closes the name;
// - name_open sends the connect message (type 0x100) that the server
//   answers; name_close makes the server receive the disconnect pulse
//   (code 0xDF) with the server connection id to pass to ConnectDetach;
// - a reply is cut to the sender's reply buffer; a message longer than the
//   receive buffer is cut and _msg_info tells both lengths;
// - MsgSend to a server that is gone, or that drops the connection without
//   replying, fails with an errno, never with a stale or partial reply;
// - a server takes as many connections as the process has descriptors for
//   (name_attach raises the soft descriptor limit to the hard one), so
//   clients that open a name and stay silent never keep the next one
//   waiting;
// - timers send pulses to a connection of the server's own channel; pulses
//   that queue up are received as that many pulses;
// - EINTR never reaches the caller.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <sys/types.h>

// ---- name service ---------------------------------------------------------

typedef struct _dispatch dispatch_t; // never used: always pass NULL

typedef struct _name_attach {
    dispatch_t *dpp;
    int chid;  // channel to receive on
    int mntid; // unused
} name_attach_t;

// Registers `path` (a plain name such as "rackmgr"). Fails with EEXIST when
// a live server holds the name; a socket left by a dead server is replaced.
name_attach_t *name_attach(dispatch_t *dpp, const char *path, unsigned flags);
int name_detach(name_attach_t *attach, unsigned flags);

// Opens a registered name; returns a connection id or -1 with errno
// (ENOENT when nobody holds the name).
int name_open(const char *name, int flags);
int name_close(int coid);

// ---- messages -------------------------------------------------------------

// Message types of the connect and I/O messages (u16 at offset 0).
enum {
    _IO_CONNECT = 0x100,
    _IO_BASE = 0x100,
    _IO_MAX = 0x1FF,
};

struct _msg_info {
    int32_t pid;
    int32_t chid;
    int32_t scoid; // server connection id of the sender
    int32_t coid;
    int32_t msglen;    // bytes placed in the receive buffer
    int32_t srcmsglen; // bytes the sender sent
    int32_t dstmsglen; // size of the sender's reply buffer
};

// A pulse as MsgReceive stores it (receive id 0). 16 bytes: the code byte
// is at offset 4, the server connection id of a disconnect at offset 12.
struct _pulse {
    uint16_t type;
    uint16_t subtype;
    int8_t code;
    uint8_t zero[3];
    union {
        int32_t sival_int;
    } value;
    int32_t scoid;
};

enum {
    _PULSE_CODE_UNBLOCK = -32,    // 0xE0
    _PULSE_CODE_DISCONNECT = -33, // 0xDF
    _PULSE_CODE_MINAVAIL = 0,
    _PULSE_CODE_MAXAVAIL = 127,
};

// Receives the next message or pulse on a channel. Returns the receive id
// (> 0) of a message, 0 for a pulse, -1 with errno on error (ETIMEDOUT
// after an armed zero time-out found nothing waiting).
int MsgReceive(int chid, void *msg, size_t bytes, struct _msg_info *info);

// Replies to a received message: `status` is what the sender's MsgSend
// returns, the bytes are cut to the sender's reply buffer.
int MsgReply(int rcvid, long status, const void *msg, size_t bytes);

// Makes the sender's MsgSend fail with errno `err`.
int MsgError(int rcvid, int err);

// Sends a message and blocks for its reply. Returns the reply status, or -1
// with errno (MsgError's value, or ESRCH/EBADF when the server is gone).
long MsgSend(int coid, const void *smsg, size_t sbytes, void *rmsg, size_t rbytes);

// Sends a pulse (code and value) on a connection without blocking. Pulses
// queue in the connection (several hundred of them); with the queue full
// the pulse is refused with EAGAIN.
int MsgSendPulse(int coid, int priority, int code, int value);

// Connects to a channel of this process (pid 0 or getpid()); the result is
// a connection id usable with MsgSendPulse and MsgSend.
int ConnectAttach(uint32_t nd, pid_t pid, int chid, unsigned index, int flags);

// Closes a connection: a client connection id, or a server connection id
// received in a disconnect pulse.
int ConnectDetach(int coid);

// ---- events, timers, time-outs --------------------------------------------

// Notification kinds beyond the Linux ones, in sigevent.sigev_notify.
#define SIGEV_UNBLOCK 0x4001

// Fills a sigevent that delivers a pulse with `code` and `value` to
// connection `coid` each time it fires. Use it with the ordinary
// timer_create / timer_settime. The pulses come from a thread of this layer,
// which the first call starts; the real-time signal SIGRTMIN + 4 carries the
// expiries to it and is not for other use. Should that thread not start, the
// event notifies nothing (SIGEV_NONE) and the reason goes to standard error.
void PulseEventInit(struct sigevent *ev, int coid, int priority, int code, int value);
#define SIGEV_PULSE_INIT(ev, coid, prio, code, value)                                              \
    PulseEventInit((ev), (coid), (prio), (code), (value))
#define SIGEV_UNBLOCK_INIT(ev) ((ev)->sigev_notify = SIGEV_UNBLOCK)

enum {
    _NTO_TIMEOUT_RECEIVE = 1 << 1,
    _NTO_TIMEOUT_SEND = 1 << 2,
    _NTO_TIMEOUT_REPLY = 1 << 3,
};

// Arms a one-shot time-out for the calling thread's next blocking call of
// the kinds in `flags`. Only the unblock event is supported; with no time
// (or 0 ns) the next call returns at once with ETIMEDOUT when nothing waits.
// Only receive time-outs are supported (EINVAL for other kinds); a time
// bounds the wait of the next MsgReceive (measured on the monotonic clock,
// whatever `id` says); a null `notify` disarms; `otime` is set to 0.
int TimerTimeout(clockid_t id, int flags, const struct sigevent *notify, const uint64_t *ntime,
                 uint64_t *otime);

// Priority of a process (0: this one).
int getprio(pid_t pid);
