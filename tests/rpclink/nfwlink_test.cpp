// nfwlink: the slot addressing of single-card requests and broadcasts,
// the packet sizes, the hex dumps, and racklink's two queries under
// nfwlink's numbers, through a client built from nfwlink.x.
#include "rpclink/nfwlink/nfwlink.h"
#include "tests/rpclink/relay_fixture.h"
#include "tests/support/nfw_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <sstream>

namespace
{

class Nfwlink : public RelayTest
{
  protected:
    CLIENT *tcp = nullptr;

    void startNfwlink(const std::vector<std::string> &args = {})
    {
        startRelay("nfwlink", args);
        tcp = client(NFWLINK_PROG, NFWLINK_VERS, "tcp");
        ASSERT_NE(tcp, nullptr);
    }
    NfwPacketData packetArg(short slot, std::vector<uint8_t> &packet)
    {
        return NfwPacketData{0,
                             slot,
                             {static_cast<u_int>(packet.size()),
                              packet.empty() ? nullptr : reinterpret_cast<char *>(packet.data())}};
    }
    StubResult<NfwPacketData> request(short slot, std::vector<uint8_t> packet = {0x02, 0x11})
    {
        NfwPacketData arg = packetArg(slot, packet);
        return Invoke(tcp, nfw_request_1, &arg, xdr_NfwPacketData);
    }
    StubResult<StatusRes> broadcast(short slot, std::vector<uint8_t> packet = {0x02, 0xFF})
    {
        NfwPacketData arg = packetArg(slot, packet);
        return Invoke(tcp, nfw_broadcast_1, &arg, xdr_StatusRes);
    }
};

// The card address or slot of a call and the slot that reaches rackmgr.
TEST_F(Nfwlink, SlotAddressing)
{
    RecordingRackmgr rackmgr;
    ASSERT_TRUE(rackmgr.start());
    startNfwlink();
    const int None = -1;
    const struct {
        int slot;
        int status; // relay's status; 0 when sent
        int sent;   // the slot rackmgr gets
    } requests[] = {
        {0x110, 0, 1},
        {0x11D, 0, 14},
        {0x115, 0, 6},
        {0x10F, E_RELAY_BAD_SLOT, None},
        {0x11E, E_RELAY_BAD_SLOT, None},
        {0x100, E_RELAY_BAD_SLOT, None},
        {0x1FE, E_RELAY_BAD_SLOT, None},
        {0x1FF, E_RELAY_BROADCAST_SLOT, None},
        {255, E_RELAY_BROADCAST_SLOT, None},
        {3, 0, 3},
        {20, 0, 20}, // bit 8 clear: rackmgr checks it
        {-512, E_RELAY_BAD_SLOT, None},
        {-1, E_RELAY_BAD_SLOT, None},
        {0x7F00, 0, 0x7E00},
    };
    for (const auto &c : requests) {
        rackmgr.clear();
        auto r = request(static_cast<short>(c.slot));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << std::hex << c.slot;
        auto sent = rackmgr.requests();
        if (c.sent == None) {
            EXPECT_TRUE(sent.empty()) << std::hex << c.slot;
            EXPECT_EQ(r->packet.packet_len, 0u);
        } else {
            ASSERT_EQ(sent.size(), 1u) << std::hex << c.slot;
            EXPECT_EQ(sent[0].h.code, 0x102u);
            EXPECT_EQ(sent[0].h.slot, c.sent) << std::hex << c.slot;
            EXPECT_EQ(sent[0].data, Cat({Le32(2), {0x02, 0x11}}));
        }
    }
    const struct {
        int slot;
        bool sent;
    } broadcasts[] = {{255, true}, {0x1FF, true},   {0x110, false},
                      {3, false},  {0x7F00, false}, {-1, false}};
    for (const auto &c : broadcasts) {
        rackmgr.clear();
        auto r = broadcast(static_cast<short>(c.slot));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.sent ? 0 : E_RELAY_BAD_SLOT) << std::hex << c.slot;
        auto sent = rackmgr.requests();
        ASSERT_EQ(sent.size(), c.sent ? 1u : 0u) << std::hex << c.slot;
        if (c.sent) {
            EXPECT_EQ(sent[0].h.code, 0x101u);
            EXPECT_EQ(sent[0].h.slot, 255);
            EXPECT_EQ(sent[0].data, Cat({Le32(2), {0x02, 0xFF}}));
        }
    }
}

