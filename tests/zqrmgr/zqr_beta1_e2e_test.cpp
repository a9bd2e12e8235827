// zqrmgr against simulated beta-1 ZQR16 cards: the configuration messages,
// the NTP set-up and the data stream into the rack output reply; a card
// that falls silent, closes, refuses its configuration or sends records
// that must be dropped.
#include "tests/zqrmgr/zqr_system.h"

#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Tacho channel 1 sub id 3, and dynamic channel 3 sub id 19.
const unsigned TACHO_ENTRY = 1 * 21 + 3;
const unsigned DYNAMIC_ENTRY = 84 + 3 * 21 + 19;

class ZqrBeta1E2E : public ZqrSystemTest
{
  protected:
    // A beta-1 card with two values, listed in slot 13, and zqrmgr.
    void startBeta1(ZqrCardSim &card)
    {
        card.useBeta1();
        ASSERT_NO_FATAL_FAILURE(startCard(card, "<ZqrConfiguration beta=\"1\"/>"));
        card.ctl({"value", std::to_string(TACHO_ENTRY), "12.5", "3"});
        card.ctl({"value", std::to_string(DYNAMIC_ENTRY), "-0.5", "1"});
        writeCardList(card.listEntry(13));
        ASSERT_NO_FATAL_FAILURE(startZqrmgr());
    }
};

TEST_F(ZqrBeta1E2E, ConfiguresTheCardAndPublishesItsStream)
{
    ZqrCardSim card(root, "b");
    ASSERT_NO_FATAL_FAILURE(startBeta1(card));
    ASSERT_TRUE(waitValue(0, TACHO_ENTRY, 12.5f)) << zqrmgr->output();
    ZqrRecordView r[2];
    ASSERT_TRUE(rackOutput(r));
    EXPECT_EQ(r[0].slot, 13);
    EXPECT_EQ(r[0].values[TACHO_ENTRY].status, 3);
    EXPECT_EQ(r[0].values[DYNAMIC_ENTRY].value, -0.5f);
    EXPECT_EQ(r[0].values[DYNAMIC_ENTRY].valid, 1);
    EXPECT_EQ(r[0].values[0].valid, 0);

    // The messages in order, the NTP server, and the configuration kept on
    // the KRUV.
    std::string info = card.ctl({"info"});
    EXPECT_NE(info.find("ntp=<NtpConfiguration Server=\"10.0.0.1\" />"), std::string::npos) << info;
    EXPECT_NE(info.find("names=sendwaveform,sendspectrum,stop,loggerhost,loggercardname,"
                        "config xml"),
              std::string::npos)
        << info;
    EXPECT_EQ(card.ctl({"received-config"}), "<ZqrConfiguration beta=\"1\"/>");
    EXPECT_NE(configLog().find("zqrController: using protocol version beta 1.\n"),
              std::string::npos);

    std::string out;
    ASSERT_EQ(RunProgram(root, BinPath("rackreq"), {"-n", "zqrmgr", "0xF31", "0"}, &out), 0);
    EXPECT_EQ(out.rfind("status=0 slot=0 length=3378\n3a 02 00 00 20 0d 00 00 0d", 0), 0u) << out;

    // Records to drop (sub type 2, sub id 20, top section 2), an unknown
    // type and a skipped block go by; the stream goes on.
    card.ctl({"stream", "02"
                        "0000000000000000"
                        "06"
                        "13020311"
                        "0000c841"
                        "00000000" // sub type 2
                        "06"
                        "14000011"
                        "0000c841"
                        "00000000" // sub id 20
                        "06"
                        "00000020"
                        "0000c841"
                        "00000000" // top section 2
                        "09"
                        "02000000"
                        "0102030405060708" // a block of two words
                        "03"});
    card.ctl({"value", std::to_string(TACHO_ENTRY), "7", "3"});
    EXPECT_TRUE(waitValue(0, TACHO_ENTRY, 7.0f, 5000)) << zqrmgr->output();
    ASSERT_TRUE(rackOutput(r));
    EXPECT_EQ(r[0].values[84 + 3 * 21 + 20].valid, 0);
    EXPECT_NE(zqrmgr->output().find("ignore ref for non scalar output sub type (2)"),
              std::string::npos);
    EXPECT_NE(zqrmgr->output().find("ignore ref for sub id (20) > 19"), std::string::npos);
    EXPECT_NE(zqrmgr->output().find("ignore ref for non processing Top section id (2)"),
              std::string::npos);
}

