// fbusmgr as a program on the simulated rack, in a network namespace of
// the test's own (fbusmgr's configuration transfer service listens on its
// fixed port 16002), with the Modbus masters the tests run against it.
#pragma once

#include "tests/fbusmgr/master_programs.h"
#include "tests/support/transfer_client.h"
#include "tests/support/netns.h"
#include "tests/support/rack_system.h"

#include <memory>
#include <string>
#include <vector>

#define FBUSMGR_LOADED "Exiting configModbus function with return value 1"
#define FBUSMGR_REJECTED "Exiting configModbus function with return value 0"

enum { CONFIG_TRANSFER_TEST_PORT = 16002 };

class FbusmgrSystemTest : public RackSystemTest
{
  protected:
    void SetUp() override
    {
        RackSystemTest::SetUp();
        std::string why;
        if (!EnterPrivateNetwork(&why))
            GTEST_SKIP() << "needs a network namespace of its own for port 16002: " << why;
    }
    void TearDown() override
    {
        if (fbusmgr)
            fbusmgr->stop();
        RackSystemTest::TearDown();
    }

    // fbusmgr with `config` as its named file, once the load has ended
    // with `verdict`.
    void startFbusmgr(const std::string &config, const char *verdict = FBUSMGR_LOADED)
    {
        root.writeFile("/kruv/test.cfg", config);
        fbusmgr.reset(
            new Child(root, BinPath("fbusmgr"), {"-v", "-f", root.file("/kruv/test.cfg")}));
        ASSERT_TRUE(fbusmgr->waitForOutput(verdict, 10000)) << fbusmgr->output();
        ASSERT_TRUE(fbusmgr->waitForOutput("Thread configurationThread was created.", 5000));
    }

    std::string run(const std::string &program, const std::vector<std::string> &args)
    {
        std::string out;
        RunProgram(root, program, args, &out, 15000);
        return TrimOutput(out);
    }
    // pymaster.py on a TCP port or a serial line (a path).
    std::string pymodbus(const std::string &where, std::vector<std::string> args)
    {
        args.insert(args.begin(), {TestSourcePath("pymaster.py"), where});
        return run("/usr/bin/python3", args);
    }
    // Asks `read` until it answers `expected`; false after about 5 s.
    bool pyReadUntil(const std::string &where, const std::vector<std::string> &read,
                     const std::string &expected)
    {
        return until(
            8000, [&] { return pymodbus(where, read) == expected; }, 50);
    }

    // writeConfig of `content`: the error file sent back and the result.
    uint64_t writeConfig(const std::string &content, std::string *errors)
    {
        TransferClient c(CONFIG_TRANSFER_TEST_PORT);
        EXPECT_EQ(c.word(), 1u);
        c.sendCommand("writeConfig");
        c.sendFile(content);
        EXPECT_TRUE(c.readFile(errors));
        return c.word();
    }

    std::unique_ptr<Child> fbusmgr;
};