// NfwPacketData without its maximum.
bool_t xdrUnboundedPacket(XDR *x, NfwPacketData *d)
{
    return xdr_short(x, &d->status) && xdr_short(x, &d->slot) &&
           xdr_bytes(x, &d->packet.packet_val, &d->packet.packet_len, ~0u);
}

// Packets of up to 1,300 bytes are relayed unchanged, an empty one too;
// larger ones never decode; an answer is cut to the bytes that came and is
// a system error above 1,300 bytes.
TEST_F(Nfwlink, PacketSizes)
{
    std::atomic<size_t> answer{0};    // set here, read by the stand-in's thread
    std::atomic<uint32_t> claimed{0}; // set here, read by the stand-in's thread
    RecordingRackmgr rackmgr;
    ASSERT_TRUE(rackmgr.start([&](const RecordedRequest &) {
        return StandInAnswer{0, Cat({Le32(claimed), std::vector<uint8_t>(answer, 0x5C)})};
    }));
    startNfwlink();
    std::vector<uint8_t> full(1300);
    for (size_t i = 0; i < full.size(); i++)
        full[i] = static_cast<uint8_t>(i);
    answer = claimed = 1300;
    auto r = request(3, full);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->packet.packet_len, 1300u);
    EXPECT_EQ(rackmgr.requests().back().data, Cat({Le32(1300), full}));
    request(3, {});
    EXPECT_EQ(rackmgr.requests().back().data, Le32(0));
    broadcast(255, {});
    EXPECT_EQ(rackmgr.requests().back().data, Le32(0));

    std::vector<char> tooBig(1301, 1);
    NfwPacketData arg = {0, 3, {1301, tooBig.data()}}, out = {};
    size_t before = rackmgr.count();
    EXPECT_EQ(RpcCall(tcp, NFW_REQUEST, xdrUnboundedPacket, &arg, xdr_NfwPacketData, &out),
              RPC_CANTDECODEARGS);
    StatusRes status = {};
    arg.slot = 255;
    EXPECT_EQ(RpcCall(tcp, NFW_BROADCAST, xdrUnboundedPacket, &arg, xdr_StatusRes, &status),
              RPC_CANTDECODEARGS);
    EXPECT_EQ(rackmgr.count(), before);

    answer = claimed = 1301;
    EXPECT_EQ(request(3).status(), RPC_SYSTEMERROR);
    answer = 5;
    claimed = 1000;
    EXPECT_EQ(request(3)->packet.packet_len, 5u);
}

// With -x a broadcast dumps the packet and the answer under one label,
// each with its full length and at most 17 bytes.
TEST_F(Nfwlink, BroadcastHexDumps)
{
    RecordingRackmgr rackmgr;
    ASSERT_TRUE(rackmgr.start([](const RecordedRequest &) { return StandInAnswer{0, Le32(0)}; }));
    startNfwlink({"-x"});
    std::vector<uint8_t> packet(40, 0xA7);
    ASSERT_EQ(broadcast(0x1FF, packet)->status, 0);
    std::string out = console();
    std::regex line("NFWLINKSRV: ->RACKMGR \\( *([0-9]+)\\) ((?:[0-9a-f]{2} )*)");
    std::vector<std::pair<int, size_t>> dumps;
    for (std::sregex_iterator i(out.begin(), out.end(), line), end; i != end; ++i)
        dumps.push_back({std::stoi((*i)[1]), (*i)[2].length() / 3});
    ASSERT_EQ(dumps.size(), 2u) << out;
    EXPECT_EQ(dumps[0], (std::pair<int, size_t>{40, 17})) << out;
    EXPECT_EQ(dumps[1], (std::pair<int, size_t>{0, 0})) << out;
}

