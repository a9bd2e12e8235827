// zqrmgr against simulated ZQR16 cards: pairing, configuration, packet
// description and published values; the card list changed while running;
// cards that close, go silent and come back; two cards at once; and the
// rack requests of its message server.
#include "platform/msg.h"
#include "tests/zqrmgr/zqr_system.h"

#include <cerrno>
#include <chrono>
#include <vector>

namespace
{

const char *const FACTORY_CONFIG = "<ZqrConfiguration origin=\"factory\"/>";

// Entries of the record: tacho channel 2 output 5 (TAC3 O6) and dynamic
// channel 0 output 20 (DYN1 O21).
const unsigned TACHO_ENTRY = 2 * 21 + 5;
const unsigned DYNAMIC_ENTRY = 84 + 20;

class ZqrmgrE2E : public ZqrSystemTest
{
};

TEST_F(ZqrmgrE2E, ConfiguresThePairedCardAndPublishesItsValues)
{
    ZqrCardSim card(root, "a");
    startCard(card, "<ZqrConfiguration name=\"kept on the KRUV\"/>");
    card.ctl({"value", std::to_string(TACHO_ENTRY), "3.5", "2"});
    card.ctl({"value", std::to_string(DYNAMIC_ENTRY), "-1.25", "4"});
    writeCardList(card.listEntry(12));
    startZqrmgr();

    ASSERT_TRUE(waitValue(0, TACHO_ENTRY, 3.5f)) << zqrmgr->output();
    ZqrRecordView r[2];
    uint32_t length;
    ASSERT_TRUE(rackOutput(r, &length));
    EXPECT_EQ(length, 3369u + 9u); // record 1 never written: its head alone
    EXPECT_EQ(r[0].slot, 12);
    EXPECT_EQ(r[0].length, 3360u);
    EXPECT_EQ(r[0].values[TACHO_ENTRY].status, 2);
    EXPECT_EQ(r[0].values[DYNAMIC_ENTRY].value, -1.25f);
    EXPECT_EQ(r[0].values[DYNAMIC_ENTRY].status, 4);
    EXPECT_EQ(r[1].cardType, 0u);
    EXPECT_EQ(r[1].length, 0u);

    // The card holds the KRUV's configuration, the one it had is kept in
    // /tmp/, and the card knows this KRUV by its address toward the card.
    EXPECT_EQ(card.ctl({"received-config"}), "<ZqrConfiguration name=\"kept on the KRUV\"/>");
    EXPECT_EQ(root.readFile("/tmp/zqr_config_get_127.0.0.1.xml"), FACTORY_CONFIG);
    EXPECT_NE(card.ctl({"info"}).find("paired=zqrmgr127.0.0.1 "), std::string::npos);
    std::string description = root.readFile("/tmp/zqr_packetDesciption.xml");
    EXPECT_NE(description.find("<Zqr16ExtractedData"), std::string::npos);
    EXPECT_EQ(description.find('\0'), std::string::npos);
    std::string log = configLog();
    EXPECT_NE(log.find("zqrController: using protocol version beta 2.\n"), std::string::npos);
    EXPECT_NE(log.find("zqrController: card configuration successfull.\n"), std::string::npos);

    // Values follow the card; rackreq shows the same reply.
    card.ctl({"value", std::to_string(TACHO_ENTRY), "-7", "1"});
    EXPECT_TRUE(waitValue(0, TACHO_ENTRY, -7.0f, 5000));
    std::string out;
    ASSERT_EQ(RunProgram(root, BinPath("rackreq"), {"-n", "zqrmgr", "0xF31", "0"}, &out), 0);
    EXPECT_EQ(out.rfind("status=0 slot=0 length=3378\n3a 02 00 00 20 0d 00 00 0c", 0), 0u) << out;
    EXPECT_TRUE(waitOutputAfter(0, "Global state 7", 5000));
}

// The list is read at every pass while a card is not configured: a
// refused pairing, then a list that forces it.
TEST_F(ZqrmgrE2E, ARefusedPairingIsTakenOverOnceTheListForcesIt)
{
    ZqrCardSim card(root, "a");
    startCard(card);
    card.ctl({"paired-with", "zqrmgr10.1.1.9"});
    writeCardList(card.listEntry(5));
    startZqrmgr();
    ASSERT_TRUE(waitOutputAfter(
        0, "zqrControllerV2 requestPairing already paired with server zqrmgr10.1.1.9", 10000))
        << zqrmgr->output();
    ZqrRecordView r[2];
    uint32_t length;
    ASSERT_TRUE(rackOutput(r, &length));
    EXPECT_EQ(length, 18u);
    EXPECT_EQ(r[0].cardType, 0u);

    writeCardList(card.listEntry(5, "forcePairing=257")); // the low 8 bits: 1
    ASSERT_TRUE(waitRecord(0, 15000, [](const ZqrRecordView &v) { return v.cardType == 570; }))
        << zqrmgr->output();
    EXPECT_NE(zqrmgr->output().find(
                  "zqrControllerV2 forcePairing successfull old server name zqrmgr10.1.1.9"),
              std::string::npos);
    EXPECT_NE(card.ctl({"info"}).find("paired=zqrmgr127.0.0.1 "), std::string::npos);
}

// Entries that cannot be configured are refused before a controller
// exists; the good card of the list is configured once the list names its
// port and the KRUV holds its configuration.
TEST_F(ZqrmgrE2E, TheCardListChangedWhileRunning)
{
    ZqrCardSim card(root, "a");
    ASSERT_TRUE(card.start());
    writeCardList("cardIpAddress=../../kruv/x cardConfigurationPort=1 version=2 slotID=3\n"
                  "cardIpAddress=127.0.0.9 cardConfigurationPort=1 version=9 slotID=4\n");
    startZqrmgr();
    // Version 9 is a beta-1 card, which is not there.
    ASSERT_TRUE(waitOutputAfter(0, "ZQRConfigurationBeta1 ERROR unable to connect the card", 10000))
        << zqrmgr->output();
    EXPECT_NE(zqrmgr->output().find("card address '../../kruv/x' is not an IPv4 address"),
              std::string::npos);

    // The card, but no configuration for it on the KRUV yet.
    size_t mark = zqrmgr->output().size();
    writeCardList(card.listEntry(9));
    ASSERT_TRUE(
        waitOutputAfter(mark, "zqrControllerV2 setConfig without a configuration text", 10000))
        << zqrmgr->output();
    EXPECT_TRUE(waitOutputAfter(mark, "zqrController: card configuration failed.", 10000));
    root.writeFile("/kruv/zqr_config_127.0.0.1.xml", "<ZqrConfiguration late=\"1\"/>");
    card.ctl({"value", "0", "42"});
    EXPECT_TRUE(waitValue(0, 0, 42.0f)) << zqrmgr->output();
    EXPECT_EQ(card.ctl({"received-config"}), "<ZqrConfiguration late=\"1\"/>");
}

// A card that closes its connection, or that is restarted, is configured
// again and its values come back.
TEST_F(ZqrmgrE2E, ACardThatClosesOrRestartsComesBack)
{
    ZqrCardSim card(root, "a");
    startCard(card);
    card.ctl({"value", "1", "11"});
    writeCardList(card.listEntry(7));
    startZqrmgr();
    ASSERT_TRUE(waitValue(0, 1, 11.0f)) << zqrmgr->output();

    card.ctl({"drop"});
    ASSERT_TRUE(waitNotConfigured(0)) << zqrmgr->output();
    card.ctl({"value", "1", "12"});
    ASSERT_TRUE(waitValue(0, 1, 12.0f)) << zqrmgr->output();
    EXPECT_NE(zqrmgr->output().find("Data error - sleeping 1 sec."), std::string::npos);

    card.stop();
    ASSERT_TRUE(waitNotConfigured(0)) << zqrmgr->output();
    ASSERT_TRUE(card.start());
    card.ctl({"value", "1", "13"});
    EXPECT_TRUE(waitValue(0, 1, 13.0f, 30000)) << zqrmgr->output();
}

// A card that stops making datasets is polled on and its values are
// discarded once; a card that stops answering the data thread's questions
// ends that thread and is configured again once it answers.
TEST_F(ZqrmgrE2E, ACardThatGoesSilentComesBack)
{
    ZqrCardSim card(root, "a");
    startCard(card);
    card.ctl({"value", "2", "5"});
    writeCardList(card.listEntry(7));
    startZqrmgr();
    ASSERT_TRUE(waitValue(0, 2, 5.0f)) << zqrmgr->output();

    size_t mark = zqrmgr->output().size();
    card.ctl({"pause"});
    ASSERT_TRUE(waitOutputAfter(
        mark, "No data received for too long, mark the board as unavailable", 15000));
    ZqrRecordView r[2];
    ASSERT_TRUE(rackOutput(r));
    EXPECT_EQ(r[0].cardType, 570u); // still configured, its values discarded
    EXPECT_EQ(r[0].values[2].valid, 0);
    card.ctl({"resume"});
    ASSERT_TRUE(waitValue(0, 2, 5.0f)) << zqrmgr->output();
    EXPECT_EQ(zqrmgr->output().find("Discard data for slot[7]",
                                    zqrmgr->output().find("Discard data for slot[7]", mark) + 1),
              std::string::npos); // one discard for the whole silence

    card.ctl({"fault", "getDataAvaibility", "silent", "0"});
    ASSERT_TRUE(waitNotConfigured(0, 60000)) << zqrmgr->output();
    EXPECT_TRUE(rackOutput(r)); // the message server never waits on a card
    card.ctl({"clear"});
    card.ctl({"value", "2", "6"});
    EXPECT_TRUE(waitValue(0, 2, 6.0f, 60000)) << zqrmgr->output();
}

TEST_F(ZqrmgrE2E, TwoCardsAtOnce)
{
    ZqrCardSim a(root, "a", "127.0.0.1"), b(root, "b", "127.0.0.2");
    startCard(a, "<ZqrConfiguration card=\"a\"/>");
    startCard(b, "<ZqrConfiguration card=\"b\"/>");
    a.ctl({"value", "84", "1.5"});
    b.ctl({"value", "84", "2.5"});
    writeCardList(a.listEntry(12) + b.listEntry(13));
    startZqrmgr();
    ASSERT_TRUE(waitValue(0, 84, 1.5f)) << zqrmgr->output();
    ASSERT_TRUE(waitValue(1, 84, 2.5f)) << zqrmgr->output();
    ZqrRecordView r[2];
    uint32_t length;
    ASSERT_TRUE(rackOutput(r, &length));
    EXPECT_EQ(length, 6738u);
    EXPECT_EQ(r[0].slot, 12);
    EXPECT_EQ(r[1].slot, 13);
    EXPECT_EQ(a.ctl({"received-config"}), "<ZqrConfiguration card=\"a\"/>");
    EXPECT_EQ(b.ctl({"received-config"}), "<ZqrConfiguration card=\"b\"/>");
    EXPECT_EQ(root.readFile("/tmp/zqr_config_get_127.0.0.2.xml"), FACTORY_CONFIG);
    EXPECT_TRUE(waitOutputAfter(0, "Global state 7", 5000));

    // One card falling back leaves the other one published.
    b.ctl({"drop"});
    ASSERT_TRUE(waitNotConfigured(1)) << zqrmgr->output();
    ASSERT_TRUE(rackOutput(r));
    EXPECT_EQ(r[0].cardType, 570u);
    EXPECT_TRUE(waitValue(1, 84, 2.5f));
}

// Every malformed reply of the table is refused with its line; zqrmgr goes
// on, configures the card again where the reply ended its connection or
// its data thread, and the card's values come back each time.
TEST_F(ZqrmgrE2E, MalformedRepliesAreRefusedAndTheCardRecovers)
{
    ZqrCardSim card(root, "a");
    startCard(card);
    writeCardList(card.listEntry(3));
    startZqrmgr();
    ASSERT_TRUE(waitValue(0, 0, 0.0f)) << zqrmgr->output();
    struct Case {
        std::vector<std::string> fault; // zqrsim-ctl words
        bool reconfigure;               // a reply the card gives only while it is configured
        const char *line;
        std::vector<std::string> undo = {};
    } cases[] = {
        {{"fault", "getDeviceInfo", "elements=1"},
         true,
         "zqrControllerV2 getDeviceInfo refused a reply of 1 elements"},
        {{"fault", "getDeviceInfo", "silent"}, true, "readMessage failed to read the header"},
        {{"fault", "requestPairing", "processing=3"},
         true,
         "zqrControllerV2 readProcessingMessage"},
        {{"fault", "getConfig", "nonul"},
         true,
         "zqrControllerV2 getConfig refused a configuration without its final NUL"},
        {{"fault", "setConfig", "sequence"},
         true,
         "qlpV2 request/response mismatch error: CommandID=12290/12290"},
        {{"fault", "getPacketDescription", "truncate"},
         true,
         "readMessage failed to read the message content."},
        {{"fault", "getPacketDescription", "empty"},
         true,
         "zqrControllerV2 getPacketDescription refused a description without its final NUL"},
        {{"fault", "getDataAvaibility", "datasets=50"},
         false,
         "zqrControllerV2 getDataAvaibility refused: 50 datasets announced"},
        {{"fault", "getDataAvaibility", "counts"},
         false,
         "readMessage refused a reply of 4294967296 bytes, the card is disconnected"},
        {{"fault", "getData", "elements=2"},
         false,
         "Error, the number of data obtained is too small (got 2, expected 1263)"},
        {{"fault", "getData", "command"},
         false,
         "qlpV2 request/response mismatch error: CommandID=16387/16643"},
        {{"fault", "getData", "status=0x1004"}, false, "zqrControllerV2 getData not configured"},
        {{"fault", "any", "close"}, false, "ReadOnSocket returned 0 bytes..."},
        {{"data-config-id", "99"},
         false,
         "error, config ID mismatch: desc=7, data=99",
         {"data-config-id", "-"}},
    };
    float value = 1.0f;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault[1] + " " + c.fault[2 % c.fault.size()]);
        size_t mark = zqrmgr->output().size();
        card.ctl(c.fault);
        if (c.reconfigure)
            card.ctl({"drop"});
        EXPECT_TRUE(waitOutputAfter(mark, c.line, 20000)) << zqrmgr->output().substr(mark);
        if (!c.undo.empty())
            card.ctl(c.undo);
        card.ctl({"value", "0", std::to_string(value)});
        EXPECT_TRUE(waitValue(0, 0, value, 30000)) << zqrmgr->output().substr(mark);
        value += 1.0f;
    }
    EXPECT_TRUE(zqrmgr->running());
}

