// rvtlink against the rack: every procedure through a client built from
// rvtlink.x compared with rackreq; the requests as rackmgr receives them;
// the debug blocks it refuses; the big records that only TCP carries.
#include "rpclink/rvtlink/rvtlink.h"
#include "tests/rpclink/relay_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <sstream>

namespace
{

class Rvtlink : public RelayTest
{
  protected:
    CLIENT *tcp = nullptr;

    void startRvtlink(const std::vector<std::string> &args = {})
    {
        startRelay("rvtlink", args);
        tcp = client(RPCCOM_PROG, RPCCOM_VERS, "tcp");
        ASSERT_NE(tcp, nullptr);
    }
    // The block is taken by value so that its bytes stay alive and writable while the stub encodes
    // them. An empty block goes out as length 0 with a null pointer.
    StubResult<RvtDebugData> debug(RvtDebugData *(*stub)(RvtDebugData *, CLIENT *), short slot,
                                   std::vector<uint8_t> block)
    {
        RvtDebugData arg = {0,
                            slot,
                            {static_cast<u_int>(block.size()),
                             block.empty() ? nullptr : reinterpret_cast<char *>(block.data())}};
        return Invoke(tcp, stub, &arg, xdr_RvtDebugData);
    }

    using Read = std::function<Fields(short)>;
    // A read on one slot whose result carries the words `words`.
    template <typename Res, size_t N>
    Read wordRead(Res *(*stub)(SlotArg *, CLIENT *), bool_t (*filter)(XDR *, Res *),
                  short (Res::*words)[N])
    {
        // N comes from the type of the array member, so the whole array is compared: the 142 words
        // of the output configuration give 144 fields, status and slot included. The lambda looks
        // tcp up through this at each call.
        return [this, stub, filter, words](short slot) {
            SlotArg arg = {0, slot};
            auto r = Invoke(tcp, stub, &arg, filter);
            Fields f{r->status, r->slot};
            f.insert(f.end(), (*r).*words, (*r).*words + N);
            // A failed RPC gives one field, for example -1005 for RPC_TIMEDOUT (5). rackreq's side
            // has at least status and slot, so the two can't compare equal by chance.
            return r ? f : Fields{-1000 - r.status()};
        };
    }
    // A set request on one slot: its status and slot.
    Read setRequest(StatusRes *(*stub)(SlotArg *, CLIENT *))
    {
        return [this, stub](short slot) {
            SlotArg arg = {0, slot};
            auto r = Invoke(tcp, stub, &arg, xdr_StatusRes);
            return Fields{r->status, r->slot};
        };
    }
};

// rackreq's answer as the relay maps it: `count` words from the reply.
Fields rackWords(const RackreqAnswer &a, size_t count)
{
    Fields f{a.status, a.slot};
    for (size_t i = 0; i < count; i++)
        f.push_back(WordAt(a.data, i));
    return f;
}

Fields rackBytes(const RackreqAnswer &a)
{
    Fields f{a.status, a.slot};
    f.insert(f.end(), a.data.begin(), a.data.end());
    return f;
}

// Sends the same request down two paths, through the relay and through rackreq, and compares both
// answers field by field. The table runs top to bottom, so the configuration is overwritten only
// after the reads have been compared.
TEST_F(Rvtlink, EveryProcedureAnswersAsRackreq)
{
    startRack("insert 3 RVT\n");
    ASSERT_TRUE(askUntil(0xF31, 5000, [&] { return reply->h.length == 120 + 468; }));
    startRvtlink();
    SlotArg rvt = {0, 3};
    // Two refusals would also compare equal, so one request is first shown to be answered with
    // status 1.
    EXPECT_EQ(Invoke(tcp, rvt_get_output_cfg_2, &rvt, xdr_RvtOutputConfigRes)->status, 1)
        << "the comparisons below are of served requests";
    // relay on one side and code with data on the other must describe the same request: a row's
    // arguments have to be kept in step. A nonzero words must equal the number of words in the
    // result type.
    struct Case {
        const char *name;
        Read relay;
        uint32_t code;
        std::vector<uint8_t> data;
        size_t words; // 0: the result is the status (and the reply bytes for debug)
    };
    std::vector<short> image(6276);
    // The values run past the range of a short: 4681 * 7 is 32767, and the last, 6275 * 7 = 43925,
    // becomes -21611. Both signs are thus compared.
    for (size_t i = 0; i < image.size(); i++)
        image[i] = static_cast<short>(i * 7);
    std::vector<uint8_t> imageBytes;
    for (short w : image) {
        // Low byte first, the order of the data words in a request: 43925 is 0xAB95 and is stored
        // as 95 AB.
        imageBytes.push_back(static_cast<uint8_t>(w));
        imageBytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(w) >> 8));
    }
    const Case cases[] = {
        {"RVT_GET_OUTPUT_CFG",
         wordRead(rvt_get_output_cfg_2, xdr_RvtOutputConfigRes, &RvtOutputConfigRes::data),
         0x002,
         {},
         142},
        {"RVT_GET_VALUES",
         wordRead(rvt_get_values_2, xdr_RvtDataRecordRes, &RvtDataRecordRes::data),
         0x003,
         {},
         88},
        {"RVT_GET_STATUS",
         wordRead(rvt_get_status_2, xdr_RvtStatusBlockRes, &RvtStatusBlockRes::data),
         0x004,
         {},
         22},
        {"RVT_GET_REQ18",
         wordRead(rvt_get_req18_2, xdr_RvtReq18Res, &RvtReq18Res::data),
         0x005,
         {},
         15},
        {"RVT_GET_REQ17",
         wordRead(rvt_get_req17_2, xdr_RvtReq17Res, &RvtReq17Res::data),
         0x006,
         {},
         9},
        {"RVT_READ_CFG",
         wordRead(rvt_read_cfg_2, xdr_RvtConfigRes, &RvtConfigRes::config),
         0x007,
         {},
         6276},
        {"RVT_GET_ALL_VALUES",
         wordRead(rvt_get_all_values_2, xdr_RvtAllDataRecordsRes, &RvtAllDataRecordsRes::data),
         0x00B,
         {},
         1056},
        {"RVT_GET_REQ28",
         [&](short s) {
             SlotArg a = {0, s};
             auto r = Invoke(tcp, rvt_get_req28_2, &a, xdr_RvtValueRes);
             return Fields{r->status, r->slot, r->value};
         },
         0x010,
         {},
         1},
        {"RVT_READ_DEBUG",
         [&](short s) {
             auto r = debug(rvt_read_debug_2, s, Le16({0, 0x100, 8}));
             Fields f{r->status, r->slot};
             auto b = Bytes(r->data.data_val, r->data.data_len);
             f.insert(f.end(), b.begin(), b.end());
             return f;
         },
         0x00C, Le16({0, 0x100, 8}), 0},
        {"RVT_WRITE_DEBUG",
         [&](short s) {
             auto r = debug(rvt_write_debug_2, s, Cat({Le16({0, 0x100, 2}), {0xAB, 0xCD}}));
             Fields f{r->status, r->slot};
             auto b = Bytes(r->data.data_val, r->data.data_len);
             f.insert(f.end(), b.begin(), b.end());
             return f;
         },
         0x00D, Cat({Le16({0, 0x100, 2}), {0xAB, 0xCD}}), 0},
        {"RVT_ALARM_RESET", setRequest(rvt_alarm_reset_2), 0x009, {}, 0},
        {"RVT_CLEAR_STATUS_LATCH", setRequest(rvt_clear_status_latch_2), 0x00A, {}, 0},
        {"RVT_SET_SENSOR_BYPASS",
         [&](short s) {
             RvtValueArg a = {0, s, 1};
             auto r = Invoke(tcp, rvt_set_sensor_bypass_2, &a, xdr_StatusRes);
             return Fields{r->status, r->slot};
         },
         0x011, Le16({1}), 0},
        {"RVT_WRITE_CFG",
         [&](short s) {
             RvtConfigArg a = {0, s, {}};
             std::copy(image.begin(), image.end(), a.config);
             auto r = Invoke(tcp, rvt_write_cfg_2, &a, xdr_StatusRes);
             return Fields{r->status, r->slot};
         },
         0x008, imageBytes, 0},
    };
    for (const Case &c : cases) {
        // Slot 3 holds the card, slot 0 is empty and slot 20 lies beyond the rack, so the answers
        // without a card are compared too.
        for (short slot : {3, 0, 20}) {
            bool debugProc = c.code == 0x00C || c.code == 0x00D;
            Fields a, b;
            // The two requests run one after the other and the card's values can change in
            // between, so a mismatch is tried again, up to five rounds. Round 0 is forced because
            // a and b start out empty and therefore equal.
            for (int round = 0; round < 5 && (round == 0 || a != b); round++) {
                a = c.relay(slot);
                auto direct = rackreq(c.code, static_cast<uint16_t>(slot), c.data);
                if (debugProc)
                    b = rackBytes(direct);
                else if (c.words == 0)
                    b = Fields{direct.status, direct.slot};
                else if (c.code == 0x010)
                    b = Fields{direct.status, direct.slot, WordAt(direct.data, 0)};
                else
                    b = rackWords(direct, c.words);
            }
            EXPECT_EQ(a, b) << c.name << " slot " << slot << "\n relay:   " << Show(a)
                            << "\n rackreq: " << Show(b);
        }
    }
}

