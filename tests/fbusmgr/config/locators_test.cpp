// Card value locators called directly: over every number and keyword they
// can be handed, each binds exactly the combinations its card has, and
// every binding lies inside the slot's image (or its tacho parameters);
// everything else is refused without an address. The fields each form
// binds are checked by the card forms test.
#include "config_fixture.h"

#include "fbusmgr/config/fbus_state.h"
#include "fbusmgr/config/locators.h"
#include "fbusmgr/config/tokens.h"

#include <cstdint>
#include <functional>
#include <string>

namespace
{

// Adds nothing to ConfigFixture, which supplies errors(); it gives these tests a suite name of
// their own.
class LocatorTest : public ConfigFixture
{
};

// An unlisted type yields 0, which within() rejects, so an item bound without a usable type counts
// as a fault.
size_t widthOf(uint32_t nativeType)
{
    switch (nativeType) {
    case E_DATA_TYPE_C:
        return 1;
    case E_DATA_TYPE_U:
        return 2;
    case E_DATA_TYPE_FL:
    case E_DATA_TYPE_L:
        return 4;
    default:
        return 0;
    }
}

// The addresses are compared as integers because p may point into a different object than base,
// where ordering pointers is not defined. The end is inclusive for the field's last byte: in 100
// bytes a 4-byte field fits at 96 but not at 97. A null p fails, as it lies below any real base.
bool within(const void *p, size_t width, const void *base, size_t size)
{
    uintptr_t a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(base);
    return width > 0 && a >= b && a + width <= b + size;
}

// The field lies in the card data, the tacho parameters or the card-type
// word of the item's own slot, and its availability word in the card data.
bool boundInside(const ValueItem &v)
{
    // This must come first, because the slot indexes slotImages and the tacho table below.
    if (v.slot >= FBUS_SLOT_COUNT) {
        return false;
    }
    const SlotImage &image = slotImages[v.slot];
    size_t width = widthOf(v.nativeType);
    // The three bases are all derived from the item's own slot, so an address in a neighbouring
    // slot's image fails even though it is valid memory. The card-type word has to match exactly
    // and be read as 4 bytes.
    bool field =
        within(v.offset, width, image.cardData, SLOT_IMAGE_DATA_SIZE) ||
        within(v.offset, width, tachoImageTable + v.slot * TACHO_RECORD_SIZE, TACHO_RECORD_SIZE) ||
        (v.offset == reinterpret_cast<const uint8_t *>(&image.cardType) && width == 4);
    // The availability word is 2 bytes wide on these two cards and 4 on the others, which decides
    // how close to the end of the data it may lie.
    size_t statusWidth = (v.cardType == CARD_TYPE_RVT4 || v.cardType == CARD_TYPE_ZQR16) ? 2 : 4;
    // A null status is accepted: such an item has no availability word to check.
    bool status =
        v.status == nullptr || within(v.status, statusWidth, image.cardData, SLOT_IMAGE_DATA_SIZE);
    return field && status;
}

// Calls `locate` on a fresh item of `slot` and `cardType`; counts the
// bindings and reports any binding outside, or a refusal that left an
// address behind.
struct Sweep {
    // The tests fill this struct by position, first the card type and then optionally the slot, so
    // these two members must stay first and in this order.
    uint32_t cardType;
    // Slot 7 has images on both sides, so a wrong slot calculation lands in a neighbour and is
    // noticed by boundInside().
    uint32_t slot = 7;
    int bound = 0;
    int faults = 0;

