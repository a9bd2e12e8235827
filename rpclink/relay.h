// The server skeleton of the RPC relays rvtlink, racklink and nfwlink.
//
// Each relay is one ONC RPC program on UDP and TCP, started from a shell
// (it makes itself a daemon and registers with the portmapper) or by inetd
// (the socket is descriptor 0, and a closedown alarm ends the program when
// no call and no connection is left). Every call is decoded by the
// program's dispatch routine, answered by one handler and sent back; the
// handlers talk to rackmgr through relay_rackmgr.h. The three programs
// differ only in a RelayProgram and their table of procedures.
#pragma once

#include "rpclink/relay_types.h"

#include <csignal>
#include <cstddef>
#include <rpc/rpc.h>

// What differs between the three programs.
struct RelayProgram {
    const char *name;   // syslog identity: "racklink"
    const char *macros; // as the registration messages name them: "RACKLINK_PROG, RACKLINK_VERS"
    const char *tracePrefix; // start of the program's trace lines: "RACKLINKSRV"
    rpcprog_t program;
    rpcvers_t version;
    void (*dispatch)(struct svc_req *, SVCXPRT *);
    short noRackmgrStatus; // the result status when rackmgr cannot be reached
    bool reportsNoRackmgr; // and whether "<PREFIX>: RACKMGR not found \n" is written
};

// The program that runs in this process (set by RelayMain before the
// relay serves; a relay serves one call at a time in one thread, so no
// state of it is locked).
extern const RelayProgram *Relay;

// Seconds between the closedown alarms of the inetd mode (120; the tests
// build a relay with a shorter period).
extern unsigned RelayClosedownSeconds;

// main of every relay: ignores SIGPIPE, parses the trace options and runs
// the server; never returns.
[[noreturn]] void RelayMain(const RelayProgram *program, int argc, char **argv);

// The server start: daemon or inetd mode, the transports and their
// registration, the closedown alarm, then serving calls until the end.
[[noreturn]] void rpc_server_main(const RelayProgram *program);

// Serves calls until the process ends, as svc_run does. The TCP
// connections that `listener` accepts (the TCP socket of the daemon mode,
// else -1) and `connection` (the one inetd handed over, else -1) are read
// and answered without blocking (relay_stream.cpp).
[[noreturn]] void RelayServe(int listener, int connection);

// The SIGALRM handler of the inetd mode.
void closedown(int sig);

// An XDR filter of one record type, as the table holds it.
typedef bool_t (*RelayFilter)(XDR *, void *);

// One procedure of a program: the filters of its argument and result and
// its handler. A handler returns its result record (static storage of the
// handler) or nullptr when it has answered the call itself.
struct RelayProcedure {
    rpcproc_t number;
    RelayFilter argument;
    RelayFilter result;
    void *(*handler)(void *argument, struct svc_req *request);
};

// The filter and the handler as rpcgen declares them, called through the
// one type of the table.
template <typename T, bool_t (*Filter)(XDR *, T *)> bool_t RelayXdr(XDR *xdrs, void *record)
{
    return Filter(xdrs, static_cast<T *>(record));
}
bool_t RelayXdrVoid(XDR *xdrs, void *record);
template <typename Arg, typename Res, Res *(*Handler)(Arg *, struct svc_req *)>
void *RelayCall(void *argument, struct svc_req *request)
{
    return Handler(static_cast<Arg *>(argument), request);
}

// Table entries: RELAY_PROCEDURE(RACK_READ_DPRAM, DpramHeader, DpramData,
// rack_read_dpram_1_svc), and RELAY_PROCEDURE_VOID for a procedure without
// argument. A handler that does not exist, or whose types differ from the
// record names, fails the build.
#define RELAY_PROCEDURE(number, Arg, Res, handler)                                                 \
    RelayProcedure                                                                                 \
    {                                                                                              \
        number, RelayXdr<Arg, xdr_##Arg>, RelayXdr<Res, xdr_##Res>, RelayCall<Arg, Res, handler>   \
    }
#define RELAY_PROCEDURE_VOID(number, Res, handler)                                                 \
    RelayProcedure                                                                                 \
    {                                                                                              \
        number, RelayXdrVoid, RelayXdr<Res, xdr_##Res>, RelayCall<void, Res, handler>              \
    }

// True when the numbers of a table rise strictly and none is the null
// procedure: each procedure is found once and procedure 0 stays the
// skeleton's.
template <size_t N> constexpr bool RelayTableSorted(const RelayProcedure (&table)[N])
{
    for (size_t i = 0; i < N; i++)
        if (table[i].number == 0 || (i > 0 && table[i].number <= table[i - 1].number))
            return false;
    return true;
}

// The body of each program's dispatch routine. `argument` is the routine's
// union of the argument records (`size` bytes), zeroed before each decode.
void RelayDispatch(struct svc_req *request, SVCXPRT *transport, const RelayProcedure *table,
                   size_t count, void *argument, size_t size);