// What each procedure sends: the configuration as 12,552 bytes of words in
// order, the sensor bypass as 2 bytes, a debug read as the 6-byte head only.
TEST_F(Rvtlink, RequestsReachRackmgrAsTheProtocolSays)
{
    RecordingRackmgr rackmgr;
    ASSERT_TRUE(rackmgr.start([](const RecordedRequest &r) -> StandInAnswer {
        // Each word carries its index plus one, so a value shows its place. The reply has 1,320
        // words and the result room for 12 records, 1,056 words: the last one kept is 1056, at
        // index 1055.
        if (r.h.code == 0x00B) { // 15 records of 88 distinct words
            std::vector<uint8_t> all;
            for (uint16_t w = 0; w < 15 * 88; w++)
                all = Cat({all, Le16({static_cast<uint16_t>(w + 1)})});
            return {9, all};
        }
        return {7, {}};
    }));
    startRvtlink();

    RvtConfigArg config = {0, 4, {}};
    // Every word differs and is negative, from -32768 to -26493, so a swapped, lost or widened
    // word would show.
    for (int i = 0; i < 6276; i++)
        config.config[i] = static_cast<short>(0x8000 + i);
    auto written = Invoke(tcp, rvt_write_cfg_2, &config, xdr_StatusRes);
    EXPECT_EQ(written->status, 7);
    RvtValueArg bypass = {0, 4, -2};
    Invoke(tcp, rvt_set_sensor_bypass_2, &bypass, xdr_StatusRes);
    // Ten bytes follow the head although this is a read; the request may carry the head alone.
    debug(rvt_read_debug_2, 4, Cat({Le16({0x12, 0x3456, 10}), std::vector<uint8_t>(10, 9)}));
    SlotArg slot = {0, 4};
    auto all = Invoke(tcp, rvt_get_all_values_2, &slot, xdr_RvtAllDataRecordsRes);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->status, 9);
    EXPECT_EQ(all->data[0], 1);
    EXPECT_EQ(all->data[1055], 1056) << "the record of slot 11 is the last";

    auto sent = rackmgr.requests();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].h.code, 0x008u);
    // A request is a 28-byte header plus its data: 28 + 12,552 here, 28 + 2 for the bypass and 28
    // alone for the read of all values.
    EXPECT_EQ(sent[0].size(), 12580u);
    for (int i = 0; i < 6276; i++)
        ASSERT_EQ(WordAt(sent[0].data, i), config.config[i]) << i;
    EXPECT_EQ(sent[1].h.code, 0x011u);
    EXPECT_EQ(sent[1].size(), 30u);
    EXPECT_EQ(sent[1].data, Le16({0xFFFE}));
    EXPECT_EQ(sent[2].h.code, 0x00Cu);
    EXPECT_EQ(sent[2].data, Le16({0x12, 0x3456, 10}));
    EXPECT_EQ(sent[3].h.code, 0x00Bu);
    EXPECT_EQ(sent[3].size(), 28u);
    for (const auto &r : sent)
        EXPECT_EQ(r.h.slot, 4);
}

