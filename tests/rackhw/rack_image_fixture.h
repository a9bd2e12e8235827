// A private bus image for in-process tests of the card drivers: the
// driver's bus cycles go through the bridge model to an image in a fresh
// root, and the test puts cards and DPRAM words straight into the image.
#pragma once

#include "platform/vmebus_image.h"
#include "rackhw/vme.h"
#include "tests/support/proc.h"

#include <gtest/gtest.h>

#include <cstdlib>

class RackImageTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        setenv("KRUV_ROOT", root.path().c_str(), 1);
        image = VmeBusMap(true);
        ASSERT_NE(image, nullptr);
        Map_VME();
    }
    void TearDown() override
    {
        VmeBusUnmap(image);
    }

    // A card of `type` in `slot`: word 0 set, the slot answering on the bus.
    void card(int slot, uint16_t type)
    {
        poke(slot, 0, type);
        VmeStore8(&image->slot[slot].present, 1);
    }
    void pull(int slot)
    {
        VmeStore8(&image->slot[slot].present, 0);
    }
    void poke(int slot, uint32_t offset, uint16_t value)
    {
        VmeStore16(VmeDpramWord(image, slot, offset), value);
    }
    void poke32(int slot, uint32_t offset, uint32_t value)
    {
        poke(slot, offset, (uint16_t)(value >> 16));
        poke(slot, offset + 2, (uint16_t)value);
    }
    uint16_t peek(int slot, uint32_t offset)
    {
        return VmeLoad16(VmeDpramWord(image, slot, offset));
    }
    uint32_t peek32(int slot, uint32_t offset)
    {
        return (uint32_t)peek(slot, offset) << 16 | peek(slot, offset + 2);
    }

    TempRoot root;
    VmeBusImage *image = nullptr;
};
