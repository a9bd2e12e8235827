// The demo rack's configuration loads, and its registers read the RVT4
// card of slot 3 through the register engine.
#include "fbusmgr/config/config_errors.h"
#include "fbusmgr/config/loader.h"
#include "tests/fbusmgr/engine_fixture.h"
#include "tests/support/proc.h"

#include <cstdlib>
#include <string>

namespace
{

// The test loads the demo configuration from the source tree, which it finds by cutting this
// source's own path before /tests/fbusmgr/, then looks up two registers and evaluates them against
// a slot image filled by hand. The first evaluation comes before the card exists, the later ones
// after a new generation.
std::string sourceRoot()
{
    std::string file = __FILE__;
    return file.substr(0, file.rfind("/tests/fbusmgr/"));
}

class DemoConfig : public EngineFixture
{
  protected:
    void SetUp() override
    {
        setenv("KRUV_ROOT", root.path().c_str(), 1);
        EngineFixture::SetUp();
    }
    TempRoot root;
};

TEST_F(DemoConfig, LoadsAndReadsTheRvtCardOfSlotThree)
{
    std::string path = sourceRoot() + "/sim/demo_modbus.cfg";
    ASSERT_EQ(configLoadFile(path.c_str(), nullptr, nullptr), E_CONFIG_LOAD_ACCEPTED)
        << root.readFile("/tmp/fbusmgr_configErrorsFile.txt");
    AddressItem *word = AddressItemLookup(110, 4);
    AddressItem *slots = AddressItemLookup(121, 4);
    ASSERT_TRUE(word && word->rhs && slots && slots->rhs);
    EXPECT_EQ(eval(word->rhs).result, E_MODBUS_SLAVE_DEVICE_BUSY); // no card yet
    slotImages[3].cardType = CARD_TYPE_RVT4;
    slotStatus = 1u << 3;
    put16(3, 460, 1); // record_ok
    put16(3, 0, 1234);
    // The busy answer above is cached in the item; without a new generation it would be returned
    // again.
    nextValueGeneration();
    Evaluation e = eval(word->rhs);
    EXPECT_EQ(e.result, E_MODBUS_OK);
    EXPECT_EQ(e.value, 1234u);
    EXPECT_EQ(eval(slots->rhs).value, 8u);
}

} // namespace