// Each procedure, called alone, sends one request with the code of its own
// (the protocol's numbers, written out) for the argument's slot.
TEST_F(Rvtlink, EachProcedureSendsItsOwnRequestCode)
{
    RecordingRackmgr rackmgr;
    ASSERT_TRUE(rackmgr.start([](const RecordedRequest &r) {
        return StandInAnswer{7, r.h.code == 0x00C || r.h.code == 0x00D ? r.data
                                                                       : std::vector<uint8_t>{}};
    }));
    startRvtlink();
    SlotArg slot = {0, 5};
    static RvtConfigArg config = {0, 5, {}};
    RvtValueArg value = {0, 5, 1};
    const struct {
        const char *name;
        std::function<bool()> call;
        uint32_t code;
    } cases[] = {
        {"RVT_GET_OUTPUT_CFG",
         [&] { return bool(Invoke(tcp, rvt_get_output_cfg_2, &slot, xdr_RvtOutputConfigRes)); },
         0x002},
        {"RVT_GET_VALUES",
         [&] { return bool(Invoke(tcp, rvt_get_values_2, &slot, xdr_RvtDataRecordRes)); }, 0x003},
        {"RVT_GET_STATUS",
         [&] { return bool(Invoke(tcp, rvt_get_status_2, &slot, xdr_RvtStatusBlockRes)); }, 0x004},
        {"RVT_GET_REQ18",
         [&] { return bool(Invoke(tcp, rvt_get_req18_2, &slot, xdr_RvtReq18Res)); }, 0x005},
        {"RVT_GET_REQ17",
         [&] { return bool(Invoke(tcp, rvt_get_req17_2, &slot, xdr_RvtReq17Res)); }, 0x006},
        {"RVT_READ_CFG", [&] { return bool(Invoke(tcp, rvt_read_cfg_2, &slot, xdr_RvtConfigRes)); },
         0x007},
        {"RVT_WRITE_CFG",
         [&] { return bool(Invoke(tcp, rvt_write_cfg_2, &config, xdr_StatusRes)); }, 0x008},
        {"RVT_ALARM_RESET",
         [&] { return bool(Invoke(tcp, rvt_alarm_reset_2, &slot, xdr_StatusRes)); }, 0x009},
        {"RVT_CLEAR_STATUS_LATCH",
         [&] { return bool(Invoke(tcp, rvt_clear_status_latch_2, &slot, xdr_StatusRes)); }, 0x00A},
        {"RVT_GET_ALL_VALUES",
         [&] { return bool(Invoke(tcp, rvt_get_all_values_2, &slot, xdr_RvtAllDataRecordsRes)); },
         0x00B},
        {"RVT_READ_DEBUG",
         [&] {
             return bool(debug(rvt_read_debug_2, 5, Le16({0, 0, 0})));
         },
         0x00C},
        {"RVT_WRITE_DEBUG",
         [&] {
             return bool(debug(rvt_write_debug_2, 5, Le16({0, 0, 0})));
         },
         0x00D},
        {"RVT_GET_REQ28",
         [&] { return bool(Invoke(tcp, rvt_get_req28_2, &slot, xdr_RvtValueRes)); }, 0x010},
        {"RVT_SET_SENSOR_BYPASS",
         [&] { return bool(Invoke(tcp, rvt_set_sensor_bypass_2, &value, xdr_StatusRes)); }, 0x011},
    };
    for (const auto &c : cases) {
        rackmgr.clear();
        ASSERT_TRUE(c.call()) << c.name;
        auto sent = rackmgr.requests();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].h.code, c.code) << c.name;
        EXPECT_EQ(sent[0].h.slot, 5) << c.name;
    }
}

