// racklink against the rack: every procedure through a client built from
// racklink.x, compared with rackreq's answer to the same request; the
// requests as rackmgr receives them; results built only from what a reply
// carries; the refusals and the RPC errors of oversized data.
#include "rpclink/racklink/racklink.h"
#include "tests/rpclink/relay_fixture.h"
#include "tests/support/loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <regex>
#include <rpc/pmap_clnt.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace
{

// Adds one field per byte, each of value 0 to 255, so that raw data can be compared in the same
// list as status and slot.
void append(Fields &f, const std::vector<uint8_t> &bytes)
{
    f.insert(f.end(), bytes.begin(), bytes.end());
}

// A little-endian field of rackreq's data (0 beyond it).
long le(const std::vector<uint8_t> &d, size_t at, int width)
{
    // Goes from the highest byte down, so the first byte ends up lowest: {0x10, 0x27} at width 2
    // gives 0x27, then 0x27 << 8 | 0x10 = 10000. A reply that is too short thus reads as zeros
    // instead of running past the vector.
    long v = 0;
    for (int i = width - 1; i >= 0; i--)
        v = v << 8 | (at + i < d.size() ? d[at + i] : 0);
    return v;
}

// Up to count bytes of d from position at, cut to what is there: 10 bytes, at 8 and count 100 give
// 2 bytes. Counts read out of a reply can therefore be passed in unchecked.
std::vector<uint8_t> from(const std::vector<uint8_t> &d, size_t at, size_t count)
{
    // Must come before the subtraction below: d.size() - at is unsigned and would wrap to a huge
    // count if at lay beyond the end.
    if (at >= d.size())
        return {};
    return std::vector<uint8_t>(d.begin() + at, d.begin() + at + std::min(count, d.size() - at));
}

// Fixture with one helper per kind of call. Each helper fills the argument struct with status 0
// and goes through Invoke, so a result holds two outcomes: r.status() is the RPC status, r->status
// the field that the relay filled in. The relay and tcp must be up before a helper is used.
class Racklink : public RelayTest
{
  protected:
    // The client the helpers use by default; null until a relay is started. Tests that start a
    // relay several times set it anew for each one.
    CLIENT *tcp = nullptr;

    // Returns void because ASSERT_NE can only be used in such a function. The relay is started
    // first, since the client is made for a running server.
    void startRacklink(const std::vector<std::string> &args = {})
    {
        startRelay("racklink", args);
        tcp = client(RACKLINK_PROG, RACKLINK_VERS, "tcp");
        ASSERT_NE(tcp, nullptr);
    }

    // size counts 16-bit words, not bytes: 4096 words are 8192 bytes of data.
    StubResult<DpramData> readDpram(short slot, short addr, short size, CLIENT *c = nullptr)
    {
        DpramHeader arg = {0, slot, addr, size};
        return Invoke(c ? c : tcp, rack_read_dpram_1, &arg, xdr_DpramData);
    }
    // size in words and the bytes themselves are given separately, so that a test can make them
    // disagree, such as 3 words with 5 bytes.
    StubResult<DpramHeader> writeDpram(short slot, short addr, short size,
                                       std::vector<uint8_t> bytes)
    {
        // arg only points into bytes. The parameter is a copy owned by this function, so it stays
        // valid until Invoke has returned.
        DpramData arg = {
            0,
            slot,
            addr,
            size,
            {static_cast<u_int>(bytes.size()), reinterpret_cast<char *>(bytes.data())}};
        return Invoke(tcp, rack_write_dpram_1, &arg, xdr_DpramHeader);
    }
    // The block carries its own head of two 32-bit fields, the second being the number of bytes
    // that follow. It is sent as given, so a test can put a wrong size there.
    StubResult<StatusRes> debugOutput(short slot, std::vector<uint8_t> block)
    {
        RackData arg = {0,
                        slot,
                        {static_cast<u_int>(block.size()),
                         block.empty() ? nullptr : reinterpret_cast<char *>(block.data())}};
        return Invoke(tcp, rack_set_debug_output_1, &arg, xdr_StatusRes);
    }
    StubResult<WekmonData> wekmon(short slot, std::vector<uint8_t> bytes)
    {
        WekmonData arg = {0,
                          slot,
                          {static_cast<u_int>(bytes.size()),
                           bytes.empty() ? nullptr : reinterpret_cast<char *>(bytes.data())}};
        return Invoke(tcp, rack_wekmon_request_1, &arg, xdr_WekmonData);
    }
    // Serves the procedures that take no argument and return RackData; the generated stub itself
    // is the parameter. Pass c to make the call over another transport than tcp.
    StubResult<RackData> rackData(RackData *(*stub)(void *, CLIENT *), CLIENT *c = nullptr)
    {
        return Invoke(c ? c : tcp, stub, static_cast<void *>(nullptr), xdr_RackData);
    }

    // The relay's and rackreq's answers, field by field; cards may change
    // their values between the two, so a few rounds are allowed.
    void expectSame(const char *name, const std::function<Fields()> &relay,
                    const std::function<Fields()> &direct)
    {
        // Both sides are asked again in each round and the first equal pair passes. A call given
        // here may thus run up to five times, so it must be harmless to repeat. After five unequal
        // rounds the last pair is shown.
        Fields a, b;
        for (int round = 0; round < 5; round++) {
            a = relay();
            b = direct();
            if (a == b)
                return;
        }
        // Not fatal, so one differing procedure does not hide the comparisons after it.
        ADD_FAILURE() << name << "\n relay:   " << Show(a) << "\n rackreq: " << Show(b);
    }
};

Fields rackDataFields(const StubResult<RackData> &r)
{
    // A failed RPC becomes a single field, for example -1012 for RPC_SYSTEMERROR (12). The direct
    // side has at least status and slot, so a failed call cannot pass as equal.
    if (!r)
        return {-1000 - r.status()};
    Fields f{r->status, r->slot};
    append(f, Bytes(r->data.data_val, r->data.data_len));
    return f;
}

TEST_F(Racklink, EveryProcedureAnswersAsRackreq)
{
    root.writeFile("/kruv/version.txt", "SW_VER : 3 . 12 ; 7\nKRU-V : PN-0042\n");
    // The content does not matter here: the file's modification time, set below, is what the test
    // expects back as releaseTime.
    root.writeFile("/kruv/release.txt", "");
    struct timeval released[2] = {{1500000000, 0}, {1500000000, 0}};
    ASSERT_EQ(utimes(root.file("/kruv/release.txt").c_str(), released), 0);
    startRack("insert 3 RVT\ninsert 5 LDK\ninsert 6 WEK\n");
    // Waits until the rack output has its full 1,632 bytes. Before that the cards are still coming
    // up and the two sides could differ for that reason alone.
    ASSERT_TRUE(askUntil(0xF31, 5000, [&] { return reply->h.length == 120 + 468 + 1044; }));
    startRacklink();
    // What the rack serves: the comparisons below are of real answers.
    auto version =
        Invoke(tcp, rack_get_version_info_1, static_cast<void *>(nullptr), xdr_VersionRecordRes);
    EXPECT_EQ((Fields{version->status, version->major, version->minor, version->build,
                      version->releaseTime}),
              (Fields{0, 3, 12, 7, 1500000000}));
    // partNumber is 16 characters that need not end in NUL. The std::string adds one, and the
    // comparison then stops at the first NUL.
    EXPECT_STREQ(std::string(version->partNumber, 16).c_str(), "PN-0042");
    auto ids = Invoke(tcp, rack_get_dau_ids_1, static_cast<void *>(nullptr), xdr_DauIdsRes);
    // The ids are indexed by slot number, so the entries 3, 5 and 6 belong to the three cards
    // inserted above.
    EXPECT_EQ((Fields{ids->dauId[3], ids->dauId[5], ids->dauId[6]}), (Fields{510, 550, 505}));

    expectSame(
        "RACK_GET_VERSION_INFO",
        [&] {
            auto r = Invoke(tcp, rack_get_version_info_1, static_cast<void *>(nullptr),
                            xdr_VersionRecordRes);
            Fields f{r->status, r->reserved,  r->major,      r->minor,
                     r->build,  r->reserved2, r->releaseTime};
            f.insert(f.end(), r->partNumber, r->partNumber + 16);
            return f;
        },
        [&] {
            auto a = rackreq(0xF11, 0);
            // Layout of the reply: major, minor and build in bytes 0 to 2, the release time in
            // bytes 4 to 7, the part number from byte 8. Byte 3 is not compared; the relay's two
            // reserved fields must be 0. The cast turns the unsigned value from le into a signed
            // 32-bit one.
            Fields f{a.status,
                     0,
                     le(a.data, 0, 1),
                     le(a.data, 1, 1),
                     le(a.data, 2, 1),
                     0,
                     static_cast<int>(le(a.data, 4, 4))};
            // Once a NUL is met the rest counts as 0, because the relay's part number ends there
            // whatever bytes follow in the reply: 'P', 'N', 0, 'x' is expected as 'P', 'N', 0, 0.
            bool end = false;
            for (size_t i = 0; i < 16; i++) {
                long c = end ? 0 : le(a.data, 8 + i, 1);
                end = end || c == 0;
                // Cast to char because the relay's side is a char array: where char is signed, a
                // byte of 0x80 or more is negative there and has to be so here too.
                f.push_back(static_cast<char>(c));
            }
            return f;
        });
    expectSame(
        "RACK_GET_DAU_IDS",
        [&] {
            auto r = Invoke(tcp, rack_get_dau_ids_1, static_cast<void *>(nullptr), xdr_DauIdsRes);
            Fields f{r->status, r->reserved};
            f.insert(f.end(), r->dauId, r->dauId + 15);
            return f;
        },
        [&] {
            auto a = rackreq(0xF01, 0);
            Fields f{a.status, 0};
            for (size_t i = 0; i < 15; i++)
                f.push_back(WordAt(a.data, i));
            return f;
        });
    // Slot 3 holds a card and slot 0 is empty, so the relay is compared on both kinds of answer.
    for (short slot : {3, 0}) {
        expectSame(
            "RACK_READ_DPRAM",
            [&] {
                auto r = readDpram(slot, 0, 16);
                Fields f{r->status, r->slot, r->addr, r->size};
                append(f, Bytes(r->data.data_val, r->data.data_len));
                return f;
            },
            [&] {
                // The request is address and word count in 16 bits each, then a 32-bit byte count,
                // which is 0 because a read sends no data.
                auto a = rackreq(0xF03, slot, Cat({Le16({0, 16}), Le32(0)}));
                Fields f{a.status, a.slot, le(a.data, 0, 2), le(a.data, 2, 2)};
                // The reply repeats address and word count, gives the byte count at 4 and the data
                // from 8. from cuts that count to the bytes present.
                append(f, from(a.data, 8, le(a.data, 4, 4)));
                return f;
            });
    }
    // Writes and fills go to the empty slot 0.
    expectSame(
        "RACK_WRITE_DPRAM",
        [&] {
            // 2 words are the 4 bytes given. Every round writes the same values, so repeating the
            // call changes nothing further.
            auto r = writeDpram(0, 0x40, 2, {1, 2, 3, 4});
            return Fields{r->status, r->slot, r->addr, r->size};
        },
        [&] {
            auto a = rackreq(0xF04, 0, Cat({Le16({0x40, 2}), Le32(4), {1, 2, 3, 4}}));
            return Fields{a.status, a.slot, le(a.data, 0, 2), le(a.data, 2, 2)};
        });
    expectSame(
        "RACK_FILL_DPRAM",
        [&] {
            DpramFillArg arg = {0, 0, 0x40, 4, 0xA5A5};
            auto r = Invoke(tcp, rack_fill_dpram_1, &arg, xdr_DpramHeader);
            return Fields{r->status, r->slot, r->addr, r->size};
        },
        [&] {
            // A fill has no byte count: just address, number of words and the value, in 16 bits
            // each.
            auto a = rackreq(0xF05, 0, Le16({0x40, 4, 0xA5A5}));
            return Fields{a.status, a.slot, le(a.data, 0, 2), le(a.data, 2, 2)};
        });
    expectSame(
        "RACK_GET_VERSION_FILE", [&] { return rackDataFields(rackData(rack_get_version_file_1)); },
        [&] {
            // The version file is the reply's whole data. There is no leading count to skip,
            // unlike the WEKMON and DAU rack output replies below.
            auto a = rackreq(0xF12, 0);
            Fields f{a.status, a.slot};
            append(f, a.data);
            return f;
        });
    // Slot 6 holds the WEK card and slot 3 another type, so both the card's answer and the answer
    // for a wrong card are compared.
    for (short slot : {6, 3}) {
        expectSame(
            "RACK_WEKMON_REQUEST",
            [&] {
                auto r = wekmon(slot, {1, 2, 3});
                Fields f{r->status, r->slot};
                append(f, Bytes(r->data.data_val, r->data.data_len));
                return f;
            },
            [&] {
                auto a = rackreq(0xD01, slot, Cat({Le32(3), {1, 2, 3}}));
                Fields f{a.status, a.slot};
                append(f, from(a.data, 4, le(a.data, 0, 4)));
                return f;
            });
    }
    // Equal answers could also be two equal refusals; this makes sure that the WEK card did accept
    // the data.
    EXPECT_EQ(wekmon(6, {1, 2, 3})->status, 0);
    expectSame(
        "RACK_GET_DAU_RACK_OUTPUT",
        [&] { return rackDataFields(rackData(rack_get_dau_rack_output_1)); },
        [&] {
            auto a = rackreq(0xF21, 0);
            Fields f{a.status, a.slot};
            append(f, from(a.data, 4, le(a.data, 0, 4)));
            return f;
        });
    expectSame(
        "RACK_GET_RACK_OUTPUT", [&] { return rackDataFields(rackData(rack_get_rack_output_1)); },
        [&] {
            // Here the data are taken whole again, while 0xF21 above puts a 32-bit count in front
            // of them.
            auto a = rackreq(0xF31, 0);
            Fields f{a.status, a.slot};
            append(f, a.data);
            return f;
        });
    // A block with size 0 takes the slot out of debug mode again.
    expectSame(
        "RACK_SET_DEBUG_OUTPUT",
        [&] {
            auto r = debugOutput(3, Cat({Le32(0), Le32(0)}));
            return Fields{r->status, r->slot};
        },
        [&] {
            auto a = rackreq(0xF06, 3, Cat({Le32(0), Le32(0)}));
            return Fields{a.status, a.slot};
        });
}

// What each procedure sends: code, slot and data exactly; the rack-wide
// queries send 28 bytes without data whatever came before them.
TEST_F(Racklink, RequestsReachRackmgrAsTheProtocolSays)
{
    RecordingRackmgr rackmgr;
    ASSERT_TRUE(rackmgr.start());
    startRacklink();
    // One call through the relay and the single request it must cause. data is what follows the
    // 28-byte header.
    struct Case {
        const char *name;
        std::function<void()> call;
        uint32_t code;
        uint16_t slot;
        std::vector<uint8_t> data;
    };
    // The size field says 4 but six bytes follow. The two 0xEE must not reach rackmgr, so a relay
    // that sent the block by its full length would be caught.
    std::vector<uint8_t> block = Cat({Le32(510), Le32(4), {9, 8, 7, 6}, {0xEE, 0xEE}});
    // The order matters: the DAU ids query comes right after a DPRAM write with 12 data bytes, so
    // anything left over from that write would show up as data in a query that must have none.
    const Case cases[] = {
        {"version info",
         [&] {
             Invoke(tcp, rack_get_version_info_1, static_cast<void *>(nullptr),
                    xdr_VersionRecordRes);
         },
         0xF11,
         0,
         {}},
        {"DPRAM read", [&] { readDpram(4, 0x20, 16); }, 0xF03, 4, Cat({Le16({0x20, 16}), Le32(0)})},
        {"DPRAM write",
         [&] {
             writeDpram(4, 0x20, 2, {1, 2, 3, 4});
         },
         0xF04, 4, Cat({Le16({0x20, 2}), Le32(4), {1, 2, 3, 4}})},
        {"DAU ids after a write",
         [&] { Invoke(tcp, rack_get_dau_ids_1, static_cast<void *>(nullptr), xdr_DauIdsRes); },
         0xF01,
         0,
         {}},
        {"DPRAM fill",
         [&] {
             DpramFillArg arg = {0, 4, 0x20, 3, 0xBEEF};
             Invoke(tcp, rack_fill_dpram_1, &arg, xdr_DpramHeader);
         },
         0xF05, 4, Le16({0x20, 3, 0xBEEF})},
        {"debug output, leave",
         [&] {
             debugOutput(2, Cat({Le32(510), Le32(0)}));
         },
         0xF06, 2, Cat({Le32(510), Le32(0)})},
        {"debug output, bytes past its size stay behind", [&] { debugOutput(2, block); }, 0xF06, 2,
         Cat({Le32(510), Le32(4), {9, 8, 7, 6}})},
        {"version file", [&] { rackData(rack_get_version_file_1); }, 0xF12, 0, {}},
        {"WEKMON",
         [&] {
             wekmon(6, {0xAA, 0xBB});
         },
         0xD01, 6, Cat({Le32(2), {0xAA, 0xBB}})},
        {"WEKMON, no data", [&] { wekmon(6, {}); }, 0xD01, 6, Le32(0)},
        {"DAU rack output", [&] { rackData(rack_get_dau_rack_output_1); }, 0xF21, 0, {}},
        {"rack output", [&] { rackData(rack_get_rack_output_1); }, 0xF31, 0, {}},
    };
    for (const Case &c : cases) {
        // Forgets the request of the previous case, so that exactly one may be there after the
        // call.
        rackmgr.clear();
        c.call();
        auto sent = rackmgr.requests();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].h.code, c.code) << c.name;
        EXPECT_EQ(sent[0].h.slot, c.slot) << c.name;
        EXPECT_EQ(sent[0].h.length, c.data.size()) << c.name;
        EXPECT_EQ(sent[0].data, c.data) << c.name;
        // h.length counts the data alone, size() the whole message: a DPRAM write of 4 bytes has
        // 12 data bytes and 40 in all.
        EXPECT_EQ(sent[0].size(), 28 + c.data.size()) << c.name;
    }

    // The largest WEKMON data, told without a request and without rackmgr.
    rackmgr.clear();
    // Status 5 and slot 7 are arbitrary but different values; the relay hands both back unchanged,
    // which the next checks confirm.
    SlotArg arg = {5, 7};
    auto size = Invoke(tcp, rack_wekmon_max_size_1, &arg, xdr_WekmonSizeRes);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->status, 5);
    EXPECT_EQ(size->slot, 7);
    EXPECT_EQ(size->maxSize, 8154);
    EXPECT_EQ(rackmgr.count(), 0u);
}

