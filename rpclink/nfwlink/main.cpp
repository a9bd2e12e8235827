// nfwlink: the ONC RPC server of the NFW cards (program NFWLINK_PROG,
// version NFWLINK_VERS, on UDP and TCP), with racklink's version and
// card-type queries as procedures 3 and 4.
#include "rpclink/nfwlink/nfwlink.h"
#include "rpclink/relay.h"
#include "rpclink/relay_record.h"

#include <iterator>

namespace
{

constexpr RelayProcedure Procedures[] = {
    RELAY_PROCEDURE(NFW_BROADCAST, NfwPacketData, StatusRes, nfw_broadcast_1_svc),
    RELAY_PROCEDURE(NFW_REQUEST, NfwPacketData, NfwPacketData, nfw_request_1_svc),
    RELAY_PROCEDURE_VOID(RACK_GET_VERSION_INFO, VersionRecordRes, rack_get_version_info_1_svc),
    RELAY_PROCEDURE_VOID(RACK_GET_DAU_IDS, DauIdsRes, rack_get_dau_ids_1_svc),
};
static_assert(std::size(Procedures) == 4 && RelayTableSorted(Procedures), "procedures 1 to 4");
static_assert(XdrUnits(2) + XdrOpaque(NFW_PACKET_MAX) <= RELAY_MAX_ARGUMENT,
              "NfwPacketData fits the largest call record");

} // namespace

void nfwlink_prog_1(struct svc_req *request, SVCXPRT *transport)
{
    union {
        NfwPacketData nfw_broadcast_1_arg;
        NfwPacketData nfw_request_1_arg;
    } argument;
    RelayDispatch(request, transport, Procedures, std::size(Procedures), &argument,
                  sizeof argument);
}

// Named, not file-local: a program built of the same sources (a fuzz
// harness) serves this program too.
extern const RelayProgram Nfwlink = {
    "nfwlink",      "NFWLINK_PROG, NFWLINK_VERS", "NFWLINKSRV", NFWLINK_PROG, NFWLINK_VERS,
    nfwlink_prog_1, E_RELAY_NO_RACKMGR,           true,
};

int main(int argc, char **argv)
{
    RelayMain(&Nfwlink, argc, argv);
}
