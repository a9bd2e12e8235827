// Items of the register map built by hand against prepared slot images,
// for the register engine's tests. Each test starts from an empty
// configuration and a new data generation.
#pragma once

#include "fbusmgr/config/config_arena.h"
#include "fbusmgr/config/fbus_state.h"
#include "fbusmgr/config/lists.h"
#include "fbusmgr/config/register_map.h"
#include "fbusmgr/config/side_tables.h"
#include "fbusmgr/config/tokens.h"
#include "fbusmgr/register_engine.h"

#include <gtest/gtest.h>

#include <cstring>

// The fixture gives each test an empty configuration, zeroed slot images and helpers that allocate
// items with ConfigNew. A test fills the images with put16 and put32, builds items that point into
// them and calls eval, which returns what getItemValue delivers as one Evaluation. An evaluated
// item keeps its answer until nextValueGeneration is called.
struct Evaluation {
    uint32_t result;
    uint32_t value;
    uint32_t dataType;
};

class EngineFixture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        freeConfiguration();
        initConfiguration();
        globalOptions.isFullyCompatible = 0;
        memset(slotImages, 0, sizeof slotImages);
        nextValueGeneration();
    }
    void TearDown() override
    {
        freeConfiguration();
    }

    template <typename T> static T *item(uint32_t kind)
    {
        // The caller must pass the kind that fits T; nothing here checks it.
        T *p = ConfigNew<T>();
        RhsItemInitHead(p, kind);
        return p;
    }
    static ConstantItem *constant(uint32_t value, uint32_t dataType = E_DATA_TYPE_U)
    {
        ConstantItem *c = item<ConstantItem>(E_ITEM_TYPE_CONSTANT);
        c->value = value;
        c->dataType = dataType;
        return c;
    }
    static uint32_t floatBits(float f)
    {
        uint32_t b;
        memcpy(&b, &f, 4);
        return b;
    }
    // A card value of `slot` at byte `at` of its card data.
    static ValueItem *cardValue(uint32_t slot, uint32_t cardType, uint32_t at, uint32_t nativeType,
                                int statusAt = -1)
    {
        ValueItem *v = item<ValueItem>(E_ITEM_TYPE_VALUE);
        v->slot = slot;
        v->cardType = cardType;
        // The item keeps pointers into the slot image, not a copy, so later put16 and put32 calls
        // change what it reads. A negative statusAt leaves status null, which means no
        // availability word.
        v->offset = slotImages[slot].cardData + at;
        v->status = statusAt < 0 ? nullptr : slotImages[slot].cardData + statusAt;
        v->nativeType = nativeType;
        return v;
    }
    static void put16(uint32_t slot, uint32_t at, uint16_t v)
    {
        memcpy(slotImages[slot].cardData + at, &v, 2);
    }
    static void put32(uint32_t slot, uint32_t at, uint32_t v)
    {
        memcpy(slotImages[slot].cardData + at, &v, 4);
    }
    static Evaluation eval(RhsItem *i, uint32_t value = 0xDEAD, uint32_t dataType = 99)
    {
        // The start values 0xDEAD and 99 are unlikely answers, so a test can tell whether
        // getItemValue wrote value and type or left them alone.
        Evaluation e{0, value, dataType};
        e.result = getItemValue(i, &e.value, &e.dataType);
        return e;
    }
    static LinkedList *list(std::initializer_list<void *> entries)
    {
        LinkedList *l = ListCreate();
        for (void *e : entries)
            ListAdd(l, e);
        return l;
    }
};
