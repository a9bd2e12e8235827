// The card, DPRAM, version and debug requests end to end: racksim holds
// the rack, rackmgr serves it, and the test asks as racklink and rvtlink do.
#include "common/rack_client.h"
#include "platform/msg.h"
#include "tests/support/rack_system.h"
#include "tests/support/sim_info.h"
#include "tests/support/slot_files.h"

#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

Bytes Le16(uint16_t v)
{
    return {(uint8_t)v, (uint8_t)(v >> 8)};
}
Bytes Le32(uint32_t v)
{
    return {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
}
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes Text(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

class CardRequestsE2E : public RackSystemTest
{
  protected:
    // One request with data; the reply's status, and its data in `data`.
    int32_t send(uint32_t code, uint16_t slot, const Bytes &request = {})
    {
        EXPECT_EQ(RackTransact("rackmgr", code, slot, request.data(), (uint32_t)request.size(),
                               reply.get(), RACK_MAX_REPLY),
                  0);
        EXPECT_EQ(reply->h.slot, slot);
        data.assign(reply->data, reply->data + reply->h.length);
        return reply->h.status;
    }
    long info(const std::string &family, int slot, const std::string &name)
    {
        return SimInfoValue(ctl({family + "-info", std::to_string(slot)}), name);
    }
    // The slot's rack output record: type and data.
    uint32_t outputRecord(int slot, Bytes *cardData = nullptr)
    {
        send(0xF31, 0);
        uint32_t at = 0;
        for (int s = 0;; s++) {
            RackOutputRecord head;
            memcpy(&head, data.data() + at, sizeof head);
            if (s == slot) {
                if (cardData)
                    cardData->assign(data.begin() + at + 8, data.begin() + at + 8 + head.length);
                return head.cardType;
            }
            at += 8 + head.length;
        }
    }

    Bytes data;
};

// The version record and the version file's text, read anew at every
// request: a good file, no files, a file without the two lines.
TEST_F(CardRequestsE2E, VersionRequests)
{
    startRackmgr({});
    const std::string good = "Release notes\nSW_VER : 3 . 12 ; 7\nKRU-V : PN-0042\n";
    root.writeFile("/kruv/version.txt", good);
    root.writeFile("/kruv/release.txt", "");
    struct timeval times[2] = {{1500000000, 0}, {1500000000, 0}};
    ASSERT_EQ(utimes(root.file("/kruv/release.txt").c_str(), times), 0);
    EXPECT_EQ(send(0xF11, 2), 0);
    EXPECT_EQ(data, Cat({{3, 12, 7, 0}, Le32(1500000000), Text("PN-0042"), Bytes(9, 0)}));
    EXPECT_EQ(send(0xF12, 2), 0);
    EXPECT_EQ(data, Cat({Text(good), {0}}));

    unlink(root.file("/kruv/version.txt").c_str());
    unlink(root.file("/kruv/release.txt").c_str());
    EXPECT_EQ(send(0xF11, 0), 0);
    EXPECT_EQ(data, Bytes(24, 0));
    EXPECT_EQ(send(0xF12, 0), 0);
    EXPECT_EQ(data, Cat({Text("Cannot open version file /kruv/version.txt\n"), {0}}));
    EXPECT_TRUE(rackmgr->waitForOutput("Cannot open version file /kruv/version.txt\n"
                                       "No SW_VER found in file /kruv/version.txt \n",
                                       2000))
        << rackmgr->output();

    const std::string malformed = "SW_VER : 3 . 12\nKRU-V :\n";
    root.writeFile("/kruv/version.txt", malformed);
    EXPECT_EQ(send(0xF11, 0), 0);
    EXPECT_EQ(data, Bytes(24, 0));
    EXPECT_EQ(send(0xF12, 0), 0);
    EXPECT_EQ(data, Cat({Text(malformed), {0}}));
    EXPECT_TRUE(rackmgr->waitForOutput("No P/N found in file /kruv/version.txt \n", 2000));
}

// Words written with 0xF04 are the DPRAM's words, low byte first in the
// request, and come back alike with 0xF03; a card of no family stays plain
// RAM. Requests whose counts do not match their bytes write nothing.
TEST_F(CardRequestsE2E, DpramRoundTrip)
{
    start("insert 3 1234\n");
    Bytes words = {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A};
    EXPECT_EQ(send(0xF04, 3, Cat({Le16(0x100), Le16(3), Le32(6), words})), 0);
    EXPECT_EQ(data, Cat({Le16(0x100), Le16(3), Le32(0)}));
    EXPECT_EQ(ctl({"peek", "3", "0x100", "4"}), "1234 5678 9abc 0000\n");
    EXPECT_EQ(send(0xF03, 3, Cat({Le16(0x100), Le16(3), Le32(0)})), 0);
    EXPECT_EQ(data, Cat({Le16(0x100), Le16(3), Le32(6), words}));
    EXPECT_EQ(send(0xF05, 3, Cat({Le16(0x102), Le16(2), Le16(0xBEEF)})), 0);
    EXPECT_EQ(data, Cat({Le16(0x102), Le16(2), Le32(0)}));
    EXPECT_EQ(ctl({"peek", "3", "0x100", "4"}), "1234 beef beef 0000\n");

    // A request word in plain RAM is never answered.
    EXPECT_EQ(send(0xF04, 3, Cat({Le16(0x1FFE), Le16(1), Le32(2), Le16(1)})), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ctl({"peek", "3", "0x1ffc", "2"}), "0000 0001\n");

    struct Refused {
        const char *what;
        uint32_t code;
        uint16_t slot;
        Bytes request;
    } refused[] = {
        {"fewer bytes than words", 0xF04, 3, Cat({Le16(0x100), Le16(3), Le32(4), Bytes(4, 0xAA)})},
        {"short of its byte count", 0xF04, 3, Cat({Le16(0x100), Le16(2), Le32(6), Bytes(4, 0xAA)})},
        {"more than its byte count", 0xF04, 3,
         Cat({Le16(0x100), Le16(2), Le32(4), Bytes(6, 0xAA)})},
        {"no byte count", 0xF04, 3, Cat({Le16(0x100), Le16(0), {0, 0}})},
        {"byte count wrapping", 0xF04, 3,
         Cat({Le16(0x100), Le16(2), Le32(0xFFFFFFFC), Bytes(4, 0xAA)})},
        {"fill without value", 0xF05, 3, Cat({Le16(0x100), Le16(2)})},
        {"empty slot", 0xF04, 5, Cat({Le16(0x100), Le16(1), Le32(2), Le16(0xAAAA)})},
        {"beyond the rack", 0xF05, 15, Cat({Le16(0x100), Le16(1), Le16(0xAAAA)})},
        // Words past the end of the DPRAM would land on its start through
        // the window's mirrors: a fill or write must fit the 8 KB.
        {"fill through the mirrors", 0xF05, 3, Cat({Le16(0x80), Le16(0xFFFF), Le16(0xAAAA)})},
        {"fill one word too far", 0xF05, 3, Cat({Le16(0x1FF0), Le16(9), Le16(0xAAAA)})},
        {"fill of a mirrored word", 0xF05, 3, Cat({Le16(0x2100), Le16(1), Le16(0xAAAA)})},
        {"write one word too far", 0xF04, 3, Cat({Le16(0x1FFC), Le16(3), Le32(6), Bytes(6, 0xAA)})},
        {"write at the mirror of word 0", 0xF04, 3, Cat({Le16(0x2000), Le16(1), Le32(2), {1, 2}})},
    };
    for (const Refused &r : refused) {
        EXPECT_EQ(send(r.code, r.slot, r.request), -1) << r.what;
        EXPECT_EQ(reply->h.length, 8u) << r.what;
        EXPECT_EQ(ctl({"peek", "3", "0", "1"}), "04d2\n") << r.what;
        EXPECT_EQ(ctl({"peek", "3", "0x100", "4"}), "1234 beef beef 0000\n") << r.what;
        EXPECT_EQ(ctl({"peek", "3", "0x1ff0", "8"}), "0000 0000 0000 0000 0000 0000 0000 0001\n")
            << r.what;
    }
    // Words up to the last one of the DPRAM are filled.
    EXPECT_EQ(send(0xF05, 3, Cat({Le16(0x1FF0), Le16(8), Le16(0x0101)})), 0);
    EXPECT_EQ(ctl({"peek", "3", "0x1ff0", "8"}), "0101 0101 0101 0101 0101 0101 0101 0101\n");
    EXPECT_EQ(ctl({"peek", "3", "0", "1"}), "04d2\n");

    // A read whose words fill the reply is served; one word more is refused.
    EXPECT_EQ(send(0xF03, 3, Cat({Le16(0), Le16(44696), Le32(0)})), 0);
    EXPECT_EQ(reply->h.length, 89400u);
    EXPECT_EQ(Bytes(data.begin() + 8, data.begin() + 10), Le16(1234));
    for (uint16_t slot : {3, 5, 15}) {
        uint16_t count = slot == 3 ? 44697 : 1;
        EXPECT_EQ(send(0xF03, slot, Cat({Le16(0), Le16(count), Le32(0)})), -1) << slot;
        EXPECT_EQ(data, Cat({Le16(0), Le16(count), Le32(0)})) << slot;
    }
}

// Injected card data replaces what rackmgr knows of a slot and freezes the
// rack: no card-type refresh, no supervision. Leaving debug mode makes the
// next tick take every slot afresh.
TEST_F(CardRequestsE2E, DebugInjection)
{
    start("insert 3 RVT\n");
    ASSERT_TRUE(until(3000, [&] { return outputRecord(3) == 510; }));
    Bytes rvt(468);
    for (size_t i = 0; i < 176; i++)
        rvt[i] = (uint8_t)(i + 1);
    for (int flag = 460; flag < 468; flag += 2)
        rvt[flag] = 1; // record_ok, status_ok, record_ok2, output_cfg_ok
    EXPECT_EQ(send(0xF06, 5, Cat({Le32(510), Le32(468), rvt})), 0);
    EXPECT_EQ(reply->h.length, 0u);
    Bytes slot3(rvt);
    slot3[0] = 0xEE;
    EXPECT_EQ(send(0xF06, 3, Cat({Le32(510), Le32(468), slot3})), 0);
    EXPECT_EQ(send(0xF06, 15, Cat({Le32(510), Le32(468), rvt})), -2);

    Bytes cardData;
    EXPECT_EQ(outputRecord(5, &cardData), 510u);
    EXPECT_EQ(cardData, rvt);
    EXPECT_EQ(send(0x003, 5), 2);
    EXPECT_EQ(data, Bytes(rvt.begin(), rvt.begin() + 176));

    // The rack goes on without rackmgr looking: the card's new records, a
    // new card and a pulled one are not seen.
    ctl({"rvt-stream", "3", "20"});
    ctl({"insert", "7", "RVT"});
    ctl({"insert", "4", "LDK"});
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(outputRecord(3, &cardData), 510u);
    EXPECT_EQ(cardData, slot3);
    EXPECT_EQ(outputRecord(7), 0u);
    EXPECT_EQ(outputRecord(4), 0u);

    EXPECT_EQ(send(0xF06, 5, Cat({Le32(0), Le32(0)})), 0);
    EXPECT_TRUE(until(3000, [&] { return outputRecord(7) == 510 && outputRecord(4) == 550; }));
    EXPECT_EQ(outputRecord(5), 0u);
    EXPECT_EQ(outputRecord(3, &cardData), 510u);
    EXPECT_TRUE(until(3000, [&] {
        outputRecord(3, &cardData);
        return cardData[0] != 0xEE && cardData[460] == 1; // the card's own records again
    }));
}

// WEKMON messages to a simulated WEK card: answered, asked for again,
// unanswered, busy; every failure answers -1 with an empty message, never
// the earlier answer; malformed messages never reach the card.
TEST_F(CardRequestsE2E, WekmonExchange)
{
    start("insert 6 WEK\ninsert 2 1234\n");
    ASSERT_TRUE(until(3000, [&] { return outputRecord(6) == 505; }));
    Bytes msg = {0x01, 0x02, 0x33, 0x04, 0x05};
    Bytes echo = {0x01, 0x02, 0xB3, 0x04, 0x05};
    EXPECT_EQ(send(0xD01, 6, Cat({Le32(5), msg})), 0);
    EXPECT_EQ(data, Cat({Le32(5), echo}));
    EXPECT_EQ(info("wek", 6, "lastsum"), 1 + 2 + 0x33 + 4 + 5);

    struct Case {
        std::vector<std::string> fault;
        int32_t status;
        long attempts; // messages the card was sent
    } cases[] = {
        {{"wek-retry", "6", "2"}, 0, 3},      {{"wek-retry", "6", "3"}, -1, 3},
        {{"wek-silent", "6", "1"}, -1, 1},    {{"wek-busy", "6", "3000"}, -1, 0},
        {{"wek-answer", "6", "8155"}, -1, 1},
    };
    for (const Case &c : cases) {
        ctl({"wek-nofault", "6"});
        ctl({"wek-answer", "6", "echo"});
        ctl(c.fault);
        long before = info("wek", 6, "requests");
        EXPECT_EQ(send(0xD01, 6, Cat({Le32(5), msg})), c.status) << c.fault[0];
        EXPECT_EQ(data, c.status == 0 ? Cat({Le32(5), echo}) : Le32(0)) << c.fault[0];
        EXPECT_EQ(info("wek", 6, "requests") - before, c.attempts) << c.fault[0];
    }
    ctl({"wek-nofault", "6"});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ctl({"wek-answer", "6", "8154"});
    EXPECT_EQ(send(0xD01, 6, Cat({Le32(5), msg})), 0);
    ASSERT_EQ(reply->h.length, 8158u);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 7), Cat({Le32(8154), {3, 10, 17}}));
    ctl({"wek-answer", "6", "0"});
    EXPECT_EQ(send(0xD01, 6, Cat({Le32(5), msg})), 0);
    EXPECT_EQ(data, Le32(0));

    long before = info("wek", 6, "requests");
    struct Bad {
        const char *what;
        uint16_t slot;
        Bytes request;
        int32_t status;
    } bad[] = {
        {"length above the bytes", 6, Cat({Le32(10), msg}), -1},
        {"length below the bytes", 6, Cat({Le32(4), msg}), -1},
        {"no length", 6, {1, 2}, -1},
        {"above the message area", 6, Cat({Le32(8155), Bytes(8155, 1)}), -1},
        {"no WEK card", 2, Cat({Le32(5), msg}), -4},
        {"empty slot", 5, Cat({Le32(5), msg}), -4},
        {"beyond the rack", 15, Cat({Le32(5), msg}), -4},
    };
    for (const Bad &b : bad) {
        EXPECT_EQ(send(0xD01, b.slot, b.request), b.status) << b.what;
        EXPECT_EQ(data, Le32(0)) << b.what;
    }
    EXPECT_EQ(info("wek", 6, "requests"), before);
}