// Debug blocks without a whole head, or whose length asks for more than
// the call carries or its result holds, are refused with status 8.
TEST_F(Rvtlink, IncompleteDebugBlocksAreRefusedWithoutARequest)
{
    RecordingRackmgr rackmgr;
    ASSERT_TRUE(rackmgr.start([](const RecordedRequest &r) {
        return StandInAnswer{r.h.code == 0x00C ? 12 : 13, r.data};
    }));
    startRvtlink({"-v"});
    using Stub = RvtDebugData *(*)(RvtDebugData *, CLIENT *);
    // The cases stand on both sides of each limit: 5 bytes against the 6-byte head, 4,001 against
    // 4,000 bytes asked. A write must also carry the bytes it announces: 10 with 1 present is
    // refused, 0 with none is sent.
    const struct {
        const char *name;
        Stub stub;
        std::vector<uint8_t> block;
        bool sent;
    } cases[] = {
        {"read, empty", rvt_read_debug_2, {}, false},
        {"read, 5 bytes", rvt_read_debug_2, {1, 2, 3, 4, 5}, false},
        {"read, 4,001 bytes asked", rvt_read_debug_2, Le16({0, 0, 4001}), false},
        {"read, 4,000 bytes asked", rvt_read_debug_2, Le16({0, 0, 4000}), true},
        {"write, empty", rvt_write_debug_2, {}, false},
        {"write, 5 bytes", rvt_write_debug_2, {1, 2, 3, 4, 5}, false},
        {"write, length beyond the bytes", rvt_write_debug_2, Cat({Le16({0, 0, 10}), {1}}), false},
        {"write, head only", rvt_write_debug_2, Le16({0, 0, 0}), true},
        {"write, 4,000 bytes", rvt_write_debug_2,
         Cat({Le16({0, 0, 4000}), std::vector<uint8_t>(4000, 1)}), true},
    };
    for (const auto &c : cases) {
        rackmgr.clear();
        auto r = debug(c.stub, 2, c.block);
        // A refusal is an ordinary RPC answer with 8 in its status field, so r holds in every
        // case.
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(rackmgr.count(), c.sent ? 1u : 0u) << c.name;
        if (c.sent)
            EXPECT_NE(r->status, E_RACK_RVT_REFUSED) << c.name;
        else
            EXPECT_EQ(r->status, E_RACK_RVT_REFUSED) << c.name;
    }
    EXPECT_NE(console().find("RVTLINKSRV debug write: addr=0x00000000, length=4000"),
              std::string::npos)
        << console();
}