    void call(const std::function<int(ValueItem *)> &locate)
    {
        // Each call gets a zeroed item. Any address found after a refusal was therefore written by
        // that locator and is not left from an earlier call.
        ValueItem v{};
        v.itemType = E_ITEM_TYPE_VALUE;
        v.slot = slot;
        v.cardType = cardType;
        int result = locate(&v);
        // Zero means bound; any other result is a refusal.
        if (result == 0) {
            bound++;
            // The increment sits behind the check, so it runs for faults alone. Just the first
            // five print a message, while the count goes on and is compared with 0 by the test.
            if (!boundInside(v) && faults++ < 5) {
                ADD_FAILURE() << "binding outside the image";
            }
        } else if ((v.offset != nullptr || v.status != nullptr) && faults++ < 5) {
            ADD_FAILURE() << "a refused item kept an address";
        }
    }
};

// The range runs well past the largest number any card here accepts, such as 24 logical numbers on
// the LDK card, and it includes 0, so both ends of each valid range are crossed.
const uint32_t kNumbers = 100; // channel, output, band, block and function numbers 0..99

template <typename F> void forNumbers(F f)
{
    for (uint32_t n = 0; n < kNumbers; n++) {
        f(n);
    }
}

template <typename F> void forTokens(F f)
{
    // The loop tries 0 first, then jumps to TOKEN_CODE_FIRST and continues to TOKEN_CODE_LAST.
    // TOKEN_CODE_FIRST has to be above 0, or the loop would never leave 0.
    for (uint32_t t = 0; t <= TOKEN_CODE_LAST; t = t == 0 ? uint32_t(TOKEN_CODE_FIRST) : t + 1) {
        f(t);
    }
}

TEST_F(LocatorTest, RvtLocatorsBindExactlyTheCardsFields)
{
    // Each row sweeps one locator over all its arguments, and expected is the number of calls that
    // may succeed. A combination wrongly accepted or refused changes that total, so a locator that
    // gains a field needs its number raised here.
    struct Case {
        const char *name;
        int expected;
        std::function<void(Sweep &)> sweep;
    } cases[] = {
        {"RvtOffsetOutputValue", 20,
         [](Sweep &s) {
             forNumbers([&](uint32_t c) {
                 forNumbers([&](uint32_t o) {
                     forTokens([&](uint32_t k) {
                         s.call([&](ValueItem *v) { return RvtOffsetOutputValue(v, c, o, k); });
                     });
                 });
             });
         }},
        {"RvtOffsetDc", 4,
         [](Sweep &s) {
             forNumbers(
                 [&](uint32_t c) { s.call([&](ValueItem *v) { return RvtOffsetDc(v, c); }); });
         }},
        {"RvtOffsetSpeed", 4,
         [](Sweep &s) {
             forNumbers([&](uint32_t n) {
                 forTokens([&](uint32_t k) {
                     s.call([&](ValueItem *v) { return RvtOffsetSpeed(v, n, k); });
                 });
             });
         }},
        {"RvtOffsetOutputStatus", 100,
         [](Sweep &s) {
             forNumbers([&](uint32_t c) {
                 forNumbers([&](uint32_t o) {
                     forTokens([&](uint32_t k) {
                         // Both values of the last argument are tried, and expected adds up the
                         // bindings of both.
                         for (uint32_t l = 0; l < 2; l++)
                             s.call([&](ValueItem *v) {
                                 return RvtOffsetOutputStatus(v, c, o, k, l);
                             });
                     });
                 });
             });
         }},
        {"RvtOffsetSpeedStatus", 22,
         [](Sweep &s) {
             forNumbers([&](uint32_t n) {
                 forTokens([&](uint32_t k) {
                     for (uint32_t l = 0; l < 2; l++)
                         s.call([&](ValueItem *v) { return RvtOffsetSpeedStatus(v, n, k, l); });
                 });
             });
         }},
        {"RvtOffsetChannelStatus", 66,
         [](Sweep &s) {
             forNumbers([&](uint32_t c) {
                 forTokens([&](uint32_t k) {
                     for (uint32_t l = 0; l < 2; l++)
                         s.call([&](ValueItem *v) { return RvtOffsetChannelStatus(v, c, k, l); });
                 });
             });
         }},
        {"RvtOffsetCommonStatus", 34,
         [](Sweep &s) {
             forTokens([&](uint32_t k) {
                 for (uint32_t l = 0; l < 2; l++)
                     s.call([&](ValueItem *v) { return RvtOffsetCommonStatus(v, k, l); });
             });
         }},
        {"RvtOffsetCardStatus", 2,
         [](Sweep &s) {
             forTokens([&](uint32_t k) {
                 s.call([&](ValueItem *v) { return RvtOffsetCardStatus(v, k); });
             });
         }},
        {"RvtOffsetLogical", 12,
         [](Sweep &s) {
             forNumbers(
                 [&](uint32_t n) { s.call([&](ValueItem *v) { return RvtOffsetLogical(v, n); }); });
         }},
        {"RvtOffsetOutputCfg", 50,
         [](Sweep &s) {
             forNumbers([&](uint32_t c) {
                 forNumbers([&](uint32_t o) {
                     forTokens([&](uint32_t k) {
                         s.call([&](ValueItem *v) { return RvtOffsetOutputCfg(v, c, o, k); });
                     });
                 });
             });
         }},
        {"RvtOffsetSpeedCfg", 12,
         [](Sweep &s) {
             forNumbers([&](uint32_t n) {
                 forTokens([&](uint32_t k) {
                     s.call([&](ValueItem *v) { return RvtOffsetSpeedCfg(v, n, k); });
                 });
             });
         }},
        {"RvtOffsetConfigCrc", 2,
         [](Sweep &s) {
             // Expected equals the number of calls here, so neither value may be refused.
             for (uint32_t h = 0; h < 2; h++)
                 s.call([&](ValueItem *v) { return RvtOffsetConfigCrc(v, h); });
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new Sweep for each row starts the counts at zero, and the trace names the row in any
        // failure.
        Sweep s{CARD_TYPE_RVT4};
        c.sweep(s);
        EXPECT_EQ(s.bound, c.expected);
        EXPECT_EQ(s.faults, 0);
    }
}

TEST_F(LocatorTest, LdkLocatorsBindExactlyTheCardsFields)
{
    // Products in expected are channels times keywords. The value row shows 12 channels, so 12 *
    // 16 means sixteen status keywords for each of them, 192 bindings in all.
    struct Case {
        const char *name;
        int expected;
        std::function<void(Sweep &)> sweep;
    } cases[] = {
        {"LdkOffsetValue", 12,
         [](Sweep &s) {
             forNumbers(
                 [&](uint32_t c) { s.call([&](ValueItem *v) { return LdkOffsetValue(v, c); }); });
         }},
        {"LdkOffsetChannelStatus", 12 * 16,
         [](Sweep &s) {
             forNumbers([&](uint32_t c) {
                 forTokens([&](uint32_t k) {
                     s.call([&](ValueItem *v) { return LdkOffsetChannelStatus(v, c, k); });
                 });
             });
         }},
        {"LdkOffsetCommonStatus", 4,
         [](Sweep &s) {
             forTokens([&](uint32_t k) {
                 s.call([&](ValueItem *v) { return LdkOffsetCommonStatus(v, k); });
             });
         }},
        {"LdkOffsetLogical", 24,
         [](Sweep &s) {
             forNumbers(
                 [&](uint32_t n) { s.call([&](ValueItem *v) { return LdkOffsetLogical(v, n); }); });
         }},
        {"LdkOffsetConfigCrc", 2,
         [](Sweep &s) {
             for (uint32_t l = 0; l < 2; l++)
                 s.call([&](ValueItem *v) { return LdkOffsetConfigCrc(v, l); });
         }},
        {"LdkOffsetConfig", 12 * 7,
         [](Sweep &s) {
             forNumbers([&](uint32_t c) {
                 forTokens([&](uint32_t k) {
                     s.call([&](ValueItem *v) { return LdkOffsetConfig(v, c, k); });
                 });
             });
         }},
        {"LdkOffsetConfigUsed", 12 * 4,
         [](Sweep &s) {
             forNumbers([&](uint32_t c) {
                 forTokens([&](uint32_t k) {
                     s.call([&](ValueItem *v) { return LdkOffsetConfigUsed(v, c, k); });
                 });
             });
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sweep s{CARD_TYPE_LDK8};
        c.sweep(s);
        EXPECT_EQ(s.bound, c.expected);
        EXPECT_EQ(s.faults, 0);
    }
}

TEST_F(LocatorTest, NfwAndZqrLocatorsBindExactlyTheCardsFields)
{
    using Band = std::function<int(ValueItem *, uint32_t, uint32_t, uint32_t)>;
    // These locators share one sweep over channel, band and keyword, so they are brought to a
    // common signature. The base figure of 160 is 16 channels with 10 bands each; a factor behind
    // it is the number of keywords accepted per band.
    struct BandCase {
        const char *name;
        int expected;
        Band locate;
    } bandCases[] = {
        {"NfwOffsetAna", 160,
         [](ValueItem *v, uint32_t c, uint32_t b, uint32_t k) {
             // This locator takes no keyword. Letting a single token through and refusing the rest
             // counts each channel and band once; otherwise the total would be multiplied by the
             // number of tokens.
             return k == V ? NfwOffsetAna(v, c, b) : 1;
         }},
        {"NfwOffsetValue", 320, NfwOffsetValue},
        {"NfwOffsetStatusBand", 160,
         [](ValueItem *v, uint32_t c, uint32_t b, uint32_t k) {
             return k == V ? NfwOffsetStatusBand(v, c, b) : 1;
         }},
        {"NfwOffsetBandStatus", 160 * 8, NfwOffsetBandStatus},
        {"NfwOffsetConfig", 160 * 6, NfwOffsetConfig},
        {"NfwOffsetConfigLevel", 160 * 4, NfwOffsetConfigLevel},
    };
    for (const BandCase &c : bandCases) {
        SCOPED_TRACE(c.name);
        Sweep s{CARD_TYPE_NFW16};
        forNumbers([&](uint32_t ch) {
            forNumbers([&](uint32_t b) {
                forTokens([&](uint32_t k) {
                    s.call([&](ValueItem *v) { return c.locate(v, ch, b, k); });
                });
            });
        });
        EXPECT_EQ(s.bound, c.expected);
        EXPECT_EQ(s.faults, 0);
    }
    // Two locators share this sweep. The first is called outside the token loop and adds 16, the
    // second adds 8 keywords for each of 16 channels, so 144 are expected.
    Sweep s{CARD_TYPE_NFW16};
    forNumbers([&](uint32_t ch) {
        s.call([&](ValueItem *v) { return NfwOffsetStatus(v, ch); });
        forTokens([&](uint32_t k) {
            s.call([&](ValueItem *v) { return NfwOffsetChannelStatus(v, ch, k); });
        });
    });
    EXPECT_EQ(s.bound, 16 + 16 * 8);
    EXPECT_EQ(s.faults, 0);

    // Three locators add to this one count. The value and status calls stay outside the token loop
    // so that they count once per output.
    Sweep z{CARD_TYPE_ZQR16};
    for (uint32_t kind = 0; kind < 4; kind++) {
        forNumbers([&](uint32_t b) {
            forNumbers([&](uint32_t o) {
                z.call([&](ValueItem *v) { return ZqrOffsetProcessingBlockValue(v, kind, b, o); });
                z.call([&](ValueItem *v) { return ZqrOffsetProcessingBlockStatus(v, kind, b, o); });
                forTokens([&](uint32_t k) {
                    z.call([&](ValueItem *v) {
                        return ZqrOffsetProcessingBlockSeverityLevel(v, kind, b, o, k);
                    });
                });
            });
        });
    }
    const int outputs = 4 * 20 + 16 * 21; // 416 entries reachable by a form
    // An output has one value, one status and five severity keywords, so 416 outputs give 2912
    // bindings.
    EXPECT_EQ(z.bound, outputs * (1 + 1 + 5));
    EXPECT_EQ(z.faults, 0);
}

// Only the 15 rack slots have images: a slot number beyond them (the
// scanner admits up to SLOT94) never gets an address, whatever the form.
TEST_F(LocatorTest, SlotsBeyondTheImagesAreRefused)
{
    for (uint32_t slot = 0; slot < 100; slot++) {
        SCOPED_TRACE(slot);
        // The same six calls are made for each slot and they are all valid for their card, so the
        // slot number alone decides whether they bind.
        bool has = slot < FBUS_SLOT_COUNT;
        Sweep s{CARD_TYPE_RVT4, slot};
        s.call([](ValueItem *v) { return RvtOffsetCardStatus(v, DAU_ID); });
        s.call([](ValueItem *v) { return RvtOffsetSpeedCfg(v, 2, TRD); });
        s.call([](ValueItem *v) { return RvtOffsetOutputValue(v, 1, 1, V); });
        Sweep n{CARD_TYPE_NFW16, slot};
        n.call([](ValueItem *v) { return NfwOffsetConfigLevel(v, 16, 10, ALT_MINUS); });
        n.call([](ValueItem *v) { return NfwOffsetBandStatus(v, 16, 10, VALID_FAULT); });
        Sweep z{CARD_TYPE_ZQR16, slot};
        z.call([](ValueItem *v) {
            return ZqrOffsetProcessingBlockSeverityLevel(v, 2, 16, 21, SEVERITY4);
        });
        // Six is also the number of calls made, so a sum of 6 means that none was refused, and 0
        // that none got through.
        EXPECT_EQ(s.bound + n.bound + z.bound, has ? 6 : 0);
        EXPECT_EQ(s.faults + n.faults + z.faults, 0);
    }
    // The highest slot with the highest channel and band is the far corner of the NFW16 image, so
    // its exact offsets are pinned. The availability word takes 4 bytes from 5948, so the card
    // data must reach at least 5952.
    ValueItem last{};
    last.slot = 14;
    last.cardType = CARD_TYPE_NFW16;
    ASSERT_EQ(NfwOffsetConfigLevel(&last, 16, 10, ALT_MINUS), 0);
    EXPECT_EQ(last.offset, slotImages[14].cardData + 5935);
    EXPECT_EQ(last.status, slotImages[14].cardData + 5948);
}

// The compare byte of a status code belongs to the item; without it the
// item could not be evaluated, so it is refused and reported.
TEST_F(LocatorTest, CompareByteThatCannotBeAllocatedRefusesTheItem)
{
    ValueItem v{};
    v.slot = 3;
    v.cardType = CARD_TYPE_NFW16;
    // With 0 the next allocation fails. The limit has to be lifted with -1 before the second half,
    // which needs a successful allocation.
    ConfigArenaFailAfter(0);
    EXPECT_EQ(NfwOffsetChannelStatus(&v, 1, NORM), 1);
    ConfigArenaFailAfter(-1);
    // The refusal must leave neither an address nor a compare byte behind, the same rule that
    // Sweep checks for ordinary refusals.
    EXPECT_EQ(v.offset, nullptr);
    EXPECT_EQ(v.compareValue, nullptr);
    EXPECT_EQ(errors(), "Line 1: Unable to allocate space for the compare value of a value item\n");
    ValueItem z{};
    z.slot = 3;
    z.cardType = CARD_TYPE_ZQR16;
    // With allocation working again the item gets its byte, holding the level as a plain number: 3
    // for SEVERITY3.
    ASSERT_EQ(ZqrOffsetProcessingBlockSeverityLevel(&z, 1, 1, 1, SEVERITY3), 0);
    // Stops the test here if the byte is missing, since the next line reads through the pointer.
    ASSERT_NE(z.compareValue, nullptr);
    EXPECT_EQ(*z.compareValue, 3);
}

} // namespace
