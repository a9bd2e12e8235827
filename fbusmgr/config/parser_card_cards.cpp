// Card forms of the LDK8, NFW16 and ZQR16 cards: SLOT<n>:<card>:<path>.
#include "fbusmgr/config/locators.h"
#include "fbusmgr/config/parser_card_internal.h"

namespace
{

// Shared by the LDK8 test (1..8) and the NFW16 test (1..16), so the text names no range. The %d
// takes the number as read.
const char *const kChannelMessage = "Illegal channel (%d)";

// C<n> (1..8) or M<n> (M1..M4 as 33..36) of an LDK8 card, range-tested.
uint32_t ldkChannelOf(CardForm &f, const ParsedToken &t)
{
    // Single and multi channels share one number space, so the locators need only one channel
    // argument: C8 stays 8, while M1 must already arrive from the scanner as 33. A number outside
    // its range is reported but still returned, and the parse goes on.
    return t.code == C_N ? rangeTested(f, t, 1, 8, kChannelMessage)
                         : rangeTested(f, t, 33, 36, "Illegal multi-channel (%d)");
}

// CONFIG:CRC_*, CONFIG:Cn|Mn:(level[:USED]|MIN_VALUE|MAX_VALUE|VALUE_UNIT).
// After a level the next token decides: ":" USED is the status bit.
bool ldkConfigForm(CardForm &f)
{
    // A CRC keyword settles the form as a value at once, so a statement that takes only bits fails
    // at that token. A channel leaves it open, because its path can still end in either kind.
    static const Choice head[] = {
        {CRC_HIGH, FORM_VALUE}, {CRC_LOW, FORM_VALUE}, {C_N, 0}, {M_N, 0}};
    // The four levels stay undecided (0) because a level alone is a value, while the same level
    // followed by :USED is a status bit.
    static const Choice fields[] = {{A_PLUS, 0},
                                    {A_MINUS, 0},
                                    {D_PLUS, 0},
                                    {D_MINUS, 0},
                                    {MIN_VALUE, FORM_VALUE},
                                    {MAX_VALUE, FORM_VALUE},
                                    {VALUE_UNIT, FORM_VALUE}};
    ParsedToken h, t;
    if (!expectColon() || !choose(f, head, &h)) {
        return false;
    }
    // The kind is still 0 on entry, since CONFIG decides nothing, so it can be FORM_VALUE here
    // only after a CRC keyword.
    if (f.kind == FORM_VALUE) {
        uint32_t low = h.code == CRC_LOW ? 1 : 0;
        bindValue(f, [&](ValueItem *item) { return LdkOffsetConfigCrc(item, low); });
        return true;
    }
    uint32_t channel = ldkChannelOf(f, h);
    if (!expectColon() || !choose(f, fields, &t)) {
        return false;
    }
    uint32_t kw = static_cast<uint32_t>(t.code);
    // A bit-only statement must go on with ":" USED, so a missing colon becomes a syntax error
    // below. Where any form is allowed, the colon decides, but only after a level: MIN_VALUE and
    // the other value fields have set the kind already. A value-only statement doesn't peek at all
    // and leaves the next token unread.
    bool used =
        f.allowed == FORM_BIT || (f.allowed == FORM_ANY && f.kind == 0 && peekToken() == ':');
    if (used) {
        if (!decide(f, FORM_BIT) || !expectColon() || !expectToken(USED, nullptr)) {
            return false;
        }
        bindValue(f, [&](ValueItem *item) { return LdkOffsetConfigUsed(item, channel, kw); });
        return true;
    }
    // Levels come here with kind 0, and parseCardRegisterRhs needs the kind to insist on function
    // 3 or 4. No decide() is needed, because a bit-only statement has taken the branch above.
    f.kind = FORM_VALUE;
    bindValue(f, [&](ValueItem *item) { return LdkOffsetConfig(item, channel, kw); });
    return true;
}

// Handles Cn|Mn:V and Cn|Mn:bit. The one keyword after the channel settles both the kind of the
// form and the locator: V is the only value, all the others are status bits.
bool ldkChannelForm(CardForm &f, const ParsedToken &head)
{
    static const Choice part[] = {{V, FORM_VALUE},      {A_PLUS, FORM_BIT},     {A_MINUS, FORM_BIT},
                                  {D_MINUS, FORM_BIT},  {D_PLUS, FORM_BIT},     {GOKF, FORM_BIT},
                                  {AD_ERR, FORM_BIT},   {AD_STBY, FORM_BIT},    {AD_LOCK, FORM_BIT},
                                  {AD_TXERR, FORM_BIT}, {AD_CFG_ERR, FORM_BIT}, {BITF, FORM_BIT},
                                  {NOSPL, FORM_BIT},    {OKF, FORM_BIT},        {LINERR, FORM_BIT},
                                  {CJERR, FORM_BIT},    {SBP, FORM_BIT}};
    uint32_t channel = ldkChannelOf(f, head);
    ParsedToken t;
    if (!expectColon() || !choose(f, part, &t)) {
        return false;
    }
    uint32_t kw = static_cast<uint32_t>(t.code);
    // The callback captures locals by reference, so it may run only before this function returns.
    bindValue(f, [&](ValueItem *item) {
        return kw == V ? LdkOffsetValue(item, channel) : LdkOffsetChannelStatus(item, channel, kw);
    });
    return true;
}

// COMMONSTATUS:bit, LOGICAL:BFn|AFn, COMMAND:command of an LDK8 card.
bool ldkOtherForm(CardForm &f, int head)
{
    // The kinds in these three tables are 0 because parseLdkForm has already decided the form at
    // the head keyword.
    static const Choice common[] = {{ACNR, 0}, {AR, 0}, {DBP, 0}, {SL, 0}};
    static const Choice functions[] = {{BF_N, 0}, {AF_N, 0}};
    static const Choice commands[] = {{ALARM_RESET, 0}, {CLR_STATUS_LATCH, 0}, {SENSOR_BYPASS, 0}};
    ParsedToken t;
    if (!expectColon()) {
        return false;
    }
    if (head == COMMONSTATUS) {
        if (!choose(f, common, &t)) {
            return false;
        }
        uint32_t kw = static_cast<uint32_t>(t.code);
        bindValue(f, [&](ValueItem *item) { return LdkOffsetCommonStatus(item, kw); });
    } else if (head == LOGICAL) {
        if (!choose(f, functions, &t)) {
            return false;
        }
        // Basic and advanced functions also share one number space, 1..16 and 33..40, so the
        // locator gets a single number. 17..32 fit neither range.
        uint32_t n = t.code == BF_N ? rangeTested(f, t, 1, 16, "Illegal basic function (%d)")
                                    : rangeTested(f, t, 33, 40, "Illegal advanced function (%d)");
        bindValue(f, [&](ValueItem *item) { return LdkOffsetLogical(item, n); });
    } else {
        if (!choose(f, commands, &t)) {
            return false;
        }
        // Works on currentAddressItem instead of binding a value. A refused command, for instance
        // on functions 1 to 4, leaves the form without an item, yet the syntax was good and the
        // parse continues.
        commandForm(f, static_cast<uint32_t>(t.code));
    }
    return true;
}

// Reports a channel outside 1..16 but returns it unchanged, so the rest of the path is still read.
uint32_t nfwChannelOf(CardForm &f, const ParsedToken &t)
{
    return rangeTested(f, t, 1, 16, kChannelMessage);
}

// For paths where the band is mandatory. nfwChannelForm tests its band itself, because there B<n>
// is one of several choices and has already been taken.
bool nfwBand(CardForm &f, uint32_t *band)
{
    ParsedToken t;
    if (!expectToken(B_N, &t)) {
        return false;
    }
    *band = rangeTested(f, t, 1, 10, "Illegal band number (%d)");
    return true;
}

// The status bits of a channel or band: levels, DIS and the status codes.
const Choice kNfwBits[] = {{ALM_MINUS, FORM_BIT},   {ALM_PLUS, FORM_BIT}, {ALT_MINUS, FORM_BIT},
                           {ALT_PLUS, FORM_BIT},    {DIS, FORM_BIT},      {NORM, FORM_BIT},
                           {VALID_FAULT, FORM_BIT}, {SPD_FAULT, FORM_BIT}};

// Cn:bit, Cn:Bn:(AMPL|PHASE|ANA|bit).
bool nfwChannelForm(CardForm &f, const ParsedToken &head)
{
    // Apart from B_N this repeats kNfwBits, so a status keyword valid for both channels and bands
    // has to be added to both tables.
    static const Choice afterChannel[] = {{B_N, 0},
                                          {ALM_MINUS, FORM_BIT},
                                          {ALM_PLUS, FORM_BIT},
                                          {ALT_MINUS, FORM_BIT},
                                          {ALT_PLUS, FORM_BIT},
                                          {DIS, FORM_BIT},
                                          {NORM, FORM_BIT},
                                          {VALID_FAULT, FORM_BIT},
                                          {SPD_FAULT, FORM_BIT}};
    static const Choice values[] = {{AMPL, FORM_VALUE}, {PHASE, FORM_VALUE}, {ANA, FORM_VALUE}};
    uint32_t channel = nfwChannelOf(f, head), band = 0;
    ParsedToken t;
    if (!expectColon() || !choose(f, afterChannel, &t)) {
        return false;
    }
    if (t.code != B_N) {
        uint32_t kw = static_cast<uint32_t>(t.code);
        bindValue(f, [&](ValueItem *item) { return NfwOffsetChannelStatus(item, channel, kw); });
        return true;
    }
    band = rangeTested(f, t, 1, 10, "Illegal band number (%d)");
    if (!expectColon()) {
        return false;
    }
    // The peek only picks the table. A token that is in neither goes to kNfwBits, where choose
    // reports the syntax error.
    int code = peekToken();
    bool isValue = code == AMPL || code == PHASE || code == ANA;
    if (!(isValue ? choose(f, values, &t) : choose(f, kNfwBits, &t))) {
        return false;
    }
    uint32_t kw = static_cast<uint32_t>(t.code);
    bindValue(f, [&](ValueItem *item) {
        if (kw == ANA)
            return NfwOffsetAna(item, channel, band);
        return isValue ? NfwOffsetValue(item, channel, band, kw)
                       : NfwOffsetBandStatus(item, channel, band, kw);
    });
    return true;
}

// CONFIG:Cn:Bn:(level|field|USED).
bool nfwConfigForm(CardForm &f)
{
    // The level keywords are values here, the configured levels, whereas in nfwChannelForm the
    // same keywords are status bits.
    static const Choice fields[] = {{ALM_MINUS, FORM_VALUE}, {ALM_PLUS, FORM_VALUE},
                                    {ALT_MINUS, FORM_VALUE}, {ALT_PLUS, FORM_VALUE},
                                    {RANGE, FORM_VALUE},     {BASE, FORM_VALUE},
                                    {TYPE, FORM_VALUE},      {UNITS, FORM_VALUE},
                                    {RECT, FORM_VALUE},      {USED, FORM_BIT}};
    ParsedToken c, t;
    uint32_t band = 0;
    if (!expectColon() || !expectToken(C_N, &c)) {
        return false;
    }
    uint32_t channel = nfwChannelOf(f, c);
    if (!expectColon() || !nfwBand(f, &band) || !expectColon() || !choose(f, fields, &t)) {
        return false;
    }
    uint32_t kw = static_cast<uint32_t>(t.code);
    // Relies on the token codes from ALM_MINUS to ALT_PLUS enclosing the four levels and no other
    // keyword of the table above. A code moved into that range would reach the wrong locator.
    bool level = kw >= ALM_MINUS && kw <= ALT_PLUS;
    bindValue(f, [&](ValueItem *item) {
        return level ? NfwOffsetConfigLevel(item, channel, band, kw)
                     : NfwOffsetConfig(item, channel, band, kw);
    });
    return true;
}

// STATUS:Cn or STATUS:Cn:Bn; the token after the channel decides.
bool nfwStatusForm(CardForm &f)
{
    ParsedToken c;
    uint32_t band = 0;
    if (!expectColon() || !expectToken(C_N, &c)) {
        return false;
    }
    uint32_t channel = nfwChannelOf(f, c);
    // Without a colon the form ends at the channel, and the token just seen stays the lookahead
    // for the statement.
    if (peekToken() != ':') {
        bindValue(f, [&](ValueItem *item) { return NfwOffsetStatus(item, channel); });
        return true;
    }
    if (!expectColon() || !nfwBand(f, &band)) {
        return false;
    }
    bindValue(f, [&](ValueItem *item) { return NfwOffsetStatusBand(item, channel, band); });
    return true;
}

// TACn:On or DYNn:On, range-tested; the block kind of the locators.
bool zqrOutput(CardForm &f, const ParsedToken &block, uint32_t *kind, uint32_t *number,
               uint32_t *output)
{
    ParsedToken o;
    // The block type sets both limits: O21 is accepted on a DYN block but reported on a TAC block,
    // which ends at 20. zqrEntry tests the numbers again against the ZQR_* constants and yields -1
    // outside them, so these literals must change together with those constants.
    bool tacho = block.code == TAC_N;
    *kind = tacho ? ZQR_BLOCK_TACHO : ZQR_BLOCK_DYNAMIC;
    *number = tacho ? rangeTested(f, block, 1, 4, "Illegal tacho processing block (%d)")
                    : rangeTested(f, block, 1, 16, "Illegal dynamic processing block (%d)");
    if (!expectColon() || !expectToken(O_N, &o)) {
        return false;
    }
    *output = rangeTested(f, o, 1, tacho ? 20 : 21, "Illegal output number (%d)");
    return true;
}

} // namespace