// An RvtDebugData without its maximum, and an RvtConfigArg one word short.
bool_t xdrUnboundedDebug(XDR *x, RvtDebugData *d)
{
    // With no maximum the client encodes 4,007 bytes that xdr_RvtDebugData would stop, and the
    // limit is left for the server to enforce.
    return xdr_short(x, &d->status) && xdr_short(x, &d->slot) &&
           xdr_bytes(x, &d->data.data_val, &d->data.data_len, ~0u);
}
bool_t xdrShortConfig(XDR *x, RvtConfigArg *d)
{
    // XDR gives each short 4 bytes, so the argument ends 4 bytes before the server has decoded its
    // 6,276th word.
    return xdr_short(x, &d->reserved) && xdr_short(x, &d->slot) &&
           xdr_vector(x, reinterpret_cast<char *>(d->config), 6275, sizeof(short),
                      reinterpret_cast<xdrproc_t>(xdr_short));
}

// The 25,112-byte configuration records travel over TCP only; over UDP the
// result is a system error, never a cut record. Arguments above their
// maxima and results above theirs are RPC errors.
TEST_F(Rvtlink, BigRecordsAndMaxima)
{
    std::atomic<size_t> debugAnswer{6}; // set here, read by the stand-in's thread
    RecordingRackmgr rackmgr;
    ASSERT_TRUE(rackmgr.start([&](const RecordedRequest &r) -> StandInAnswer {
        if (r.h.code == 0x007)
            return {6, std::vector<uint8_t>(12552, 0x42)};
        if (r.h.code == 0x00C)
            return {12, std::vector<uint8_t>(debugAnswer, 1)};
        return {9, std::vector<uint8_t>(2640, 0x24)};
    }));
    startRvtlink();
    CLIENT *udp = client(RPCCOM_PROG, RPCCOM_VERS, "udp");
    ASSERT_NE(udp, nullptr);
    SlotArg slot = {0, 3};
    EXPECT_EQ(Invoke(udp, rvt_read_cfg_2, &slot, xdr_RvtConfigRes).status(), RPC_SYSTEMERROR);
    auto viaTcp = Invoke(tcp, rvt_read_cfg_2, &slot, xdr_RvtConfigRes);
    ASSERT_TRUE(viaTcp);
    EXPECT_EQ(viaTcp->config[6275], 0x4242);
    // 1,056 words take 4,224 bytes in XDR, which a datagram still carries; so UDP itself works and
    // the error above comes from the size.
    auto allViaUdp = Invoke(udp, rvt_get_all_values_2, &slot, xdr_RvtAllDataRecordsRes);
    ASSERT_TRUE(allViaUdp);
    EXPECT_EQ(allViaUdp->data[1055], 0x2424);

    // The most a debug block holds is 4,006 bytes, the 6-byte head and 4,000 more. The request is
    // valid both times; one byte too many in the answer keeps the result from being encoded.
    debugAnswer = 4007;
    EXPECT_EQ(debug(rvt_read_debug_2, 3, Le16({0, 0, 4000})).status(), RPC_SYSTEMERROR);
    debugAnswer = 4006;
    EXPECT_EQ(debug(rvt_read_debug_2, 3, Le16({0, 0, 4000}))->data.data_len, 4006u);

    size_t before = rackmgr.count();
    std::vector<char> block(4007, 0);
    RvtDebugData big = {0, 3, {4007, block.data()}}, out = {};
    EXPECT_EQ(RpcCall(tcp, RVT_WRITE_DEBUG, xdrUnboundedDebug, &big, xdr_RvtDebugData, &out),
              RPC_CANTDECODEARGS);
    static RvtConfigArg shortConfig = {};
    StatusRes status = {};
    EXPECT_EQ(RpcCall(tcp, RVT_WRITE_CFG, xdrShortConfig, &shortConfig, xdr_StatusRes, &status),
              RPC_CANTDECODEARGS);
    // Both arguments failed while being decoded, so no request was made of them.
    EXPECT_EQ(rackmgr.count(), before);
}