// Counts taken from a reply are cut to the bytes that the reply carries;
// bytes a reply does not carry are 0; a call that fails returns nothing
// of the call before it.
TEST_F(Racklink, ResultsCarryOnlyWhatTheReplyCarries)
{
    // Exactly 16 characters, so the part number fills its field and leaves no room for a NUL.
    std::vector<uint8_t> part = {'K', 'R', 'U', 'V', '-', '0', '1', '2',
                                 '3', '4', '5', '6', '7', '8', '9', 'X'};
    // Held by pointer so that it can be destroyed in the middle of the test, while the relay keeps
    // running.
    auto rackmgr = std::make_unique<RecordingRackmgr>();
    ASSERT_TRUE(rackmgr->start([&](const RecordedRequest &r) -> StandInAnswer {
        switch (r.h.code) {
        case 0xF03: // byte count 100, 10 bytes carried
            return {0, Cat({Le16({0x20, 50}), Le32(100), std::vector<uint8_t>(10, 0x11)})};
        case 0xD01:
            // The count claims far more than the 3 bytes that come, and the status is a refusal:
            // the relay must still pass on the status and those 3 bytes.
            return {-1, Cat({Le32(0x7FFFFFFF), {1, 2, 3}})};
        case 0xF21:
            return {0, Cat({Le32(1000), std::vector<uint8_t>(8, 0x22)})};
        case 0xF11: // a part number of 16 characters without NUL
            // Byte 3 is 0xFF on purpose. It has no place in the result, and reserved2 must still
            // come back as 0.
            return {0, Cat({{1, 2, 3, 0xFF}, Le32(1234567), part})};
        case 0xF01: // two slots only
            return {0, Le16({510, 550})};
        default:
            return {0, std::vector<uint8_t>(500, 0x77)};
        }
    }));
    startRacklink();

    auto read = readDpram(4, 0x20, 50);
    EXPECT_EQ(read->status, 0);
    EXPECT_EQ(read->addr, 0x20);
    EXPECT_EQ(read->size, 50);
    EXPECT_EQ(Bytes(read->data.data_val, read->data.data_len), std::vector<uint8_t>(10, 0x11));
    auto w = wekmon(4, {9});
    EXPECT_EQ(w->status, -1);
    EXPECT_EQ(Bytes(w->data.data_val, w->data.data_len), (std::vector<uint8_t>{1, 2, 3}));
    auto dau = rackData(rack_get_dau_rack_output_1);
    EXPECT_EQ(dau->data.data_len, 8u);
    auto version =
        Invoke(tcp, rack_get_version_info_1, static_cast<void *>(nullptr), xdr_VersionRecordRes);
    EXPECT_EQ(Fields(version->partNumber, version->partNumber + 16),
              Fields(part.begin(), part.end()));
    EXPECT_EQ((Fields{version->major, version->minor, version->build, version->reserved2,
                      version->releaseTime}),
              (Fields{1, 2, 3, 0, 1234567}));
    auto ids = Invoke(tcp, rack_get_dau_ids_1, static_cast<void *>(nullptr), xdr_DauIdsRes);
    // The reply has 4 bytes, so slots 0 and 1 are filled and the other 13 must be 0.
    EXPECT_EQ(Fields(ids->dauId, ids->dauId + 15),
              (Fields{510, 550, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // Fills the relay's result with 500 bytes first. Without this, data left over from an earlier
    // call could not be noticed after rackmgr is gone.
    auto before = rackData(rack_get_rack_output_1);
    EXPECT_EQ(before->data.data_len, 500u);
    rackmgr.reset(); // rackmgr goes away
    auto after = rackData(rack_get_rack_output_1);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, E_RELAY_NO_RACKMGR);
    EXPECT_EQ(after->data.data_len, 0u);
    auto afterRead = readDpram(4, 0x20, 50);
    EXPECT_EQ(afterRead->status, E_RELAY_NO_RACKMGR);
    EXPECT_EQ(afterRead->data.data_len, 0u);
    // 0, not the 0x20 that was asked for: the address in the result comes from a reply, and there
    // was none.
    EXPECT_EQ(afterRead->addr, 0);
}

// Blocks whose own size fields ask for more than the call carries, or for
// more than a request holds, are refused without a request.
TEST_F(Racklink, MalformedSizeFieldsAreRefusedWithoutARequest)
{
    RecordingRackmgr rackmgr;
    ASSERT_TRUE(rackmgr.start());
    startRacklink();
    struct Case {
        const char *name;
        // Returns the status field of the relay's result, not the RPC status; these calls all
        // succeed as RPCs.
        std::function<short()> call;
        bool sent;
    };
    const Case cases[] = {
        {"debug block empty", [&] { return debugOutput(1, {})->status; }, false},
        {"debug block shorter than its head",
         [&] {
             // 7 bytes are one short of the two 32-bit fields of the head, so the size field
             // cannot even be read whole.
             return debugOutput(1, {1, 2, 3, 4, 5, 6, 7})->status;
         },
         false},
        {"debug size beyond the block",
         [&] {
             return debugOutput(1, Cat({Le32(510), Le32(5), {1, 2, 3, 4}}))->status;
         },
         false},
        {"debug size 0xFFFFFFFF",
         [&] {
             // Adding the 8 bytes of the head to this size in 32 bits wraps round to 7, which
             // would seem to fit into the 9 bytes of the block. The refusal has to hold in spite
             // of that.
             return debugOutput(1, Cat({Le32(510), Le32(0xFFFFFFFF), {1}}))->status;
         },
         false},
        {"debug block above a request",
         [&] {
             // The size field is 0 and thus fits, so it is the length of the block alone, 8 +
             // 12545 bytes, that gets it refused.
             return debugOutput(1, Cat({Le32(510), Le32(0), std::vector<uint8_t>(12545)}))->status;
         },
         false},
        {"debug block of a whole request",
         [&] {
             // One data byte less than in the case before, with a matching size field: the largest
             // block that is still sent.
             return debugOutput(1, Cat({Le32(510), Le32(12544), std::vector<uint8_t>(12544)}))
                 ->status;
         },
         true},
        {"DPRAM write of more words than bytes",
         [&] {
             // 3 words need 6 bytes and only 5 are there.
             return writeDpram(1, 0, 3, {1, 2, 3, 4, 5})->status;
         },
         false},
        {"DPRAM write of -1 words",
         [&] {
             return writeDpram(1, 0, -1, {1, 2})->status;
         },
         false},
        {"DPRAM write of no words", [&] { return writeDpram(1, 0, 0, {})->status; }, true},
    };
    for (const Case &c : cases) {
        rackmgr.clear();
        short status = c.call();
        EXPECT_EQ(rackmgr.count(), c.sent ? 1u : 0u) << c.name;
        EXPECT_EQ(status, c.sent ? 0 : E_RELAY_BAD_LENGTH) << c.name;
    }
    // A read of more words than its result holds cannot be answered.
    rackmgr.clear();
    // 4097 words would be 8194 bytes, over the 8192 that DpramData holds. This shows as an RPC
    // error, hence .status() and not ->status; 4096 words, exactly full, go through.
    EXPECT_EQ(readDpram(1, 0, 4097).status(), RPC_SYSTEMERROR);
    EXPECT_EQ(rackmgr.count(), 0u);
    EXPECT_TRUE(readDpram(1, 0, 4096));
    EXPECT_EQ(rackmgr.count(), 1u);
}

// DpramData and WekmonData without their maxima, to send what a client
// built from racklink.x cannot.
bool_t xdrUnboundedDpram(XDR *x, DpramData *d)
{
    // The fields must be coded in the order of the generated routine, or the server would read
    // them wrongly. Only the limit of the byte array differs: ~0u lets any length through on the
    // sending side.
    return xdr_short(x, &d->status) && xdr_short(x, &d->slot) && xdr_short(x, &d->addr) &&
           xdr_short(x, &d->size) && xdr_bytes(x, &d->data.data_val, &d->data.data_len, ~0u);
}
bool_t xdrUnboundedWekmon(XDR *x, WekmonData *d)
{
    return xdr_short(x, &d->status) && xdr_short(x, &d->slot) &&
           xdr_bytes(x, &d->data.data_val, &d->data.data_len, ~0u);
}

// Arguments above their maxima never decode; results above theirs are a
// system error, and the TCP connection goes on serving (no cut record).
TEST_F(Racklink, OversizedDataAreRpcErrors)
{
    // Declared before rackmgr, so it is destroyed after it: the handler reads it by reference for
    // every reply.
    std::atomic<size_t> answer{0}; // set here, read by the stand-in's thread
    RecordingRackmgr rackmgr;
    ASSERT_TRUE(rackmgr.start([&](const RecordedRequest &r) -> StandInAnswer {
        switch (r.h.code) {
        case 0xF03:
            return {0, Cat({Le16({0, 4096}), Le32(answer), std::vector<uint8_t>(answer, 1)})};
        case 0xD01:
            return {0, Cat({Le32(answer), std::vector<uint8_t>(answer, 2)})};
        default:
            return {0, std::vector<uint8_t>(answer, 3)};
        }
    }));
    startRacklink();
    CLIENT *udp = client(RACKLINK_PROG, RACKLINK_VERS, "udp");
    ASSERT_NE(udp, nullptr);

    // One byte over the DPRAM maximum of 8192. The WEKMON call below uses the first 8155 bytes of
    // the same buffer, one over its own maximum of 8154.
    std::vector<char> big(8193, 'x');
    DpramData write = {0, 1, 0, 2, {8193, big.data()}};
    DpramHeader header = {};
    EXPECT_EQ(RpcCall(tcp, RACK_WRITE_DPRAM, xdrUnboundedDpram, &write, xdr_DpramHeader, &header),
              RPC_CANTDECODEARGS);
    WekmonData wek = {0, 1, {8155, big.data()}};
    WekmonData wekResult = {};
    EXPECT_EQ(
        RpcCall(tcp, RACK_WEKMON_REQUEST, xdrUnboundedWekmon, &wek, xdr_WekmonData, &wekResult),
        RPC_CANTDECODEARGS);
    // Decoding fails before the procedure is run, so rackmgr must not have heard of either call.
    EXPECT_EQ(rackmgr.count(), 0u);

    answer = 8193; // one byte over DpramData's maximum
    EXPECT_EQ(readDpram(1, 0, 4096).status(), RPC_SYSTEMERROR);
    answer = 8155;
    EXPECT_EQ(wekmon(1, {1}).status(), RPC_SYSTEMERROR);
    // The largest sizes allowed, sent over the connection that has just seen two errors. They show
    // both the exact limits and that the connection still works.
    answer = 8154;
    EXPECT_EQ(wekmon(1, {1})->data.data_len, 8154u);
    answer = 8192;
    EXPECT_EQ(readDpram(1, 0, 4096)->data.data_len, 8192u);

    // UDP carries about 8,760 bytes: a 10,000-byte version file and a full
    // rack output go over TCP only.
    for (size_t size : {10000, 89400}) {
        answer = size;
        EXPECT_EQ(rackData(rack_get_version_file_1, udp).status(), RPC_SYSTEMERROR) << size;
        EXPECT_EQ(rackData(rack_get_rack_output_1, udp).status(), RPC_SYSTEMERROR) << size;
        // The same size that fails over UDP must arrive whole over TCP, right after the failures.
        EXPECT_EQ(rackData(rack_get_rack_output_1)->data.data_len, size);
    }
    answer = 8000;
    EXPECT_EQ(rackData(rack_get_rack_output_1, udp)->data.data_len, 8000u);
}

// Without rackmgr every procedure returns -17 at once; procedures 1, 2 and
// 7 say so on standard error whatever the options, the others through the
// trace, so only with -v.
TEST_F(Racklink, WithoutRackmgr)
{
    for (const std::vector<std::string> &options : {std::vector<std::string>{}, {"-v"}}) {
        bool verbose = !options.empty();
        SCOPED_TRACE(verbose ? "-v" : "no options");
        // Empties the console file, so that the counts at the end are those of this round's relay
        // only.
        root.writeFile("/dev/console", "");
        pid_t pid = startRelay("racklink", options);
        tcp = client(RACKLINK_PROG, RACKLINK_VERS, "tcp");
        ASSERT_NE(tcp, nullptr);
        auto version = Invoke(tcp, rack_get_version_info_1, static_cast<void *>(nullptr),
                              xdr_VersionRecordRes);
        EXPECT_EQ(version->status, E_RELAY_NO_RACKMGR);
        EXPECT_EQ(
            Invoke(tcp, rack_get_dau_ids_1, static_cast<void *>(nullptr), xdr_DauIdsRes)->status,
            E_RELAY_NO_RACKMGR);
        auto file = rackData(rack_get_version_file_1);
        EXPECT_EQ(file->status, E_RELAY_NO_RACKMGR);
        EXPECT_EQ(file->data.data_len, 0u);
        EXPECT_EQ(readDpram(3, 0, 16)->status, E_RELAY_NO_RACKMGR);
        EXPECT_EQ(writeDpram(3, 0, 1, {1, 2})->status, E_RELAY_NO_RACKMGR);
        EXPECT_EQ(wekmon(3, {1})->status, E_RELAY_NO_RACKMGR);
        EXPECT_EQ(rackData(rack_get_rack_output_1)->status, E_RELAY_NO_RACKMGR);
        EXPECT_EQ(rackData(rack_get_dau_rack_output_1)->status, E_RELAY_NO_RACKMGR);
        EXPECT_EQ(debugOutput(3, Cat({Le32(0), Le32(0)}))->status, E_RELAY_NO_RACKMGR);
        SlotArg arg = {5, 7};
        // Answered without asking rackmgr, so it gives its usual value and must add no line to the
        // counts below.
        EXPECT_EQ(Invoke(tcp, rack_wekmon_max_size_1, &arg, xdr_WekmonSizeRes)->maxSize, 8154);

        std::string out = console();
        // Only the not-found line, with the trace's line header: no trace of
        // a request that was never sent.
        const std::regex traceLine("[^|]*\\| ERROR +\\| [^|]*\\| RACKLINKSRV: RACKMGR not found ");
        size_t plain = 0, traced = 0, other = 0;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            // std::getline drops the newline but not the blank at the end, which belongs to the
            // line and has to match.
            if (line == "RACKLINKSRV: RACKMGR not found ")
                plain++;
            else if (std::regex_match(line, traceLine))
                traced++;
            else
                other++;
        }
        // Three calls print the plain line: version info, DAU ids and version file. The other six
        // that need rackmgr go through the trace, so they give 6 lines with -v and none without.
        EXPECT_EQ(plain, 3u) << out;
        EXPECT_EQ(traced, verbose ? 6u : 0u) << out;
        EXPECT_EQ(other, 0u) << out;
        stopRelay(pid);
    }
}

// The version file's size line is printed on every call that got a reply,
// whatever the trace options, and nothing else is.
TEST_F(Racklink, VersionFileSizeLineWhateverTheOptions)
{
    RecordingRackmgr rackmgr;
    ASSERT_TRUE(rackmgr.start([](const RecordedRequest &) {
        return StandInAnswer{0, std::vector<uint8_t>(37, 'v')};
    }));
    for (const std::vector<std::string> &options : {std::vector<std::string>{}, {"-v"}}) {
        SCOPED_TRACE(options.empty() ? "no options" : "-v");
        root.writeFile("/dev/console", "");
        pid_t pid = startRelay("racklink", options);
        tcp = client(RACKLINK_PROG, RACKLINK_VERS, "tcp");
        ASSERT_NE(tcp, nullptr);
        rackData(rack_get_version_file_1);
        rackData(rack_get_version_file_1);
        std::string out = console();
        // Compares the whole console, so with -v a single trace line would fail the test too. Two
        // calls give two lines.
        EXPECT_EQ(out, "file data_size 37\nfile data_size 37\n");
        stopRelay(pid);
    }
}

// A client that drops its connection before its reply is written leaves
// the relay serving (SIGPIPE is ignored).
TEST_F(Racklink, ClientGoneBeforeItsReplyDoesNotEndTheRelay)
{
    RecordingRackmgr rackmgr;
    ASSERT_TRUE(rackmgr.start([](const RecordedRequest &) {
        // The delay lets the client reset its connection while the relay is still waiting for
        // rackmgr, so that the reply is written to a connection already gone.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return StandInAnswer{0, std::vector<uint8_t>(89400, 1)};
    }));
    pid_t relay = startRelay("racklink");
    sockaddr_in a = LoopbackAddress();
    // pmap_getport gives the port in host byte order, or 0 if the program is not registered; hence
    // the check and the htons.
    u_short port = pmap_getport(&a, RACKLINK_PROG, RACKLINK_VERS, IPPROTO_TCP);
    ASSERT_NE(port, 0);
    a.sin_port = htons(port);
    // One call of RACK_GET_RACK_OUTPUT as a record: xid, CALL, RPC version
    // 2, program, version, procedure, two empty AUTH_NONE.
    uint32_t words[] = {
        0x80000000u | 40, 7, 0, 2, RACKLINK_PROG, RACKLINK_VERS, RACK_GET_RACK_OUTPUT, 0, 0, 0, 0};
    for (uint32_t &w : words)
        w = htonl(w);
    for (int i = 0; i < 3; i++) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        ASSERT_EQ(write(s, words, sizeof words), static_cast<ssize_t>(sizeof words));
        // Linger on with a time of 0 makes close reset the connection at once instead of ending it
        // in order. It has to be set before close.
        struct linger reset = {1, 0};
        setsockopt(s, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(s);
    }
    // All three requests have reached rackmgr, so the relay did take up the calls of the clients
    // that left; otherwise the test would prove nothing.
    ASSERT_TRUE(until(10000, [&] { return rackmgr.count() == 3; }));
    tcp = client(RACKLINK_PROG, RACKLINK_VERS, "tcp");
    ASSERT_NE(tcp, nullptr);
    // A new client gets the full answer, so the relay still serves after the dropped connections.
    EXPECT_EQ(rackData(rack_get_rack_output_1)->data.data_len, 89400u);
    // Signal 0 is not delivered; kill only checks that the process exists. It is the same relay as
    // at the start, not a new one.
    EXPECT_EQ(kill(relay, 0), 0);
}

} // namespace
