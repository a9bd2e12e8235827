// fbusmgr as a program: started beside racksim and rackmgr in a root of
// its own, judged by its log lines and files.
#include "tests/support/netns.h"
#include "tests/support/proc.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <sys/stat.h>

namespace
{

#define SETTINGS "[TCP]\nENABLE = NO\n[GLOBAL]\nIS_FULLY_COMPATIBLE = NO\n[MAPPING]\n"
const char *const GOOD_CONFIG =
    "[RTU1]\nENABLE = NO\n" SETTINGS "10:3:U = 100\n71:4:U = SLOT_STATUS\n";
const char *const BAD_CONFIG = "[RTU1]\nENABLE = NO\n" SETTINGS "10:3:U = 100\n11:3:U = = 5\n";
const char *const LOADED = "Exiting configModbus function with return value 1";
const char *const REJECTED = "Exiting configModbus function with return value 0";

class FbusmgrE2E : public ::testing::Test
{
  protected:
    // fbusmgr listens on the fixed transfer port: a namespace of its own
    // where the system allows one.
    void SetUp() override
    {
        std::string why;
        EnterPrivateNetwork(&why);
    }
    void TearDown() override
    {
        for (auto *c : {&fbusmgr, &rackmgr, &racksim})
            if (*c)
                (*c)->stop();
    }
    void startRack(const std::string &rackFile)
    {
        root.writeFile("/rack.txt", rackFile);
        racksim.reset(new Child(root, BinPath("racksim"), {root.file("/rack.txt")}));
        ASSERT_TRUE(racksim->waitForOutput("racksim: ready", 10000)) << racksim->output();
        rackmgr.reset(new Child(root, BinPath("rackmgr"), {}));
        ASSERT_TRUE(rackmgr->waitForName("rackmgr", 10000)) << rackmgr->output();
    }
    void startFbusmgr(const std::vector<std::string> &args)
    {
        fbusmgr.reset(new Child(root, BinPath("fbusmgr"), args));
    }
    void ctl(const std::vector<std::string> &args)
    {
        std::string out;
        ASSERT_EQ(RunProgram(root, BinPath("racksim-ctl"), args, &out), 0) << out;
    }

