// Fixtures of the Modbus tests: a register map loaded from configuration
// text in a private root, requests run through decodeModbus, and a
// recording stand-in for rackmgr that keeps every request it receives.
#pragma once

#include "common/rack_protocol.h"
#include "fbusmgr/config/builders.h"
#include "fbusmgr/config/config_errors.h"
#include "fbusmgr/config/loader.h"
#include "fbusmgr/config/register_map.h"
#include "fbusmgr/modbus_decode.h"
#include "platform/msg.h"
#include "tests/fbusmgr/fake_rack_server.h"
#include "tests/support/proc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A request to rackmgr as the stand-in received it.
struct RecordedRequest {
    uint32_t code;
    uint16_t slot;
    Bytes data;
};

// Registers under `name` in the root in force, answers every request with
// status 0 and no data, and records it.
class RecordingRack
{
  public:
    explicit RecordingRack(const char *name = RACKMGR_NAME)
    {
        attached_ = server_.start(name, [this](const RackRequestHeader &h, const uint8_t *data,
                                               std::vector<uint8_t> &reply) {
            std::lock_guard<std::mutex> hold(mutex_);
            requests_.push_back(RecordedRequest{h.code, h.slot, Bytes(data, data + h.length)});
            reply.assign(sizeof(RackReplyHeader), 0);
            return reply.size();
        });
    }
    bool attached() const
    {
        return attached_;
    }
    std::vector<RecordedRequest> requests()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return requests_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        requests_.clear();
    }

  private:
    std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
    FakeRackServer server_; // last: stopped before the records it fills go
    bool attached_ = false;
};

// A private root for the test process, and a map loaded from text.
class ModbusMapFixture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        setenv("KRUV_ROOT", root_.path().c_str(), 1);
    }
    void TearDown() override
    {
        freeConfiguration();
        unsetenv("KRUV_ROOT");
    }

    // Loads a configuration of the [MAPPING] lines given; `head` holds the
    // sections before [MAPPING].
    void load(const std::string &mapping,
              const std::string &head = "[RTU1]\nENABLE = NO\n[TCP]\nENABLE = NO\n[GLOBAL]\n")
    {
        root_.writeFile("/kruv/test.cfg", head + "[MAPPING]\n" + mapping);
        int r = configLoadFile(root_.file("/kruv/test.cfg").c_str(), nullptr, nullptr);
        ASSERT_EQ(r, E_CONFIG_LOAD_ACCEPTED) << root_.readFile(CONFIG_ERRORS_FILE);
    }

    // A command register at `address` of space 6 with its read twin in space 3.
    static CommandItem *command(uint32_t address, uint8_t slot, uint32_t card, uint32_t what,
                                uint32_t speedChannel = 0)
    {
        RhsItem *item = RhsItemCreate(0, 0, E_ITEM_TYPE_COMMAND);
        int r = speedChannel ? CommandRvtTachoParam(item, slot, speedChannel, what)
                             : CommandCreate(item, slot, card, what);
        EXPECT_EQ(r, 0);
        AddressItem *w = AddressItemCreate(address, 6, E_DATA_TYPE_U);
        AddressItem *twin = AddressItemCreate(address, 3, E_DATA_TYPE_U);
        w->rhs = twin->rhs = item;
        item->lhsItem = twin;
        return static_cast<CommandItem *>(item);
    }

    // The response to a request (unit identifier first) as bytes.
    static Bytes ask(const Bytes &request, uint32_t *code = nullptr)
    {
        uint8_t response[MODBUS_MAX_RESPONSE];
        uint32_t length = 0;
        uint32_t r =
            decodeModbus(request.data(), static_cast<uint32_t>(request.size()), response, &length);
        if (code)
            *code = r;
        return Bytes(response, response + length);
    }

    static Bytes readRequest(uint8_t fc, uint16_t start, uint16_t quantity)
    {
        return {
            1, fc, uint8_t(start >> 8), uint8_t(start), uint8_t(quantity >> 8), uint8_t(quantity)};
    }

    static Bytes writeOne(uint16_t address, uint16_t value, uint8_t fc = 6)
    {
        return {
            1, fc, uint8_t(address >> 8), uint8_t(address), uint8_t(value >> 8), uint8_t(value)};
    }

    // A writable entry of space 6 or 5 with its read twin sharing the item.
    static WriteItem *writable(uint32_t address, int32_t space, uint32_t dataType)
    {
        AddressItem *w = AddressItemCreate(address, space, dataType);
        AddressItem *twin = AddressItemCreate(address, space == 5 ? 1 : 3, dataType);
        WriteItem *item = WriteItemCreate(w->dataType);
        w->rhs = twin->rhs = item;
        item->lhsItem = twin;
        if (is32BitDataType(w->dataType)) {
            AddressItemReserveNext(w);
            AddressItemReserveNext(twin);
        }
        return item;
    }

    static Bytes writeRegisters(uint16_t start, const std::vector<uint16_t> &words)
    {
        uint16_t n = static_cast<uint16_t>(words.size());
        Bytes r = {1,
                   16,
                   uint8_t(start >> 8),
                   uint8_t(start),
                   uint8_t(n >> 8),
                   uint8_t(n),
                   uint8_t(n * 2)};
        for (uint16_t w : words) {
            r.push_back(uint8_t(w >> 8));
            r.push_back(uint8_t(w));
        }
        return r;
    }

    // The register words of an fc 3 or 4 read.
    static std::vector<uint16_t> words(uint8_t fc, uint16_t start, uint16_t quantity)
    {
        Bytes r = ask(readRequest(fc, start, quantity));
        std::vector<uint16_t> out;
        if (r.size() < 3 || r[1] != fc)
            return out;
        for (size_t i = 3; i + 1 < r.size(); i += 2)
            out.push_back(static_cast<uint16_t>(r[i] << 8 | r[i + 1]));
        return out;
    }

    TempRoot root_;
};