// COMMAND counts as a value because commandForm makes the read twin at function 3 the current
// entry, which then passes the function test in parseCardRegisterRhs. The head keyword is consumed
// here, so each subform starts at the colon after it.
bool parseLdkForm(CardForm &f)
{
    static const Choice head[] = {{C_N, 0},
                                  {M_N, 0},
                                  {CONFIG, 0},
                                  {COMMONSTATUS, FORM_BIT},
                                  {LOGICAL, FORM_BIT},
                                  {COMMAND, FORM_VALUE}};
    ParsedToken h;
    if (!choose(f, head, &h)) {
        return false;
    }
    if (h.code == C_N || h.code == M_N) {
        return ldkChannelForm(f, h);
    }
    return h.code == CONFIG ? ldkConfigForm(f) : ldkOtherForm(f, h.code);
}

// Only STATUS is settled at the head. Channel and CONFIG paths can end in a value or a bit, so
// their last keyword decides.
bool parseNfwForm(CardForm &f)
{
    static const Choice head[] = {{C_N, 0}, {CONFIG, 0}, {STATUS, FORM_VALUE}};
    ParsedToken h;
    if (!choose(f, head, &h)) {
        return false;
    }
    if (h.code == C_N) {
        return nfwChannelForm(f, h);
    }
    return h.code == CONFIG ? nfwConfigForm(f) : nfwStatusForm(f);
}

