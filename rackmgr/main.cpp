// rackmgr: the daemon that owns the VME bus of the KRUV.
//
// main prepares the bus, the front panel and the clock, registers the name
// "rackmgr" and then runs one loop in one thread for the life of the
// process: it answers rack requests one at a time and runs the 100 ms tick
// between them. A request that waits on a card holds up the tick; timer
// pulses that queued up meanwhile yield one tick.
#include "common/rack_protocol.h"
#include "common/trace.h"
#include "platform/clock.h"
#include "platform/msg.h"
#include "rackhw/panel.h"
#include "rackhw/profibus_kandrel.h"
#include "rackhw/vme.h"
#include "rackmgr/rackmgr.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Ends the program as a failed assertion does, in every build type.
#define REQUIRE(expr)                                                                              \
    do {                                                                                           \
        if (!(expr)) {                                                                             \
            fprintf(stderr, "rackmgr: main: Assertion `%s' failed.\n", #expr);                     \
            fflush(stdout);                                                                        \
            abort();                                                                               \
        }                                                                                          \
    } while (0)

namespace
{

const int SLOT_KANDREL = 7;                 // a Kandrel Profibus board's usual slot
const uint64_t TIMER_PERIOD_NS = 100000000; // the tick period

RackRequest ReceiveBuffer;
RackReply ReplyBuffer;
int TickDue = 0;

void TraceClockResolution(const char *format)
{
    struct timespec res;
    clock_getres(CLOCK_REALTIME, &res);
    TraceDebug(format, (int)res.tv_nsec);
}

// Shortens the system clock period to 1 ms so that the drivers' 1 ms
// waits and the 100 ms timer hold to the millisecond.
void SetClockPeriod(void)
{
    TraceClockResolution("\nOriginal tick resolution: %d ns\n");
    struct _clockperiod period = {1000000, 0};
    ClockPeriod(CLOCK_REALTIME, &period, NULL, 0);
    TraceClockResolution("New tick resolution: %d ns\n");
}

// Restarts the firmware of a Kandrel Profibus board in slot 7.
void RestartSlot7Firmware(void)
{
    uint8_t value = KANDREL_FW_OFF;
    Write_VME8(SLOT_KANDREL, KANDREL_FW_CONTROL, &value);
    delay(1000);
    value = KANDREL_FW_ON;
    Write_VME8(SLOT_KANDREL, KANDREL_FW_CONTROL, &value);
}

// rackmgr's own options: only an argument's second character counts.
void ParseOwnOptions(int argc, char **argv)
{
    if (argc > 1) {
        printf("-v   Verbose mode\n");
        printf("-r   Enabled board reconfiguration\n");
        printf("-g   Set gateway only\n");
        for (int i = 1; i < argc; i++) {
            if (argv[i][0] != '-')
                continue;
            if (argv[i][1] == 'g')
                GatewayOnly = 1;
            else if (argv[i][1] == 'r')
                ReconfigAllowed = 1;
        }
    }
    TraceDebug("Allowed to reconfigure %d\n", ReconfigAllowed);
    if (ReconfigAllowed)
        TraceDebug(" => the CPU will override board's config in case of conflicts!\n");
    else
        TraceDebug(" => The CPU config will be overvritten by board's config in case of "
                   "conflicts!\n");
    if (GatewayOnly)
        TraceDebug("Gateway only mode!!\n");
    TraceDebug("\n");
}

// The 100 ms timer: a pulse with code 0 to the program's own channel.
void StartTimer(int chid)
{
    struct sigevent timer_event;
    timer_t timer_id;
    struct itimerspec timer;
    int coid = ConnectAttach(0, 0, chid, 0, 0);
    SIGEV_PULSE_INIT(&timer_event, coid, getprio(0), _PULSE_CODE_MINAVAIL, 0);
    REQUIRE(timer_create(CLOCK_REALTIME, &timer_event, &timer_id) == 0);
    timer.it_value.tv_sec = 0;
    timer.it_value.tv_nsec = TIMER_PERIOD_NS;
    timer.it_interval = timer.it_value;
    REQUIRE(timer_settime(timer_id, 0, &timer, NULL) == 0);
}

// A timer pulse: note that a tick is due and make the next receive return
// at once when nothing waits, so the tick runs without delay.
void OnTimerPulse(void)
{
    struct sigevent unblock;
    if (TickDue)
        TraceDebug("\nToo many timer proxy messages... We seem to be slow!!\n");
    TickDue = 1;
    SIGEV_UNBLOCK_INIT(&unblock);
    TimerTimeout(CLOCK_REALTIME, _NTO_TIMEOUT_RECEIVE, &unblock, NULL, NULL);
}

void OnPulse(void)
{
    const struct _pulse *pulse = reinterpret_cast<const struct _pulse *>(&ReceiveBuffer);
    if ((uint8_t)pulse->code == 0xDF)
        ConnectDetach(pulse->scoid);
    else if ((uint8_t)pulse->code != 0xE0)
        OnTimerPulse();
}

// Answers one message: connect messages, other I/O messages, requests. A
// request longer than the receive buffer arrives cut and is refused whole.
void OnMessage(int rcvid, const struct _msg_info *info)
{
    bool whole = SanitizeRequest(&ReceiveBuffer, info->msglen > 0 ? (size_t)info->msglen : 0,
                                 info->srcmsglen > 0 ? (size_t)info->srcmsglen : 0);
    uint16_t type;
    memcpy(&type, ReceiveBuffer.h.hdr, sizeof type);
    if (type == _IO_CONNECT) {
        MsgReply(rcvid, 0, NULL, 0);
        return;
    }
    if (type > _IO_BASE && type <= _IO_MAX) {
        MsgError(rcvid, ENOSYS);
        return;
    }
    if (whole)
        DispatchRequest(&ReceiveBuffer, &ReplyBuffer);
    else
        RefuseCutRequest(&ReceiveBuffer, &ReplyBuffer, (size_t)info->srcmsglen);
    if (ReplyBuffer.h.length > RACK_MAX_REPLY_DATA)
        ReplyBuffer.h.length = RACK_MAX_REPLY_DATA;
    fflush(stdout);
    MsgReply(rcvid, 0, &ReplyBuffer, RACK_REPLY_HEADER_SIZE + ReplyBuffer.h.length);
}

[[noreturn]] void ServeForever(int chid)
{
    for (;;) {
        struct _msg_info info;
        int rcvid = MsgReceive(chid, &ReceiveBuffer, sizeof ReceiveBuffer, &info);
        if (rcvid == 0) {
            OnPulse();
            continue;
        }
        if (TickDue) {
            TickDue = 0;
            RunTick();
        }
        if (rcvid > 0)
            OnMessage(rcvid, &info);
    }
}

} // namespace

int main(int argc, char **argv)
{
    TraceParseOptions(argc, argv);
    Map_VME();
    SetClockPeriod();
    Reset_VME();
    PanelInit();
    Init_VME();
    RestartSlot7Firmware();
    ParseOwnOptions(argc, argv);

    name_attach_t *attach = name_attach(NULL, RACKMGR_NAME, 0);
    REQUIRE(attach != NULL);
    StartTimer(attach->chid);
    ServeForever(attach->chid);
}
