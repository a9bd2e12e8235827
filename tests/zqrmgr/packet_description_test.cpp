// The packet-description decoder on documents written by the test: which
// output references are stored where, the header offsets, the running
// offsets of the blocks, and the documents that are refused.
#include "tests/support/proc.h"
#include "zqrmgr/packet_description.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{

const char *const PATH = "/tmp/zqr_packetDesciption.xml";

std::string block(const std::string &ref, const std::string &children)
{
    return "<OutputBlock Ref=\"" + ref + "\">" + children + "</OutputBlock>\n";
}

std::string value(const std::string &name, const std::string &offset)
{
    return "<Value Name=\"" + name + "\" Offset=\"" + offset + "\"/>";
}

const std::string SCALAR = value("Value", "3") + value("Flags", "4") + value("Severity", "5");

std::string document(const std::string &body,
                     const std::string &ns = "http://www.kolta.com/fyt/qlp/data")
{
    return "<?xml version=\"1.0\"?>\n<Zqr16ExtractedData xmlns=\"" + ns + "\">\n" + body +
           "</Zqr16ExtractedData>\n";
}

class PacketDescription : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        setenv("KRUV_ROOT", root.path().c_str(), 1);
    }
    int decode(const std::string &text)
    {
        root.writeFile(PATH, text);
        return DecodePacketDescription(PATH, &layout);
    }
    TempRoot root;
    ZqrPacketLayout layout;
};

TEST_F(PacketDescription, OutputReferencesByTheirFields)
{
    struct Case {
        const char *ref;
        int result;
        int tacho, dynamic; // references stored
        int entry;          // of the stored one
    } cases[] = {
        {"10020105", 1, 1, 0, 47},  // tacho channel 2, sub type 1, sub id 5
        {"11000014", 1, 0, 1, 104}, // dynamic channel 0, sub id 20
        {"1103000F", 1, 0, 1, 84 + 3 * 21 + 15},
        {"1003F014", 1, 1, 0, 3 * 21 + 20}, // bits 12-15 are not used
        {"20000000", 0, 0, 0, -1},          // not the processing section
        {"10000200", 0, 0, 0, -1},          // not a scalar output
        {"10000015", 0, 0, 0, -1},          // sub id 21
        {"10040000", 0, 0, 0, -1},          // tacho channel 4
        {"11100000", 0, 0, 0, -1},          // dynamic channel 16
        {"12000000", 0, 0, 0, -1},          // neither tacho nor dynamic
        {"zz", 0, 0, 0, -1},                // not a number: 0, section 0
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ref);
        EXPECT_EQ(decode(document(block(c.ref, SCALAR))), c.result);
        EXPECT_EQ(int(layout.tachoCount), c.tacho);
        EXPECT_EQ(int(layout.dynamicCount), c.dynamic);
        if (c.tacho) {
            EXPECT_EQ(int(ZqrTachoRefEntry(layout.tacho[0])), c.entry);
        }
        if (c.dynamic) {
            EXPECT_EQ(int(ZqrDynamicRefEntry(layout.dynamic[0])), c.entry);
        }
    }
}

TEST_F(PacketDescription, HeaderAndRunningOffsets)
{
    std::string body = "<ImmediateValue Name=\"Other\" Value=\"9\"/>"
                       "<ImmediateValue Name=\"DescConfigId\" Value=\"-3\"/>" +
                       value("DataConfigId", "0") + value("TimestampS", "1") +
                       value("TimestampNs", "2") + value("Unused", "99") +
                       block("10000000", SCALAR + "<Other Name=\"Value\" Offset=\"77\"/>") +
                       "<Group>" + block("11000001", value("Value", "40")) + "</Group>" +
                       block("11000002", value("Severity", "x") + value("Noise", "55"));
    ASSERT_EQ(decode(document(body)), 1);
    EXPECT_EQ(layout.DescConfigId, 0xFFFFFFFDu);
    EXPECT_EQ(layout.DataConfigId, 0u);
    EXPECT_EQ(layout.TimestampS, 1u);
    EXPECT_EQ(layout.TimestampNs, 2u);
    // Only named offsets count: the ignored values do not raise the largest.
    EXPECT_EQ(layout.largestOffset, 40u);
    ASSERT_EQ(layout.tachoCount, 1u);
    EXPECT_EQ(layout.tacho[0].valueOffset, 3u);
    ASSERT_EQ(layout.dynamicCount, 2u);
    // A block with only its value takes flags and severity of the one before.
    EXPECT_EQ(layout.dynamic[0].valueOffset, 40u);
    EXPECT_EQ(layout.dynamic[0].flagsOffset, 4u);
    EXPECT_EQ(layout.dynamic[0].severityOffset, 5u);
    EXPECT_EQ(layout.dynamic[0].subId, 1u);
    // An offset that is not a number reads as 0.
    EXPECT_EQ(layout.dynamic[1].valueOffset, 40u);
    EXPECT_EQ(layout.dynamic[1].severityOffset, 0u);
}

TEST_F(PacketDescription, RefusedDocuments)
{
    EXPECT_EQ(DecodePacketDescription("/tmp/none.xml", &layout), 0);
    EXPECT_EQ(decode("<Zqr16ExtractedData><OutputBlock"), 0);

    // Another namespace: nothing found, nothing stored, not a failure.
    EXPECT_EQ(decode(document(block("10000000", SCALAR), "urn:other")), 1);
    EXPECT_EQ(layout.tachoCount + layout.dynamicCount + layout.largestOffset, 0u);

    // A block without its reference or with an offset missing.
    EXPECT_EQ(decode(document("<OutputBlock>" + SCALAR + "</OutputBlock>")), 0);
    EXPECT_EQ(decode(document(block("10000000", "<Value Name=\"Value\"/>"))), 0);
    EXPECT_EQ(layout.tachoCount, 0u);

    // The 84 tacho references fill the table; an 85th has no room, and
    // the other blocks are still decoded.
    std::string many;
    for (int k = 0; k < 85; k++) {
        char ref[16];
        snprintf(ref, sizeof ref, "1%07X", (k / 21 % 4) << 16 | (k % 21));
        many += block(ref, SCALAR);
    }
    EXPECT_EQ(decode(document(many + block("11000000", SCALAR))), 0);
    EXPECT_EQ(layout.tachoCount, 84u);
    EXPECT_EQ(layout.dynamicCount, 1u);
}

} // namespace
