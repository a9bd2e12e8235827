// A simulated ZQR16 card for a system test: zqrsim on a loopback address
// and a port of its own choosing, in the test's root, driven with
// zqrsim-ctl; and the words of its entry in the card list.
#pragma once

#include "tests/support/proc.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class ZqrCardSim
{
  public:
    ZqrCardSim(const TempRoot &root, const std::string &name,
               const std::string &address = "127.0.0.1")
        : root_(root), name_(name), address_(address)
    {
    }

    // Starts the card (on the port it had before, after a stop) and waits
    // until it serves; false when it does not come up.
    bool start()
    {
        std::vector<std::string> args = {"-a", address_, "-n", name_};
        if (beta1_)
            args.push_back("-1");
        args.push_back(std::to_string(port_));
        child_.reset(new Child(root_, BinPath("zqrsim"), args));
        if (!child_->waitForOutput("zqrsim: ready port=", 10000) ||
            (beta1_ && !child_->waitForOutput(" data=", 10000)))
            return false;
        std::string out = child_->output();
        size_t at = out.rfind("ready port=");
        port_ = static_cast<uint16_t>(std::stoi(out.substr(at + 11)));
        if (beta1_) {
            sysPort_ = static_cast<uint16_t>(std::stoi(out.substr(out.find(" sys=", at) + 5)));
            dataPort_ = static_cast<uint16_t>(std::stoi(out.substr(out.find(" data=", at) + 6)));
        }
        return true;
    }
    void stop()
    {
        if (child_)
            child_->stop();
    }

    // One zqrsim-ctl command; its output. A refused command fails the test.
    std::string ctl(const std::vector<std::string> &args)
    {
        std::vector<std::string> all = {name_};
        all.insert(all.end(), args.begin(), args.end());
        std::string out;
        EXPECT_EQ(RunProgram(root_, BinPath("zqrsim-ctl"), all, &out), 0) << out;
        return out;
    }

    // The card speaks beta 1 (set before start).
    void useBeta1()
    {
        beta1_ = true;
    }

    // The card-list words of this card in `slot`: a QLP V2 card, or a
    // beta-1 card with its three ports and an NTP server.
    std::string listEntry(int slot, const std::string &extra = "") const
    {
        if (beta1_)
            return "cardIpAddress=" + address_ + " cardConfigurationPort=" + std::to_string(port_) +
                   " sysConfigPort=" + std::to_string(sysPort_) +
                   " cardDataPort=" + std::to_string(dataPort_) + " ntpServer=10.0.0.1 version=1 " +
                   extra + (extra.empty() ? "" : " ") + "slotID=" + std::to_string(slot) + "\n";
        return "cardIpAddress=" + address_ + " cardConfigurationPort=" + std::to_string(port_) +
               " version=2 " + extra + (extra.empty() ? "" : " ") +
               "slotID=" + std::to_string(slot) + "\n";
    }

    const std::string &address() const
    {
        return address_;
    }
    uint16_t port() const
    {
        return port_;
    }
    Child &process()
    {
        return *child_;
    }

  private:
    const TempRoot &root_;
    std::string name_, address_;
    uint16_t port_ = 0, sysPort_ = 0, dataPort_ = 0;
    bool beta1_ = false;
    std::unique_ptr<Child> child_;
};