// TACn:On:(V|SEVERITYv), DYNn:On:(V|SEVERITYv), STATUS:TACn|DYNn:On.
bool parseZqrForm(CardForm &f)
{
    static const Choice head[] = {{TAC_N, 0}, {DYN_N, 0}, {STATUS, FORM_VALUE}};
    static const Choice blocks[] = {{TAC_N, 0}, {DYN_N, 0}};
    static const Choice part[] = {{V, FORM_VALUE},       {SEVERITY0, FORM_BIT},
                                  {SEVERITY1, FORM_BIT}, {SEVERITY2, FORM_BIT},
                                  {SEVERITY3, FORM_BIT}, {SEVERITY4, FORM_BIT}};
    ParsedToken h, b, t;
    uint32_t kind = 0, block = 0, output = 0;
    if (!choose(f, head, &h)) {
        return false;
    }
    // After STATUS the block is a token of its own, otherwise the head itself is the block. That
    // is why zqrOutput takes the block token already read.
    if (h.code == STATUS) {
        if (!expectColon() || !choose(f, blocks, &b) || !zqrOutput(f, b, &kind, &block, &output)) {
            return false;
        }
        bindValue(f, [&](ValueItem *item) {
            return ZqrOffsetProcessingBlockStatus(item, kind, block, output);
        });
        return true;
    }
    if (!zqrOutput(f, h, &kind, &block, &output) || !expectColon() || !choose(f, part, &t)) {
        return false;
    }
    uint32_t kw = static_cast<uint32_t>(t.code);
    // The severity goes on as its token code. The locator subtracts SEVERITY0, so SEVERITY3
    // compares the status word with 3, which needs the five codes to be consecutive.
    bindValue(f, [&](ValueItem *item) {
        return kw == V ? ZqrOffsetProcessingBlockValue(item, kind, block, output)
                       : ZqrOffsetProcessingBlockSeverityLevel(item, kind, block, output, kw);
    });
    return true;
}