// A card that keeps saying it is still working before it answers setConfig:
// a slow run (8 headers 1 s apart, the whole reply 8 s, longer than the
// 6 s each header may take) is waited out and the card configured at the
// first attempt; a run without end is given up after 100 headers, the card
// is not reported configured and is tried again until it answers.
TEST_F(ZqrmgrE2E, ACardStillProcessingIsWaitedForWithinBounds)
{
    ZqrCardSim card(root, "a");
    startCard(card);
    card.ctl({"value", "5", "2.5"});
    card.ctl({"processing-gap", "1000"});
    card.ctl({"fault", "setConfig", "processing=8", "0"});
    writeCardList(card.listEntry(9));
    auto start = std::chrono::steady_clock::now();
    startZqrmgr();
    ASSERT_TRUE(waitValue(0, 5, 2.5f, 40000)) << zqrmgr->output();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(8000));
    std::string info = card.ctl({"info"});
    EXPECT_NE(info.find(" connections=1 "), std::string::npos) << info;
    std::string out = zqrmgr->output();
    size_t processing = 0;
    for (size_t at = 0;
         (at = out.find("zqrControllerV2 readProcessingMessage", at)) != std::string::npos; at++)
        processing++;
    EXPECT_EQ(processing, 8u);

    card.ctl({"clear"});
    card.ctl({"processing-gap", "10"});
    card.ctl({"fault", "setConfig", "processing=-1", "0"});
    size_t mark = zqrmgr->output().size();
    card.ctl({"drop"}); // the data thread ends: the card is configured again
    const char *const GAVE_UP = "readMessage gave up after 100 processing headers";
    ASSERT_TRUE(waitOutputAfter(mark, GAVE_UP, 30000)) << zqrmgr->output().substr(mark);
    ASSERT_TRUE(waitNotConfigured(0, 5000));
    size_t first = zqrmgr->output().find(GAVE_UP, mark);
    EXPECT_TRUE(waitOutputAfter(first + 1, GAVE_UP, 30000)) << zqrmgr->output().substr(mark);
    card.ctl({"clear"});
    card.ctl({"value", "5", "3.5"});
    EXPECT_TRUE(waitValue(0, 5, 3.5f, 30000)) << zqrmgr->output().substr(mark);
}