// Silence, a closed connection and a waveform message each end the data
// thread: the values go, and the card is configured again and comes back.
// The thread ended by itself, so the clean-up kills none and stops the
// card's job on the old configuration channel (unless the card closed
// that one too) before the new configuration begins.
TEST_F(ZqrBeta1E2E, TheStreamEndsAndTheCardComesBack)
{
    ZqrCardSim card(root, "b");
    ASSERT_NO_FATAL_FAILURE(startBeta1(card));
    ASSERT_TRUE(waitValue(0, TACHO_ENTRY, 12.5f)) << zqrmgr->output();
    const char *const CONFIGURED = ",sendwaveform,sendspectrum,stop,loggerhost,loggercardname,"
                                   "config xml";
    const struct {
        const char *what;
        std::vector<std::string> fault;
        const char *line;
        bool stopOnOldChannel;
    } cases[] = {
        {"silence",
         {"pause"},
         "Pas de donn\xe9"
         "es depuis 1 secondes",
         true},
        {"closed", {"drop"}, "dataHandlerThreadV1 cleanupDataHandlerV1", false},
        {"waveform", {"stream", "04"}, "The waveform message aren't disabled", true},
    };
    auto names = [&card] {
        std::string info = card.ctl({"info"});
        size_t at = info.find(" names=") + 7;
        return info.substr(at, info.find('\n', at) - at);
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        size_t mark = zqrmgr->output().size();
        std::string before = names();
        unsigned configs = static_cast<unsigned>(
            std::stoul(card.ctl({"info"}).substr(card.ctl({"info"}).find("setConfigs=") + 11)));
        card.ctl(c.fault);
        EXPECT_TRUE(waitRecord(0, 10000, [](const ZqrRecordView &r) {
            return r.cardType == 0 || r.values[TACHO_ENTRY].valid == 0;
        })) << zqrmgr->output();
        EXPECT_TRUE(waitOutputAfter(mark, c.line, 10000)) << zqrmgr->output().substr(mark);
        card.ctl({"resume"});
        EXPECT_TRUE(waitValue(0, TACHO_ENTRY, 12.5f, 20000)) << zqrmgr->output().substr(mark);
        std::string info = card.ctl({"info"});
        EXPECT_GT(std::stoul(info.substr(info.find("setConfigs=") + 11)), configs) << info;
        EXPECT_EQ(names().substr(0, before.size()), before);
        EXPECT_EQ(names().substr(before.size()),
                  std::string(c.stopOnOldChannel ? ",stop" : "") + CONFIGURED);
        EXPECT_EQ(zqrmgr->output().find("ZQRControllerV1 ZQRClean kill thread", mark),
                  std::string::npos);
    }
}

// A configuration file that gives fewer bytes than its size says (a file
// of the system's, whose size is a page) is sent as it was read, with its
// line, and the card is configured with it.
TEST_F(ZqrBeta1E2E, AConfigurationReadShortIsSentAsRead)
{
    const char *const SHORT_FILE = "/sys/devices/system/cpu/online";
    std::ifstream in(SHORT_FILE);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct stat st;
    if (stat(SHORT_FILE, &st) != 0 || content.empty() ||
        static_cast<size_t>(st.st_size) <= content.size())
        GTEST_SKIP() << SHORT_FILE << " does not read shorter than its size here";
    ZqrCardSim card(root, "b");
    card.useBeta1();
    ASSERT_TRUE(card.start()) << card.process().output();
    root.writeFile("/kruv/zqr_info.cfg", ""); // the folder exists
    std::string config = root.file("/kruv/zqr_config_" + card.address() + ".xml");
    ASSERT_EQ(symlink(SHORT_FILE, config.c_str()), 0);
    card.ctl({"value", std::to_string(TACHO_ENTRY), "12.5", "3"});
    writeCardList(card.listEntry(13));
    ASSERT_NO_FATAL_FAILURE(startZqrmgr());
    ASSERT_TRUE(waitValue(0, TACHO_ENTRY, 12.5f)) << zqrmgr->output();
    EXPECT_EQ(card.ctl({"received-config"}), content);
    EXPECT_NE(zqrmgr->output().find("ZQRConfigurationBeta1 Error on read xml file \n"),
              std::string::npos);
}

// A card that refuses its configuration, or never answers its NTP set-up
// (the wait is bounded), is never reported configured, and is tried again
// at every pass until it accepts.
TEST_F(ZqrBeta1E2E, ARefusedConfigurationIsTriedAgain)
{
    const struct {
        const char *fault;
        const char *line;
    } cases[] = {
        {"reject-config",
         "ZQRConfigurationBeta1 ERROR the configuration has been rejected by the card."},
        {"ntp-silent", "ZQRConfigurationBeta1 ERROR NTP unable to read correctly the response!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        ZqrCardSim card(root, c.fault);
        card.useBeta1();
        ASSERT_NO_FATAL_FAILURE(startCard(card));
        card.ctl({c.fault, "on"});
        card.ctl({"value", "0", "1.5"});
        writeCardList(card.listEntry(4));
        ASSERT_NO_FATAL_FAILURE(startZqrmgr());
        ASSERT_TRUE(waitOutputAfter(0, c.line, 60000)) << zqrmgr->output();
        ZqrRecordView r[2];
        ASSERT_TRUE(rackOutput(r));
        EXPECT_EQ(r[0].cardType, 0u);
        card.ctl({c.fault, "off"});
        EXPECT_TRUE(waitValue(0, 0, 1.5f, 60000)) << zqrmgr->output();
        zqrmgr->stop();
        zqrmgr.reset();
        card.stop();
    }
}

} // namespace