// The status latch clear of a supervised card: the supervision's status
// reads leave 6 in the answer word, which must not end the clear's wait.
TEST_F(CardRequestsE2E, RvtLatchClearOnASupervisedCard)
{
    start("insert 3 RVT\n");
    Bytes cardData;
    // A status read has been made once the card's record is replaced by it.
    ASSERT_TRUE(until(5000, [&] {
        return outputRecord(3, &cardData) == 510 && cardData[462] == 1 && cardData[460] == 0 &&
               info("rvt", 3, "requests") >= 3;
    }));
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(send(0x00A, 3), 7) << i;
        EXPECT_EQ(send(0x009, 3), 7) << i;
    }
    EXPECT_EQ(info("rvt", 3, "latchclears"), 3);
    EXPECT_EQ(info("rvt", 3, "alarmresets"), 3);
    EXPECT_EQ(send(0x00A, 4), -4);
    EXPECT_EQ(send(0x00A, 0x8000), -4);
}

// A configuration write longer than the receive buffer arrives cut and is
// refused whole: the card keeps its configuration and the slot file stays
// as it was. The largest request the buffer holds is taken as always.
TEST_F(CardRequestsE2E, RvtConfigurationLongerThanTheReceiveBufferIsRefused)
{
    start("insert 3 RVT\n");
    std::string slotFile;
    ASSERT_TRUE(until(10000, [&] {
        slotFile = root.readFile(SlotFileName(3));
        return slotFile.size() == 8 + RACK_MAX_REQUEST_DATA;
    })) << rackmgr->output();
    ASSERT_EQ(send(0x007, 3), 6);
    Bytes image = data;
    ASSERT_EQ(image.size(), (size_t)RACK_MAX_REQUEST_DATA);
    for (size_t i = 0; i < image.size(); i += 26)
        image[i] ^= 0x5A;
    const long commits = info("rvt", 3, "commits");
    const long sum = info("rvt", 3, "stdsum");

    struct Case {
        uint32_t length;  // the header's
        size_t dataBytes; // sent behind the header
        int32_t status;
    } cases[] = {
        {20000, 20000, -3},
        {RACK_MAX_REQUEST_DATA, RACK_MAX_REQUEST_DATA + 1, -3}, // one byte past the buffer
        {RACK_MAX_REQUEST_DATA + 1, RACK_MAX_REQUEST_DATA + 1, -3},
        {RACK_MAX_REQUEST_DATA, RACK_MAX_REQUEST_DATA, 7}, // the largest request: taken
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " / " + std::to_string(c.dataBytes));
        Bytes msg(RACK_REQUEST_HEADER_SIZE + c.dataBytes, 0xEE);
        RackRequestHeader h = {};
        h.code = 0x008;
        h.slot = 3;
        h.length = c.length;
        memcpy(msg.data(), &h, sizeof h);
        memcpy(msg.data() + sizeof h, image.data(), image.size());
        int coid = name_open("rackmgr", 0);
        ASSERT_GE(coid, 0);
        ASSERT_EQ(MsgSend(coid, msg.data(), msg.size(), reply.get(), RACK_MAX_REPLY), 0);
        name_close(coid);
        EXPECT_EQ(reply->h.status, c.status);
        EXPECT_EQ(reply->h.slot, 3);
        EXPECT_EQ(reply->h.length, 0u);
        if (c.status == 7)
            break;
        EXPECT_EQ(info("rvt", 3, "commits"), commits);
        EXPECT_EQ(info("rvt", 3, "stdsum"), sum);
        EXPECT_EQ(root.readFile(SlotFileName(3)), slotFile);
    }
    EXPECT_EQ(info("rvt", 3, "commits"), commits + 1);
    std::string saved = root.readFile(SlotFileName(3));
    ASSERT_EQ(saved.size(), 8 + image.size());
    EXPECT_TRUE(memcmp(saved.data() + 8, image.data(), image.size()) == 0);
}

} // namespace