// The rack queries, single-card requests and broadcasts against a rack
// with an NFW card in slot 5, beside rackreq's answers to the same requests.
TEST_F(Nfwlink, AnswersAsRackreq)
{
    startRack("insert 3 RVT\ninsert 5 NFW\n");
    ASSERT_TRUE(askUntil(0xF01, 5000, [&] { return reply->data[10] == 0x12; })); // 530 in slot 5
    // rackmgr takes the slot as an NFW card once its supervision has met it.
    nfwtest::Bytes hello = nfwtest::MessageData(nfwtest::Packet(20, 0x1C));
    ASSERT_TRUE(until(10000, [&] { return rackreq(0x102, 5, hello).status == 0; }));
    startNfwlink();
    auto ids = Invoke(tcp, rack_get_dau_ids_1, static_cast<void *>(nullptr), xdr_DauIdsRes);
    auto direct = rackreq(0xF01, 0);
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->status, direct.status);
    for (int i = 0; i < 15; i++)
        EXPECT_EQ(ids->dauId[i], WordAt(direct.data, i)) << i;
    EXPECT_EQ((Fields{ids->dauId[3], ids->dauId[5]}), (Fields{510, 530}));

    auto version =
        Invoke(tcp, rack_get_version_info_1, static_cast<void *>(nullptr), xdr_VersionRecordRes);
    auto v = rackreq(0xF11, 0);
    ASSERT_TRUE(version);
    EXPECT_EQ(version->status, v.status);
    EXPECT_EQ(version->major, v.data.empty() ? 0 : v.data[0]);

    // A configuration packet to the card of slot 5 (address 20), and a
    // packet to the RVT slot: the card's answer and rackmgr's refusal.
    const struct {
        short slot;
        uint16_t rackSlot;
        nfwtest::Bytes packet;
        int status;
    } requests[] = {
        {0x114, 5, nfwtest::Packet(20, 0xB2, {2, 0x11, 0x22}), 0},
        {5, 5, nfwtest::Packet(20, 0xB2, {2, 0x11, 0x22}), 0},
        {3, 3, nfwtest::Packet(18, 0x1C), E_RACK_NO_CARD},
    };
    for (const auto &c : requests) {
        auto answer = request(c.slot, c.packet);
        auto nfw = rackreq(0x102, c.rackSlot, nfwtest::MessageData(c.packet));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status) << std::hex << c.slot;
        EXPECT_EQ(answer->status, static_cast<short>(nfw.status));
        EXPECT_EQ(answer->slot, nfw.slot);
        nfwtest::Bytes packet(nfw.data.size() >= 4 ? nfw.data.begin() + 4 : nfw.data.end(),
                              nfw.data.end());
        EXPECT_EQ(Bytes(answer->packet.packet_val, answer->packet.packet_len), packet)
            << std::hex << c.slot;
    }
    auto broadcast = this->broadcast(0x1FF, nfwtest::Packet(0xFF, 0xE5, nfwtest::U32(123456)));
    auto b =
        rackreq(0x101, 255, nfwtest::MessageData(nfwtest::Packet(0xFF, 0xE5, nfwtest::U32(1))));
    ASSERT_TRUE(broadcast);
    EXPECT_EQ(broadcast->status, 0);
    EXPECT_EQ(broadcast->status, b.status);
    EXPECT_EQ(broadcast->slot, b.slot);
}

// Without rackmgr: -17, the not-found line through the trace for the NFW
// procedures and on standard error for the rack queries.
TEST_F(Nfwlink, WithoutRackmgr)
{
    startNfwlink({"-v"});
    EXPECT_EQ(request(3)->status, E_RELAY_NO_RACKMGR);
    EXPECT_EQ(broadcast(255)->status, E_RELAY_NO_RACKMGR);
    EXPECT_EQ(Invoke(tcp, rack_get_dau_ids_1, static_cast<void *>(nullptr), xdr_DauIdsRes)->status,
              E_RELAY_NO_RACKMGR);
    EXPECT_EQ(
        Invoke(tcp, rack_get_version_info_1, static_cast<void *>(nullptr), xdr_VersionRecordRes)
            ->status,
        E_RELAY_NO_RACKMGR);
    int traced = 0, plain = 0;
    std::istringstream lines(console());
    for (std::string line; std::getline(lines, line);) {
        if (line == "NFWLINKSRV: RACKMGR not found ")
            plain++;
        else if (std::regex_match(line,
                                  std::regex(".*\\| ERROR +\\| .*NFWLINKSRV: RACKMGR not found ")))
            traced++;
    }
    EXPECT_EQ(traced, 2) << console();
    EXPECT_EQ(plain, 2) << console();
}

} // namespace