// The message server as a rack server: connect messages, I/O messages,
// unknown codes and the empty records, on many connections in turn.
TEST_F(ZqrmgrE2E, MessageServerAnswersEveryMessageKind)
{
    startZqrmgr();
    ZqrRecordView r[2];
    uint32_t length;
    ASSERT_TRUE(rackOutput(r, &length));
    EXPECT_EQ(length, 18u);
    for (const ZqrRecordView &v : r) {
        EXPECT_EQ(v.cardType, 0u);
        EXPECT_EQ(v.length, 0u);
        EXPECT_EQ(v.slot, 0);
    }
    struct Case {
        uint16_t type;
        uint32_t code;
        long result;      // of MsgSend
        int status;       // of the reply, when it came
        size_t size = 28; // of the message
    } cases[] = {
        {0x1FF, 0xF31, -1, 0},                                   // an I/O message: ENOSYS
        {0x200, 0xF31, 0, 0},                                    // a rack request
        {0x200, 0xF32, 0, -3},                                   // an unknown code
        {0x000, 0x123, 0, -3},       {0x000, 0xF31, 0, 0, 3400}, // as long as the receive buffer
        {0x000, 0xF31, 0, -3, 3401}, // longer: it arrives cut and is refused
    };
    int before = CountOpenFds(zqrmgr->pid());
    for (int round = 0; round < 20; round++) {
        for (const Case &c : cases) {
            int coid = name_open("zqrmgr", 0);
            ASSERT_GE(coid, 0);
            std::vector<uint8_t> message(c.size, 0);
            RackRequestHeader request = {};
            memcpy(request.hdr, &c.type, 2);
            request.code = c.code;
            request.slot = 4;
            request.length = uint32_t(c.size - sizeof request);
            memcpy(message.data(), &request, sizeof request);
            errno = 0;
            long result =
                MsgSend(coid, message.data(), message.size(), reply.get(), RACK_MAX_REPLY);
            EXPECT_EQ(result, c.result) << std::hex << c.type << " " << c.code << " " << c.size;
            if (result < 0) {
                EXPECT_EQ(errno, ENOSYS);
            } else {
                EXPECT_EQ(reply->h.status, c.status) << std::hex << c.code << " " << c.size;
                EXPECT_EQ(reply->h.slot, 4);
                EXPECT_EQ(reply->h.length, c.status == 0 ? 18u : 0u);
            }
            name_close(coid);
        }
    }
    EXPECT_TRUE(until(5000, [&] { return CountOpenFds(zqrmgr->pid()) <= before; }));
    EXPECT_TRUE(zqrmgr->running());
}

