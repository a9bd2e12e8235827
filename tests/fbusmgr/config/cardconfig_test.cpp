// Configuration files that bind registers to the cards of a rack, loaded
// as the field-bus server loads them (through the cfgload driver): a file
// with every card family loads with an empty error file; card forms with
// numbers out of range give their messages on their lines.
#include "fbusmgr/config/config_errors.h"
#include "tests/support/proc.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

std::string dataFile(const std::string &name)
{
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/data/" + name;
}

TEST(CardConfigTest, RackOfEveryCardFamilyLoadsWithAnEmptyErrorFile)
{
    TempRoot root;
    std::string out;
    EXPECT_EQ(RunProgram(root, "cfgload", {dataFile("rack_cards.cfg")}, &out), 0) << out;
    EXPECT_NE(out.find("rack_cards.cfg: accepted (parse result 0)"), std::string::npos) << out;
    EXPECT_EQ(root.readFile(CONFIG_ERRORS_FILE), "");
}

TEST(CardConfigTest, BadSlotsChannelsAndOutputsAreReportedOnTheirLines)
{
    TempRoot root;
    std::string out;
    EXPECT_EQ(RunProgram(root, "cfgload", {dataFile("rack_cards_errors.cfg")}, &out), 1) << out;
    EXPECT_NE(out.find("rack_cards_errors.cfg: rejected (parse result 0)"), std::string::npos)
        << out;
    EXPECT_EQ(root.readFile(CONFIG_ERRORS_FILE),
              "Line 7: Illegal slot number (2)\n"
              "Line 8: Illegal slot number (30)\n"
              "Line 9: Illegal channel (5)\n"
              "Line 10: Illegal output number (3)\n"
              "Line 11: Illegal multi-channel (35)\n"
              "Line 12: Illegal channel (9)\n"
              "Line 13: Illegal advanced function (41)\n"
              "Line 14: Illegal channel (20)\n"
              "Line 15: Illegal band number (20)\n"
              "Line 16: Illegal output number (21)\n"
              "Line 17: Illegal dynamic processing block (17)\n"
              "Line 18: Illegal advanced function (37)\n"
              "Line 19: Invalid function type specified for requested item\n"
              "Line 20: Invalid function type (3) for BIT operation\n"
              "Line 21: Invalid board type for scaling operation\n"
              "Line 22: Invalid Function for COMMAND definition\n"
              "Line 23: Illegal band number (20)\n"
              "Max number of errors displayed is 40.\nThe total number of errors is 17 .\n");
}

} // namespace