    TempRoot root;
    std::unique_ptr<Child> racksim, rackmgr, fbusmgr;
};

// The named file is copied over the default file and loaded; the slot
// images follow the rack, and a missing zqrmgr does not hold the rack data.
TEST_F(FbusmgrE2E, ServesANamedConfigurationAndFollowsTheRack)
{
    startRack("insert 3 RVT\n");
    root.writeFile("/kruv/test.cfg", GOOD_CONFIG);
    startFbusmgr({"-v", "-f", root.file("/kruv/test.cfg")});
    ASSERT_TRUE(fbusmgr->waitForOutput(LOADED, 10000)) << fbusmgr->output();
    EXPECT_EQ(root.readFile("/kruv/modbusDefault.cfg"), GOOD_CONFIG);
    ASSERT_TRUE(fbusmgr->waitForOutput("SlotStatus change 0 -> 8", 5000)) << fbusmgr->output();
    EXPECT_NE(fbusmgr->output().find("Zqrmgr not found! error="), std::string::npos);
    EXPECT_NE(fbusmgr->output().find("Thread dataCopierThread was created."), std::string::npos);
    ctl({"remove", "3"});
    EXPECT_TRUE(fbusmgr->waitForOutput("SlotStatus change 8 -> 0", 3000)) << fbusmgr->output();
    ctl({"insert", "3", "RVT"});
    EXPECT_TRUE(fbusmgr->waitForOutput("SlotStatus change 0 -> 8\n", 3000));
    EXPECT_TRUE(fbusmgr->running());
}

TEST_F(FbusmgrE2E, SyntaxErrorRejectsTheConfigurationWithItsErrorFile)
{
    root.writeFile("/kruv/modbusDefault.cfg", BAD_CONFIG);
    startFbusmgr({"-v"});
    ASSERT_TRUE(fbusmgr->waitForOutput(REJECTED, 10000)) << fbusmgr->output();
    ASSERT_TRUE(fbusmgr->waitForOutput(
        "FBUSMGR has no valid configuration. Waiting for a new one from the network", 5000));
    // No rackmgr: the first copy still happened, the fetch goes on failing.
    EXPECT_NE(fbusmgr->output().find("rackmgr not found"), std::string::npos);
    std::string errors = root.readFile("/tmp/fbusmgr_configErrorsFile.txt");
    EXPECT_NE(errors.find("Error on line 9"), std::string::npos) << errors;
    const std::string summary =
        "Max number of errors displayed is 40.\nThe total number of errors is 1 .\n";
    ASSERT_GE(errors.size(), summary.size());
    EXPECT_EQ(errors.substr(errors.size() - summary.size()), summary);
    EXPECT_TRUE(fbusmgr->running());
}

TEST_F(FbusmgrE2E, WithoutAFileNameTheDefaultFileIsLoaded)
{
    root.writeFile("/kruv/modbusDefault.cfg", GOOD_CONFIG);
    startFbusmgr({"-v"});
    ASSERT_TRUE(fbusmgr->waitForOutput(LOADED, 10000)) << fbusmgr->output();
    EXPECT_NE(fbusmgr->output().find("Start configuration of Modbus server with file " +
                                     root.file("/kruv/modbusDefault.cfg")),
              std::string::npos);
    EXPECT_NE(fbusmgr->output().find("FBUSTCPMGR the TCPIP option isn't enabled"),
              std::string::npos);
}

// Naming the default file itself must not empty it on the way.
TEST_F(FbusmgrE2E, TheDefaultFileNamedItselfIsLoadedWhole)
{
    root.writeFile("/kruv/modbusDefault.cfg", GOOD_CONFIG);
    startFbusmgr({"-v", "-f", root.file("/kruv/modbusDefault.cfg")});
    ASSERT_TRUE(fbusmgr->waitForOutput(LOADED, 10000)) << fbusmgr->output();
    EXPECT_EQ(root.readFile("/kruv/modbusDefault.cfg"), GOOD_CONFIG);
}

// A named file whose name does not fit the name buffer is refused, not cut
// to a name that may be another file's: the default file is loaded and
// stays as it was, and tracing goes on.
TEST_F(FbusmgrE2E, ANameTooLongIsRefusedAndTheDefaultFileLoaded)
{
    std::string dir = root.file("/kruv/");
    if (dir.size() >= 60)
        GTEST_SKIP() << "the test root's path is too long to build the names";
    const std::string cut = dir + std::string(63 - dir.size(), 'c'); // the 63 characters kept
    const std::string named = cut + ".cfg";
    root.writeFile("/kruv/" + cut.substr(dir.size()), BAD_CONFIG);
    root.writeFile("/kruv/" + named.substr(dir.size()), BAD_CONFIG);
    root.writeFile("/kruv/modbusDefault.cfg", GOOD_CONFIG);
    startFbusmgr({"-v", "-f", named});
    ASSERT_TRUE(fbusmgr->waitForOutput(LOADED, 10000)) << fbusmgr->output();
    std::string out = fbusmgr->output();
    EXPECT_NE(out.find("fbusmgr: file name refused, longer than 63 characters: " + named),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Start configuration of Modbus server with file " +
                       root.file("/kruv/modbusDefault.cfg")),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Thread dataCopierThread was created."), std::string::npos);
    EXPECT_EQ(root.readFile("/kruv/modbusDefault.cfg"), GOOD_CONFIG);
}

TEST_F(FbusmgrE2E, AMissingNamedFileEndsTheProgramBeforeItStarts)
{
    root.writeFile("/kruv/modbusDefault.cfg", GOOD_CONFIG);
    std::string out;
    int code = RunProgram(root, BinPath("fbusmgr"), {root.file("/kruv/none.cfg"), "-v"}, &out);
    EXPECT_GT(code, 0) << out;
    EXPECT_NE(out.find("Configuration file (" + root.file("/kruv/none.cfg") +
                       ") can't be copied to the default file (/kruv/modbusDefault.cfg)"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("dataCopierThread"), std::string::npos) << out;
    EXPECT_EQ(root.readFile("/kruv/modbusDefault.cfg"), GOOD_CONFIG);
}

// A default file that cannot be read (here a directory) loads nothing: the
// scanner's line and the load's result stay in the log, and the program
// goes on waiting for a configuration from the network.
TEST_F(FbusmgrE2E, AnUnreadableDefaultFileLeavesTheProgramWaiting)
{
    ASSERT_EQ(mkdir(root.file("/kruv/modbusDefault.cfg").c_str(), 0755), 0);
    startFbusmgr({"-v"});
    ASSERT_TRUE(fbusmgr->waitForOutput(
        "FBUSMGR has no valid configuration. Waiting for a new one from the network\n", 10000))
        << fbusmgr->output();
    ASSERT_TRUE(fbusmgr->waitForOutput("Thread configurationThread was created.\n", 5000))
        << fbusmgr->output();
    const std::string out = fbusmgr->output();
    EXPECT_NE(out.find("configuration scanner: read error on the configuration file\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Exiting configModbus function with return value -1"), std::string::npos)
        << out;
    EXPECT_TRUE(fbusmgr->running());
}

// A configuration that enables an RTU line whose device does not exist is
// refused with state 5 and the device named in the error file.
TEST_F(FbusmgrE2E, AnRtuDeviceThatCannotOpenFailsTheStart)
{
    root.writeFile("/kruv/modbusDefault.cfg",
                   "[RTU2]\nENABLE = YES\nDEVICE = SERIAL_B\n" SETTINGS "10:3:U = 1\n");
    startFbusmgr({"-v"});
    ASSERT_TRUE(fbusmgr->waitForOutput(REJECTED, 10000)) << fbusmgr->output();
    EXPECT_NE(fbusmgr->output().find("rtuThread for section 1 device 1 unable to create"),
              std::string::npos);
    EXPECT_NE(root.readFile("/tmp/fbusmgr_configErrorsFile.txt")
                  .find("Unable to open the RTU communication for device 1 on this KRUV.\n"),
              std::string::npos);
}

// Broken pipes are ignored from the start, before the first server opens
// a socket: even while the configuration waits for the rack data.
TEST_F(FbusmgrE2E, BrokenPipesAreIgnoredFromTheStart)
{
    root.writeFile("/kruv/modbusDefault.cfg", GOOD_CONFIG);
    startFbusmgr({"-v"});
    ASSERT_TRUE(fbusmgr->waitForOutput("Thread dataCopierThread was created.", 10000));
    std::ifstream status("/proc/" + std::to_string(fbusmgr->pid()) + "/status");
    std::string line, ignored;
    while (std::getline(status, line))
        if (line.rfind("SigIgn:", 0) == 0)
            ignored = line.substr(7);
    ASSERT_FALSE(ignored.empty());
    unsigned long long mask = std::stoull(ignored, nullptr, 16);
    EXPECT_TRUE(mask & (1ull << (SIGPIPE - 1))) << ignored;
}

} // namespace
