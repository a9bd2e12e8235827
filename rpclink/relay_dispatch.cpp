// The dispatch of one call: find the procedure, decode its argument, run
// its handler, send its result, free the argument.
#include "rpclink/relay.h"

#include <cstdlib>
#include <cstring>
#include <syslog.h>

volatile sig_atomic_t RelayServing;

bool_t RelayXdrVoid(XDR *, void *)
{
    return TRUE;
}

namespace
{

const RelayProcedure *findProcedure(const RelayProcedure *table, size_t count, rpcproc_t number)
{
    for (size_t i = 0; i < count; i++)
        if (table[i].number == number)
            return &table[i];
    return nullptr;
}

// Sends a result, or nothing when it cannot be encoded whole: a record
// whose variable part exceeds its maximum is found by sizing it first, so
// that a TCP client never receives a record cut where the encoding failed.
// Over UDP a record larger than the transport's buffer fails in the send.
bool sendResult(SVCXPRT *transport, RelayFilter filter, void *result)
{
    xdrproc_t proc = reinterpret_cast<xdrproc_t>(filter);
    if (xdr_sizeof(proc, result) == 0)
        return false;
    return svc_sendreply(transport, proc, static_cast<caddr_t>(result));
}

// Frees what the decoding allocated, also after a decoding that failed
// half-way (an opaque allocated before its bytes ran out).
void freeArgument(SVCXPRT *transport, RelayFilter filter, void *argument)
{
    if (!svc_freeargs(transport, reinterpret_cast<xdrproc_t>(filter),
                      static_cast<caddr_t>(argument))) {
        syslog(LOG_ERR, "%s", "unable to free arguments");
        exit(1);
    }
}

} // namespace

void RelayDispatch(struct svc_req *request, SVCXPRT *transport, const RelayProcedure *table,
                   size_t count, void *argument, size_t size)
{
    RelayServing = 1;
    const RelayProcedure *procedure = findProcedure(table, count, request->rq_proc);
    if (request->rq_proc == NULLPROC) {
        svc_sendreply(transport, reinterpret_cast<xdrproc_t>(RelayXdrVoid), nullptr);
    } else if (!procedure) {
        svcerr_noproc(transport);
    } else {
        memset(argument, 0, size);
        if (!svc_getargs(transport, reinterpret_cast<xdrproc_t>(procedure->argument),
                         static_cast<caddr_t>(argument))) {
            svcerr_decode(transport);
        } else {
            void *result = procedure->handler(argument, request);
            if (result && !sendResult(transport, procedure->result, result))
                svcerr_systemerr(transport);
        }
        freeArgument(transport, procedure->argument, argument);
    }
    RelayServing = 0;
}