// Without rackmgr every procedure returns status 8 at once and prints
// nothing, also with -v.
TEST_F(Rvtlink, WithoutRackmgrEveryProcedureReturnsRefused)
{
    for (const std::vector<std::string> &options : {std::vector<std::string>{}, {"-v"}}) {
        SCOPED_TRACE(options.empty() ? "no options" : "-v");
        root.writeFile("/dev/console", "");
        startRvtlink(options);
        SlotArg slot = {0, 3};
        EXPECT_EQ(Invoke(tcp, rvt_get_values_2, &slot, xdr_RvtDataRecordRes)->status, 8);
        auto cfg = Invoke(tcp, rvt_read_cfg_2, &slot, xdr_RvtConfigRes);
        EXPECT_EQ(cfg->status, 8);
        EXPECT_EQ(cfg->config[0], 0);
        EXPECT_EQ(Invoke(tcp, rvt_alarm_reset_2, &slot, xdr_StatusRes)->status, 8);
        EXPECT_EQ(Invoke(tcp, rvt_get_req28_2, &slot, xdr_RvtValueRes)->status, 8);
        auto dbg = debug(rvt_write_debug_2, 3, Le16({0, 0, 0}));
        EXPECT_EQ(dbg->status, 8);
        EXPECT_EQ(dbg->data.data_len, 0u);
        EXPECT_EQ(debug(rvt_read_debug_2, 3, Le16({0, 0, 4}))->status, 8);
        EXPECT_EQ(console(), "");
        stopRelay(relays.back());
    }
}

} // namespace
