// A fresh, empty configuration for each test, with the configuration
// errors of the test collected in memory.
#pragma once

#include "fbusmgr/config/builders.h"
#include "fbusmgr/config/config_arena.h"
#include "fbusmgr/config/config_errors.h"
#include "fbusmgr/config/lists.h"
#include "fbusmgr/config/register_map.h"
#include "fbusmgr/config/scanner.h"
#include "fbusmgr/config/side_tables.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

class ConfigFixture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        freeConfiguration();
        initConfiguration();
        configErrorsReset();
        lineNumber = 1;
        openErrors();
    }

    void TearDown() override
    {
        closeErrors();
        freeConfiguration();
        ConfigArenaFailAfter(-1);
    }

    // Everything reported since the last clearErrors(), as the error file has it.
    std::string errors()
    {
        fflush(configErrorsFile);
        return std::string(buffer_, length_);
    }

    void clearErrors()
    {
        closeErrors();
        configErrorsReset();
        openErrors();
    }

    // An entry with a right-hand side of its type: a write value for the
    // write spaces, a constant otherwise.
    static AddressItem *define(uint32_t address, int32_t function, uint32_t dataType)
    {
        AddressItem *entry = AddressItemCreate(address, function, dataType);
        if (!entry)
            return nullptr;
        if (entry->function == 5 || entry->function == 6)
            entry->rhs = WriteItemCreate(entry->dataType);
        else
            entry->rhs = ConstantItemCreate(entry->dataType);
        if (is32BitDataType(entry->dataType))
            AddressItemReserveNext(entry);
        return entry;
    }

    // A bit variable holding a constant bit.
    static BitVariableItem *bitVariable(const char *name, uint32_t value = 1)
    {
        BitVariableItem *v = BitVariableDefine(name);
        ConstantItem *c = ConstantItemCreate(E_DATA_TYPE_B);
        c->value = value;
        v->rhs = c;
        c->lhsItem = v;
        return v;
    }

  private:
    void openErrors()
    {
        buffer_ = nullptr;
        length_ = 0;
        configErrorsFile = open_memstream(&buffer_, &length_);
    }

    void closeErrors()
    {
        if (configErrorsFile)
            fclose(configErrorsFile);
        configErrorsFile = nullptr;
        free(buffer_);
        buffer_ = nullptr;
    }

    char *buffer_ = nullptr;
    size_t length_ = 0;
};
