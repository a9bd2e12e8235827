// fbusmgr on the simulated rack for tests with real Modbus TCP masters:
// racksim with a rack text, rackmgr, and fbusmgr serving a configuration
// on a free loopback port, in a root of the test's own; the masters are
// mbpoll, pymodbus (pymaster.py) and a libmodbus client (mbclient).
#pragma once

#include "tests/fbusmgr/master_programs.h"
#include "tests/support/netns.h"
#include "tests/support/proc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class ModbusRackTest : public ::testing::Test
{
  protected:
    // Starts the three programs; `configuration` makes the configuration
    // text for the port, and must map holding register 10 to the constant
    // 100: the first read of it that answers 100 says the rack data are in.
    void start(const std::string &rackText,
               const std::function<std::string(uint16_t port)> &configuration)
    {
        // fbusmgr also listens on the fixed transfer port: a namespace of
        // its own where the system allows one.
        std::string why;
        EnterPrivateNetwork(&why);
        port_ = FreeLoopbackPort();
        root_.writeFile("/rack.txt", rackText);
        racksim_ = std::make_unique<Child>(root_, BinPath("racksim"),
                                           std::vector<std::string>{root_.file("/rack.txt")});
        ASSERT_TRUE(racksim_->waitForOutput("racksim: ready", 10000)) << racksim_->output();
        rackmgr_ = std::make_unique<Child>(root_, BinPath("rackmgr"), std::vector<std::string>{});
        ASSERT_TRUE(rackmgr_->waitForName("rackmgr", 10000)) << rackmgr_->output();
        root_.writeFile("/kruv/test.cfg", configuration(port_));
        fbusmgr_ = std::make_unique<Child>(
            root_, BinPath("fbusmgr"),
            std::vector<std::string>{"-v", "-f", root_.file("/kruv/test.cfg")});
        ASSERT_TRUE(
            fbusmgr_->waitForOutput("Exiting configModbus function with return value 1", 10000))
            << fbusmgr_->output();
        ASSERT_TRUE(waitRead({"read", "3", "10", "1"}, "100", 100)) << fbusmgr_->output();
    }
    void TearDown() override
    {
        for (auto *c : {&fbusmgr_, &rackmgr_, &racksim_})
            if (*c)
                (*c)->stop();
    }

    std::string run(const std::string &program, const std::vector<std::string> &args)
    {
        std::string out;
        RunProgram(root_, program, args, &out, 10000);
        return TrimOutput(out);
    }
    std::string libmodbus(std::vector<std::string> args)
    {
        args.insert(args.begin(), std::to_string(port_));
        return run(BinPath("mbclient"), args);
    }
    std::string pymodbus(std::vector<std::string> args)
    {
        args.insert(args.begin(), {TestSourcePath("pymaster.py"), std::to_string(port_)});
        return run("/usr/bin/python3", args);
    }
    // mbpoll's values, one "[address]: value" line each, as "v v ...".
    std::string mbpoll(const std::vector<std::string> &options, const std::string &start,
                       const std::string &count)
    {
        std::vector<std::string> args = {"-m", "tcp", "-p", std::to_string(port_),
                                         "-a", "1",   "-0", "-1",
                                         "-r", start, "-c", count};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("127.0.0.1");
        std::string out = run("/usr/bin/mbpoll", args), values;
        for (size_t at = out.find("]: \t"); at != std::string::npos;
             at = out.find("]: \t", at + 1)) {
            size_t end = out.find_first_of(" \n", at + 4); // "65535 (-1)": the first form
            values += (values.empty() ? "" : " ") + out.substr(at + 4, end - at - 4);
        }
        return values.empty() ? out : values;
    }
    void ctl(const std::vector<std::string> &args)
    {
        std::string out;
        ASSERT_EQ(RunProgram(root_, BinPath("racksim-ctl"), args, &out), 0) << out;
    }
    // Waits until a libmodbus read gives `expected`, `tries` reads 50 ms apart.
    bool waitRead(const std::vector<std::string> &read, const std::string &expected,
                  int tries = 100)
    {
        for (int i = 0; i < tries; i++) {
            if (libmodbus(read) == expected)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    TempRoot root_;
    uint16_t port_ = 0;
    std::unique_ptr<Child> racksim_, rackmgr_, fbusmgr_;
};
