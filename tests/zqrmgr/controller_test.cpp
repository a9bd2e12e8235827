// The card list reader, the state words and the entries the controller
// refuses before it sets up a controller, in process.
#include "tests/support/proc.h"
#include "tests/support/zqr_card_sim.h"
#include "zqrmgr/controller.h"
#include "zqrmgr/zqrmgr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>

namespace
{

class Controller : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        setenv("KRUV_ROOT", root.path().c_str(), 1);
        ASSERT_EQ(InitZqrServerState(), nullptr);
        memset(entries, 0, sizeof entries);
    }
    int read(const std::string &text)
    {
        root.writeFile("/kruv/zqr_info.cfg", text);
        return ReadCardList(entries);
    }
    TempRoot root;
    ZqrCardEntry entries[2];
};

TEST_F(Controller, CardListWords)
{
    const std::string card = "cardIpAddress=10.0.0.5 cardConfigurationPort=4000 version=2 ";
    const std::string ip63(63, '1'), ip64(64, '1'), word100 = "ntpServer=" + std::string(90, 'n');
    struct Case {
        std::string text;
        int count;
        std::function<bool(const ZqrCardEntry *)> holds;
    } cases[] = {
        {card + "sysConfigPort=7 ntpServer=ntp.local cardDataPort=4001\n\tslotID=12\n", 1,
         [](const ZqrCardEntry *e) {
             return strcmp(e[0].cardIpAddress, "10.0.0.5") == 0 && e[0].version == 2 &&
                    e[0].slotID == 12 && e[0].cardConfigurationPort == 4000 &&
                    e[0].sysConfigPort == 7 && e[0].cardDataPort == 4001 &&
                    strcmp(e[0].ntpServer, "ntp.local") == 0 && e[0].forcePairing == 0;
         }},
        {card + "slotId=12", 0, nullptr}, // a misspelt key
        {card + "slotID=1 cardIpAddress=10.0.0.6 version=1", 1,
         [](const ZqrCardEntry *e) { return strcmp(e[1].cardIpAddress, "10.0.0.6") == 0; }},
        {card + "forcePairing=257 slotID=12abc", 1,
         [](const ZqrCardEntry *e) { return e[0].forcePairing == 1 && e[0].slotID == 12; }},
        {"cardIpAddress=10.0.0.7=8 version=x slotID=", 1,
         [](const ZqrCardEntry *e) {
             return strcmp(e[0].cardIpAddress, "10.0.0.7") == 0 && e[0].version == 0 &&
                    e[0].slotID == 0;
         }},
        {card + "slotID=1 " + card + "slotID=2 " + card + "slotID=3", 2,
         [](const ZqrCardEntry *e) { return e[0].slotID == 1 && e[1].slotID == 2; }},
        {"cardIpAddress=" + ip63 + " slotID=1", 1,
         [&](const ZqrCardEntry *e) { return e[0].cardIpAddress == ip63; }},
        {"cardIpAddress=" + ip64 + " slotID=1", 0, nullptr}, // would be cut
        {word100 + " slotID=1", 0, nullptr},                 // a word of 100 characters
        {card + "slotID", 0, nullptr},                       // no value
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        memset(entries, 0, sizeof entries);
        EXPECT_EQ(read(c.text), c.count);
        if (c.holds) {
            EXPECT_TRUE(c.holds(entries));
        }
    }
    remove(root.file("/kruv/zqr_info.cfg").c_str());
    EXPECT_EQ(ReadCardList(entries), 0);
}

// The list buffer is reused: a key that the next reading no longer finds
// keeps its earlier value.
TEST_F(Controller, AKeyLeftOutKeepsItsEarlierValue)
{
    ASSERT_EQ(read("cardIpAddress=10.0.0.5 forcePairing=1 slotID=3"), 1);
    ASSERT_EQ(read("cardIpAddress=10.0.0.5 slotID=4"), 1);
    EXPECT_EQ(entries[0].forcePairing, 1);
    EXPECT_EQ(entries[0].slotID, 4u);
}

TEST_F(Controller, StateWords)
{
    EXPECT_EQ(GetState(0), E_ZQR_STATE_RECONFIGURE);
    EXPECT_EQ(GetState(ZQR_GLOBAL_STATE), E_ZQR_STATE_STARTING);
    SetState(E_ZQR_STATE_CHECKING, ZQR_GLOBAL_STATE);
    SetState(E_ZQR_STATE_CONFIGURED, 1); // a configured card leaves the global word
    EXPECT_EQ(GetState(ZQR_GLOBAL_STATE), E_ZQR_STATE_CHECKING);
    SetState(E_ZQR_STATE_DATA_ERROR, 1); // any other card state lands in it
    EXPECT_EQ(GetState(ZQR_GLOBAL_STATE), E_ZQR_STATE_DATA_ERROR);
    // The end of a pass does not overwrite a card state set meanwhile.
    EXPECT_FALSE(
        CompareAndSetState(E_ZQR_STATE_CHECKING, E_ZQR_STATE_ALL_CONFIGURED, ZQR_GLOBAL_STATE));
    EXPECT_EQ(GetState(ZQR_GLOBAL_STATE), E_ZQR_STATE_DATA_ERROR);
    SetState(E_ZQR_STATE_CHECKING, ZQR_GLOBAL_STATE);
    EXPECT_TRUE(
        CompareAndSetState(E_ZQR_STATE_CHECKING, E_ZQR_STATE_ALL_CONFIGURED, ZQR_GLOBAL_STATE));
    EXPECT_EQ(GetState(ZQR_GLOBAL_STATE), E_ZQR_STATE_ALL_CONFIGURED);
}

