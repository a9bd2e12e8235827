// fbusmgr's configuration transfer service (port 16002, in a network
// namespace of the test's own) with the tests' own transfer client: reading
// the configuration and the framing errors, replacing the configuration
// that a Modbus TCP master reads, rejected, cut and oversized files, a
// stale backup, and a client that stalls.
#include "tests/fbusmgr/fbusmgr_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace
{

const std::string SUMMARY_END = "The total number of errors is 1 .\n";

class ConfigTransferTest : public FbusmgrSystemTest
{
  protected:
    void SetUp() override
    {
        FbusmgrSystemTest::SetUp();
        if (IsSkipped())
            return;
        port = FreeLoopbackPort();
        ASSERT_NO_FATAL_FAILURE(start("insert 3 RVT\n"));
        ASSERT_NO_FATAL_FAILURE(startFbusmgr(configuration(100)));
        ASSERT_TRUE(until(
            10000, [&] { return read10() == "100"; }, 50))
            << fbusmgr->output();
    }
    std::string configuration(int holding10)
    {
        return "[RTU1]\nENABLE = NO\n[TCP]\nENABLE = YES\nPORT = " + std::to_string(port) +
               "\n[GLOBAL]\n[MAPPING]\n10:3:U = " + std::to_string(holding10) + "\n";
    }
    // What a Modbus TCP master (libmodbus) reads in holding register 10.
    std::string read10()
    {
        return run(BinPath("mbclient"), {std::to_string(port), "read", "3", "10", "1"});
    }
    // A client waiting meanwhile is greeted and reads the configuration
    // that serves.
    void expectGreetedAndServed(TransferClient &next)
    {
        EXPECT_EQ(next.word(), 1u);
        next.sendCommand("readConfig");
        next.sendWord(0);
        std::string file;
        EXPECT_TRUE(next.readFile(&file));
        EXPECT_EQ(file, configuration(100));
        EXPECT_EQ(next.word(), 0u);
    }
    int loads()
    {
        return count(fbusmgr->output(), "Start configuration of Modbus server");
    }
    static int count(const std::string &text, const std::string &what)
    {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    }

    uint16_t port = 0;
};

// Each exchange: what the client sends after the greeting, and what comes
// back before the connection closes.
TEST_F(ConfigTransferTest, ReadConfigAndTheFramingErrors)
{
    const std::string config = configuration(100);
    auto word = [](uint32_t w) {
        return std::string{char(w >> 24), char(w >> 16), char(w >> 8), char(w)};
    };
    std::string embeddedZero("readConfig\0junk", 15);
    struct Case {
        const char *what;
        std::string send;
        std::string file; // the file out expected, "" for none
        uint64_t result;
    } cases[] = {
        {"readConfig", word(10) + "readConfig" + word(0), config, 0},
        {"text ending at a zero byte", word(15) + embeddedZero + word(0), config, 0},
        {"argument 1", word(10) + "readConfig" + word(1), "", 4},
        {"no argument", word(10) + "readConfig", "", 4},
        {"another letter case", word(10) + "readconfig", "", 3},
        {"256 bytes without a zero", word(256) + std::string(256, 'r'), "", 3},
        {"257 bytes, not read", word(257), "", 2},
        {"a length cut short", std::string("\0\0", 2), "", 1},
        {"a text cut short", word(20) + "write", "", 1},
    };
    for (const Case &c : cases) {
        TransferClient client(CONFIG_TRANSFER_TEST_PORT);
        ASSERT_EQ(client.word(), 1u) << c.what;
        client.sendBytes(c.send);
        client.finishSending();
        std::string file;
        if (!c.file.empty()) {
            EXPECT_TRUE(client.readFile(&file)) << c.what;
            EXPECT_EQ(file, c.file) << c.what;
        }
        EXPECT_EQ(client.word(), c.result) << c.what;
        EXPECT_TRUE(client.closedByPeer()) << c.what;
    }
    EXPECT_EQ(read10(), "100");
}

TEST_F(ConfigTransferTest, WriteConfigReplacesTheServedMap)
{
    std::string errors = "not sent";
    EXPECT_EQ(writeConfig(configuration(200), &errors), 0u);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(read10(), "200");
    EXPECT_EQ(root.readFile("/kruv/modbusDefault.cfg"), configuration(200));
    EXPECT_EQ(root.readFile("/kruv/modbusDefault.cfg.bak"), configuration(100));
}

// The previous file is back and serves again; the client and the error
// file on disk hold the rejected load's lines.
TEST_F(ConfigTransferTest, ARejectedConfigurationKeepsThePreviousOneServing)
{
    std::string errors;
    EXPECT_EQ(writeConfig(configuration(200) + "11:3:U = = 5\n", &errors), 10u);
    EXPECT_NE(errors.find("Error on line"), std::string::npos) << errors;
    ASSERT_GE(errors.size(), SUMMARY_END.size());
    EXPECT_EQ(errors.substr(errors.size() - SUMMARY_END.size()), SUMMARY_END);
    EXPECT_EQ(root.readFile("/kruv/modbusDefault.cfg"), configuration(100));
    EXPECT_TRUE(until(5000, [&] { return read10() == "100"; })) << fbusmgr->output();
    EXPECT_EQ(root.readFile("/tmp/fbusmgr_configErrorsFile.txt"), errors);
}

// A file that comes short or announces too much is not loaded: the
// previous file is back and the previous map never stopped.
TEST_F(ConfigTransferTest, ACutOrOversizedFileLoadsNothing)
{
    std::string content = configuration(200) + std::string(1000, '/');
    struct Case {
        const char *what;
        uint32_t size;
        size_t sent;
        uint64_t result;
    } cases[] = {
        {"1000 bytes announced, 900 sent", 1000, 900, 1},
        {"a size beyond any configuration", 0xFFFFFFFFu, 0, 4},
    };
    int before = loads();
    for (const Case &c : cases) {
        TransferClient client(CONFIG_TRANSFER_TEST_PORT);
        ASSERT_EQ(client.word(), 1u);
        client.sendCommand("writeConfig");
        client.sendWord(c.size);
        client.sendBytes(content.substr(0, c.sent));
        client.finishSending();
        std::string errors;
        EXPECT_TRUE(client.readFile(&errors)) << c.what;
        EXPECT_EQ(client.word(), c.result) << c.what;
        EXPECT_EQ(root.readFile("/kruv/modbusDefault.cfg"), configuration(100)) << c.what;
        EXPECT_EQ(read10(), "100") << c.what;
    }
    EXPECT_EQ(loads(), before);
}

// A backup left by an earlier exchange is not put in place of a file that
// is gone; without a file, readConfig sends size 0.
TEST_F(ConfigTransferTest, AStaleBackupIsNeverRestored)
{
    ASSERT_EQ(0, remove(root.file("/kruv/modbusDefault.cfg").c_str()));
    root.writeFile("/kruv/modbusDefault.cfg.bak", "stale\n");
    std::string errors;
    EXPECT_EQ(writeConfig("[GLOBAL\n", &errors), 10u);
    EXPECT_NE(fbusmgr->output().find("FBUSMGR: unable to rename modbus configuration file"),
              std::string::npos);
    EXPECT_EQ(root.readFile("/kruv/modbusDefault.cfg.bak"), "stale\n");
    TransferClient client(CONFIG_TRANSFER_TEST_PORT);
    ASSERT_EQ(client.word(), 1u);
    client.sendCommand("readConfig");
    client.sendWord(0);
    std::string file = "not sent";
    EXPECT_TRUE(client.readFile(&file));
    EXPECT_EQ(file, "");
    EXPECT_EQ(client.word(), 13u);
}

// The service serves one client at a time; one that stops sending is
// dropped after the transfer time-out and the next one is served.
TEST_F(ConfigTransferTest, AStalledClientDoesNotHoldTheService)
{
    TransferClient stalled(CONFIG_TRANSFER_TEST_PORT, 20000);
    ASSERT_EQ(stalled.word(), 1u);
    stalled.sendBytes(std::string("\0\0", 2));
    TransferClient next(CONFIG_TRANSFER_TEST_PORT, 20000);
    ASSERT_TRUE(next.connected());
    EXPECT_EQ(stalled.word(), 1u); // short read
    expectGreetedAndServed(next);
}

// A default file that cannot be read at the start (a directory in its
// place, or a file whose reads fail) leaves fbusmgr waiting, and a
// configuration sent over the network then serves.
class UnreadableDefaultTest : public FbusmgrSystemTest
{
};

TEST_F(UnreadableDefaultTest, ANewConfigurationFromTheNetworkRepairsIt)
{
    const std::string config = root.file("/kruv/modbusDefault.cfg");
    const struct {
        const char *what;
        std::function<int()> make;
    } cases[] = {
        {"a directory", [&] { return mkdir(config.c_str(), 0755); }},
        {"a read error", [&] { return symlink("/proc/self/mem", config.c_str()); }},
    };
    ASSERT_NO_FATAL_FAILURE(start("insert 3 RVT\n"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(system(("rm -rf '" + config + "' '" + config + ".bak'").c_str()), 0);
        ASSERT_EQ(c.make(), 0);
        fbusmgr.reset(new Child(root, BinPath("fbusmgr"), {"-v"}));
        ASSERT_TRUE(fbusmgr->waitForOutput("Thread configurationThread was created.", 10000))
            << fbusmgr->output();
        EXPECT_NE(fbusmgr->output().find("configuration scanner: read error on the "
                                         "configuration file\n"),
                  std::string::npos)
            << fbusmgr->output();
        const uint16_t port = FreeLoopbackPort();
        const std::string text =
            "[RTU1]\nENABLE = NO\n[TCP]\nENABLE = YES\nPORT = " + std::to_string(port) +
            "\n[GLOBAL]\n[MAPPING]\n10:3:U = 300\n";
        std::string errors = "not sent";
        EXPECT_EQ(writeConfig(text, &errors), 0u) << fbusmgr->output();
        EXPECT_EQ(errors, "");
        EXPECT_EQ(run(BinPath("mbclient"), {std::to_string(port), "read", "3", "10", "1"}), "300")
            << fbusmgr->output();
        EXPECT_EQ(root.readFile("/kruv/modbusDefault.cfg"), text);
        fbusmgr->stop();
    }
}

// A client that announces a large file and then trickles it, one byte
// now and then, is dropped when its exchange has lasted 30 s: the error
// file (empty: nothing was loaded) and result 1. Its bytes are neither
// loaded nor kept, and the next client, waiting meanwhile, is served.
TEST_F(ConfigTransferTest, ATricklingClientDoesNotHoldTheService)
{
    int before = loads();
    TransferClient trickling(CONFIG_TRANSFER_TEST_PORT);
    ASSERT_EQ(trickling.word(), 1u);
    trickling.sendCommand("writeConfig");
    trickling.sendWord(1000000);
    TransferClient next(CONFIG_TRANSFER_TEST_PORT);
    ASSERT_TRUE(next.connected());
    // Without the bound, the service would wait for it all the 70 s.
    ASSERT_TRUE(trickling.trickle(4000, 70000));
    std::string errors = "not sent";
    EXPECT_TRUE(trickling.readFile(&errors));
    EXPECT_EQ(errors, "");
    EXPECT_EQ(trickling.word(), 1u);
    EXPECT_TRUE(trickling.closedByPeer());

    expectGreetedAndServed(next);
    EXPECT_EQ(root.readFile("/kruv/modbusDefault.cfg"), configuration(100));
    EXPECT_EQ(read10(), "100");
    EXPECT_EQ(loads(), before);
}

} // namespace