// Clients that open the name and stay silent, 300 of them, never keep the
// next client waiting: rackreq is answered at once (it would wait for as
// long as they stay).
TEST_F(ZqrmgrE2E, SilentClientsNeverKeepTheNextOneWaiting)
{
    startZqrmgr();
    int before = CountOpenFds(zqrmgr->pid());
    std::vector<int> silent;
    for (int i = 0; i < 300; i++) {
        int coid = name_open("zqrmgr", 0);
        ASSERT_GE(coid, 0) << i << ": " << strerror(errno);
        silent.push_back(coid);
    }
    std::string out;
    EXPECT_EQ(RunProgram(root, BinPath("rackreq"), {"-n", "zqrmgr", "0xF31", "0"}, &out, 5000), 0)
        << out;
    EXPECT_EQ(out.substr(0, out.find('\n')), "status=0 slot=0 length=18");
    for (int coid : silent)
        name_close(coid);
    EXPECT_TRUE(until(5000, [&] { return CountOpenFds(zqrmgr->pid()) <= before; }));
    EXPECT_TRUE(zqrmgr->running());
}

TEST_F(ZqrmgrE2E, ATakenNameEndsTheSecondInstanceWithAMessage)
{
    startZqrmgr();
    std::string out;
    EXPECT_EQ(RunProgram(root, BinPath("zqrmgr"), {}, &out), 1);
    EXPECT_NE(out.find("zqrmgr ERROR cannot register the name zqrmgr"), std::string::npos) << out;
}

} // namespace