// A thread cancelled in WaitState leaves the state mutex free.
TEST_F(Controller, AWaitCancelledReleasesTheMutex)
{
    pthread_t waiter;
    ASSERT_EQ(pthread_create(
                  &waiter, nullptr,
                  [](void *) -> void * {
                      WaitState(E_ZQR_STATE_CONFIGURED, 0);
                      return nullptr;
                  },
                  nullptr),
              0);
    usleep(50000); // into its wait (a cancel that comes earlier acts there too)
    pthread_cancel(waiter);
    void *result;
    ASSERT_EQ(pthread_join(waiter, &result), 0);
    EXPECT_EQ(result, PTHREAD_CANCELED);
    ASSERT_EQ(pthread_mutex_trylock(&zqrServerStateMutex[0]), 0);
    pthread_mutex_unlock(&zqrServerStateMutex[0]);
    SetState(E_ZQR_STATE_CONFIGURED, 0); // and the word can be set again
    EXPECT_EQ(GetState(0), E_ZQR_STATE_CONFIGURED);
}

// An entry whose address is not an IPv4 address never gets a controller, a
// state or a file; a version other than 2 is a beta-1 card, whose failed
// configuration is cleaned up by the beta-1 protocol whatever its number.
TEST_F(Controller, EntriesRefusedBeforeAControllerExists)
{
    struct Case {
        const char *address;
        uint32_t version;
        const char *line;
    } cases[] = {
        {"10.0.0", 2, "card address '10.0.0' is not an IPv4 address"},
        {"../../kruv/zqr_info.cfg", 2, "is not an IPv4 address"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        ZqrCardEntry e = {};
        strcpy(e.cardIpAddress, c.address);
        e.version = c.version;
        e.cardConfigurationPort = 1;
        EXPECT_EQ(StartCardController(&e), 0);
        EXPECT_EQ(zqrControllers[0], nullptr);
        EXPECT_EQ(zqrControllers[1], nullptr);
        EXPECT_EQ(GetState(0), E_ZQR_STATE_RECONFIGURE);
        EXPECT_NE(root.readFile("/tmp/zqrmgr_configErrorsFile.txt").find(c.line),
                  std::string::npos);
    }
    for (uint32_t version : {0u, 1u, 3u}) {
        SCOPED_TRACE(version);
        ZqrCardEntry e = {};
        strcpy(e.cardIpAddress, "127.0.0.1");
        e.version = version;
        e.cardConfigurationPort = 1;
        EXPECT_EQ(StartCardController(&e), 0);
        EXPECT_EQ(zqrControllers[0], nullptr);
        EXPECT_EQ(GetState(0), E_ZQR_STATE_FAILED);
        EXPECT_NE(root.readFile("/tmp/zqrmgr_configErrorsFile.txt")
                      .find("zqrController: using protocol version beta 1.\n"),
                  std::string::npos);
    }
}

// The controller in process against a simulated card: it configures the
// card, and on its way out removes the controller, joins the data thread
// and closes the connection (what it allocated is freed: the sanitizer
// build checks for leaks at exit).
TEST_F(Controller, StopsAndReleasesEverything)
{
    ZqrCardSim card(root, "a");
    ASSERT_TRUE(card.start());
    root.writeFile("/kruv/zqr_config_127.0.0.1.xml", "<c/>");
    root.writeFile("/kruv/zqr_info.cfg", card.listEntry(6));
    memset(zqrSlotRecords, 0, sizeof zqrSlotRecords);
    pthread_t controller;
    ASSERT_EQ(StartControllerThread(&controller), 0);
    auto published = [] {
        pthread_rwlock_rdlock(&dataReadWriteMutex);
        bool done = zqrSlotRecords[0].cardType == E_CARD_TYPE_ZQR;
        pthread_rwlock_unlock(&dataReadWriteMutex);
        return done;
    };
    for (int i = 0; i < 500 && !published(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(published());
    EXPECT_EQ(GetState(0), E_ZQR_STATE_CONFIGURED);
    StopController();
    ASSERT_EQ(pthread_join(controller, nullptr), 0);
    EXPECT_EQ(zqrControllers[0], nullptr);
    EXPECT_EQ(zqrControllers[1], nullptr);
    EXPECT_TRUE(card.process().waitForOutput("zqrsim: connection closed", 5000));
    EXPECT_EQ(GetState(0), E_ZQR_STATE_DATA_ERROR); // the data thread ended
}

} // namespace
