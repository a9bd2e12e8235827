// Card forms of the RVT4 card: SLOT<n>:RVT4:<path>.
#include "fbusmgr/config/locators.h"
#include "fbusmgr/config/parser_card_internal.h"

namespace
{

// Both texts take the number held in the token, so the multi-channel message prints it on the
// scale where M1 is 33.
const char *const kChannelMessage = "Illegal channel (%d)";
const char *const kMultiMessage = "Illegal multi-channel (%d)";

// C<n> (1..4) or M<n> (M1, M2 as 33, 34), range-tested.
uint32_t channelOf(CardForm &f, const ParsedToken &t)
{
    // Callers pass only C_N or M_N tokens, so the second branch means M_N. The two ranges do not
    // overlap, which lets one number tell a locator both family and index: C2 gives 2, M2 gives
    // 34. An illegal number such as C7 is reported and still returned, so parsing goes on.
    return t.code == C_N ? rangeTested(f, t, 1, 4, kChannelMessage)
                         : rangeTested(f, t, 33, 34, kMultiMessage);
}

// O<n> of a channel: the scanner admits O1, O2 and OUT1..OUT99; only
// outputs 1 and 2 exist on the card, so any other number is reported
// before it could address a field.
bool outputOf(CardForm &f, uint32_t *output)
{
    ParsedToken t;
    if (!expectToken(O_N, &t)) {
        // False means a wrong token only. An illegal number still gives true, and `output` is left
        // untouched on failure.
        return false;
    }
    *output = rangeTested(f, t, 1, 2, "Illegal output number (%d)");
    return true;
}

// Must agree with the FORM_VALUE rows of outputPart in rvtChannelForm: a value keyword missing
// here would be bound through the status locator.
bool isValueKind(int code)
{
    return code == V || code == FSD;
}

// Cn:On:(V|FSD|bit), Cn:DC, Mn:(V|FSD|bit).
bool rvtChannelForm(CardForm &f, const ParsedToken &head)
{
    // O_N leaves the kind open because values and bits both follow an output; DC settles it, so a
    // statement that takes only bits fails at that token.
    static const Choice afterChannel[] = {{O_N, 0}, {DC, FORM_VALUE}};
    static const Choice outputPart[] = {
        {V, FORM_VALUE},    {FSD, FORM_VALUE},   {A_PLUS, FORM_BIT}, {A_MINUS, FORM_BIT},
        {D_PLUS, FORM_BIT}, {D_MINUS, FORM_BIT}, {ERR, FORM_BIT}};
    // The channel is tested before the colon is read, so a bad number is reported even if a syntax
    // error follows. Output stays 1 for M<n>, whose path has no output part.
    uint32_t channel = channelOf(f, head), output = 1;
    ParsedToken t;
    if (!expectColon()) {
        return false;
    }
    if (head.code == C_N) {
        if (!choose(f, afterChannel, &t)) {
            return false;
        }
        if (t.code == DC) {
            // bindValue calls the lambda before it returns, so the locals captured by reference
            // are still alive.
            bindValue(f, [&](ValueItem *item) { return RvtOffsetDc(item, channel); });
            return true;
        }
        // choose has already consumed the O_N token, so outputOf, which expects to read it itself,
        // cannot be used here.
        output = rangeTested(f, t, 1, 2, "Illegal output number (%d)");
        if (!expectColon()) {
            return false;
        }
    }
    if (!choose(f, outputPart, &t)) {
        return false;
    }
    uint32_t kw = static_cast<uint32_t>(t.code);
    bindValue(f, [&](ValueItem *item) {
        // The last argument of the status locators selects the live bit with 0; the LATCHED forms
        // pass 1.
        return isValueKind(t.code) ? RvtOffsetOutputValue(item, channel, output, kw)
                                   : RvtOffsetOutputStatus(item, channel, output, kw, 0);
    });
    return true;
}

// Sn:(SPEED|DC|bit).
bool rvtSpeedForm(CardForm &f, const ParsedToken &head)
{
    static const Choice part[] = {{SPEED, FORM_VALUE}, {DC, FORM_VALUE}, {A_PLUS, FORM_BIT},
                                  {A_MINUS, FORM_BIT}, {SOL, FORM_BIT},  {SOK, FORM_BIT},
                                  {ERR, FORM_BIT},     {SBP, FORM_BIT}};
    // The speed number gets no range test here. If the locator refuses it, bindValue reports the
    // slot, unless a number of the form was reported before.
    uint32_t speed = static_cast<uint32_t>(head.value.number);
    ParsedToken t;
    if (!expectColon() || !choose(f, part, &t)) {
        return false;
    }
    uint32_t kw = static_cast<uint32_t>(t.code);
    bindValue(f, [&](ValueItem *item) {
        return f.kind == FORM_VALUE ? RvtOffsetSpeed(item, speed, kw)
                                    : RvtOffsetSpeedStatus(item, speed, kw, 0);
    });
    return true;
}

// CONFIG:Sn:..., CONFIG:CRC_*, CONFIG:Cn:On:(level|USED), CONFIG:Mn:(level|USED).
bool rvtConfigForm(CardForm &f)
{
    static const Choice head[] = {
        {S_N, 0}, {CRC_HIGH, FORM_VALUE}, {CRC_LOW, FORM_VALUE}, {C_N, 0}, {M_N, 0}};
    // A_PLUS and A_MINUS are values under CONFIG but bits in rvtSpeedForm, so the two tables
    // cannot be shared. USED is the only bit, which is why S_N leaves the kind open in the head
    // table.
    static const Choice speedPart[] = {{TRN, FORM_VALUE},     {TRD, FORM_VALUE},
                                       {NWT, FORM_VALUE},     {A_PLUS, FORM_VALUE},
                                       {A_MINUS, FORM_VALUE}, {USED, FORM_BIT}};
    static const Choice outputPart[] = {{A_PLUS, FORM_VALUE},
                                        {A_MINUS, FORM_VALUE},
                                        {D_PLUS, FORM_VALUE},
                                        {D_MINUS, FORM_VALUE},
                                        {USED, FORM_BIT}};
    ParsedToken h, t;
    if (!expectColon() || !choose(f, head, &h)) {
        return false;
    }
    if (h.code == CRC_HIGH || h.code == CRC_LOW) {
        uint32_t high = h.code == CRC_HIGH ? 1 : 0;
        bindValue(f, [&](ValueItem *item) { return RvtOffsetConfigCrc(item, high); });
        return true;
    }
    if (h.code == S_N) {
        uint32_t speed = static_cast<uint32_t>(h.value.number);
        if (!expectColon() || !choose(f, speedPart, &t)) {
            return false;
        }
        uint32_t kw = static_cast<uint32_t>(t.code);
        // These three are the writable parameters: they need a command item and a read twin, which
        // bindValue does not build. The remaining keywords are plain reads.
        if (kw == TRN || kw == TRD || kw == NWT) {
            tachoParameterForm(f, speed, kw);
        } else {
            bindValue(f, [&](ValueItem *item) { return RvtOffsetSpeedCfg(item, speed, kw); });
        }
        return true;
    }
    uint32_t channel = channelOf(f, h), output = 1;
    // Short-circuit order is the reading order. C2:O1:USED takes colon, output, colon, keyword;
    // M1:USED skips the middle two and keeps output 1.
    if (!expectColon() || (h.code == C_N && (!outputOf(f, &output) || !expectColon())) ||
        !choose(f, outputPart, &t)) {
        return false;
    }
    uint32_t kw = static_cast<uint32_t>(t.code);
    bindValue(f, [&](ValueItem *item) { return RvtOffsetOutputCfg(item, channel, output, kw); });
    return true;
}

// STATUS:(GST|DAU_ID) and STATUS:Cn|Mn:status bit.
bool rvtStatusForm(CardForm &f)
{
    static const Choice head[] = {
        {GST, FORM_VALUE}, {DAU_ID, FORM_VALUE}, {C_N, FORM_BIT}, {M_N, FORM_BIT}};
    // Kind 0 suffices because C_N or M_N in the head table has already decided FORM_BIT.
    static const Choice bits[] = {{SOK, 0}, {CME, 0}, {ISE, 0}, {PSE, 0},
                                  {DSE, 0}, {TRL, 0}, {TOR, 0}, {SBP, 0}};
    ParsedToken h, t;
    if (!expectColon() || !choose(f, head, &h)) {
        return false;
    }
    // choose has set the kind from the head token, so FORM_VALUE here means GST or DAU_ID, and
    // whatever passes this branch is a channel.
    if (f.kind == FORM_VALUE) {
        uint32_t kw = static_cast<uint32_t>(h.code);
        bindValue(f, [&](ValueItem *item) { return RvtOffsetCardStatus(item, kw); });
        return true;
    }
    uint32_t channel = channelOf(f, h);
    if (!expectColon() || !choose(f, bits, &t)) {
        return false;
    }
    uint32_t kw = static_cast<uint32_t>(t.code);
    bindValue(f, [&](ValueItem *item) { return RvtOffsetChannelStatus(item, channel, kw, 0); });
    return true;
}

// LATCHED:Cn:On:bit, LATCHED:Mn:bit, LATCHED:Sn:bit, LATCHED:STATUS:Cn|Mn:bit
// and LATCHED:COMMONSTATUS:bit: status bits only.
bool rvtLatchedChannel(CardForm &f, const ParsedToken &head)
{
    static const Choice bits[] = {{A_PLUS, 0}, {A_MINUS, 0}, {D_PLUS, 0}, {D_MINUS, 0}, {ERR, 0}};
    uint32_t channel = channelOf(f, head), output = 1;
    ParsedToken t;
    if (!expectColon() || (head.code == C_N && (!outputOf(f, &output) || !expectColon())) ||
        !choose(f, bits, &t)) {
        return false;
    }
    uint32_t kw = static_cast<uint32_t>(t.code);
    bindValue(f,
              [&](ValueItem *item) { return RvtOffsetOutputStatus(item, channel, output, kw, 1); });
    return true;
}

// The caller has already fixed the kind as FORM_BIT when it accepted LATCHED, so every table here
// uses kind 0.
bool rvtLatchedForm(CardForm &f)
{
    static const Choice head[] = {{C_N, 0}, {M_N, 0}, {S_N, 0}, {STATUS, 0}, {COMMONSTATUS, 0}};
    static const Choice speedBits[] = {{A_PLUS, 0}, {A_MINUS, 0}, {SNOK, 0}, {ERR, 0}, {SBP, 0}};
    static const Choice channels[] = {{C_N, 0}, {M_N, 0}};
    static const Choice statusBits[] = {{PSE, 0}, {SNOK, 0}, {SBP, 0}};
    static const Choice common[] = {{CMF, 0},  {COF, 0}, {CPE, 0},  {CIE, 0},  {CA, 0},   {CD, 0},
                                    {CSOL, 0}, {CTL, 0}, {CTOR, 0}, {CDSE, 0}, {CISE, 0}, {CCME, 0},
                                    {CSBP, 0}, {TM, 0},  {DBP, 0},  {AR, 0}};
    ParsedToken h, c, t;
    if (!expectColon() || !choose(f, head, &h)) {
        return false;
    }
    // rvtLatchedChannel reads its own colon, so this branch must come before the shared
    // expectColon below; otherwise two colons would be demanded.
    if (h.code == C_N || h.code == M_N) {
        return rvtLatchedChannel(f, h);
    }
    if (!expectColon()) {
        return false;
    }
    if (h.code == S_N) {
        uint32_t speed = static_cast<uint32_t>(h.value.number);
        if (!choose(f, speedBits, &t)) {
            return false;
        }
        uint32_t kw = static_cast<uint32_t>(t.code);
        bindValue(f, [&](ValueItem *item) { return RvtOffsetSpeedStatus(item, speed, kw, 1); });
        return true;
    }
    if (h.code == COMMONSTATUS) {
        if (!choose(f, common, &t)) {
            return false;
        }
        uint32_t kw = static_cast<uint32_t>(t.code);
        bindValue(f, [&](ValueItem *item) { return RvtOffsetCommonStatus(item, kw, 1); });
        return true;
    }
    // Only STATUS is left at this point, and its colon has been consumed, so the channel token
    // comes next.
    if (!choose(f, channels, &c)) {
        return false;
    }
    uint32_t channel = channelOf(f, c);
    if (!expectColon() || !choose(f, statusBits, &t)) {
        return false;
    }
    uint32_t kw = static_cast<uint32_t>(t.code);
    bindValue(f, [&](ValueItem *item) { return RvtOffsetChannelStatus(item, channel, kw, 1); });
    return true;
}

// COMMONSTATUS:bit, live: MCR and SL besides the latchable bits.
bool rvtCommonForm(CardForm &f)
{
    ParsedToken t;
    if (!expectColon()) {
        return false;
    }
    int code = peekToken();
    // Relies on the token codes from MCR to AR being contiguous and all common status bits; a code
    // inserted between them would be accepted here. Peeking first leaves a refused token as the
    // lookahead, where syntaxError reports it.
    if (code < MCR || code > AR) {
        return syntaxError();
    }
    t = takeToken();
    uint32_t kw = static_cast<uint32_t>(t.code);
    bindValue(f, [&](ValueItem *item) { return RvtOffsetCommonStatus(item, kw, 0); });
    return true;
}

// LOGICAL:BFn (1..8) or LOGICAL:AFn (AF1..AF4 as 33..36).
bool rvtLogicalForm(CardForm &f)
{
    static const Choice functions[] = {{BF_N, 0}, {AF_N, 0}};
    ParsedToken t;
    if (!expectColon() || !choose(f, functions, &t)) {
        return false;
    }
    // The locator receives only n, so the separate ranges keep the families apart: BF2 arrives as
    // 2, AF2 as 34.
    uint32_t n = t.code == BF_N ? rangeTested(f, t, 1, 8, "Illegal basic function (%d)")
                                : rangeTested(f, t, 33, 36, "Illegal advanced function (%d)");
    bindValue(f, [&](ValueItem *item) { return RvtOffsetLogical(item, n); });
    return true;
}

// COMMAND:keyword. The item is built by commandForm rather than bindValue, since no locator is
// involved at this level.
bool rvtCommandForm(CardForm &f)
{
    static const Choice commands[] = {
        {ALARM_RESET, 0}, {CLR_STATUS_LATCH, 0}, {UPDATE_TACHO, 0}, {SENSOR_BYPASS, 0}};
    ParsedToken t;
    if (!expectColon() || !choose(f, commands, &t)) {
        return false;
    }
    commandForm(f, static_cast<uint32_t>(t.code));
    return true;
}

} // namespace

// True means the path was read without a syntax error, not that an item exists: after a refused
// binding `f.item` stays as it was, so callers must allow for nullptr.
bool parseRvtForm(CardForm &f)
{
    // Heads with a single kind settle it at once, so LATCHED in a value-only statement fails at
    // that word instead of further along the path.
    static const Choice head[] = {{C_N, 0},
                                  {M_N, 0},
                                  {S_N, 0},
                                  {CONFIG, 0},
                                  {STATUS, 0},
                                  {LATCHED, FORM_BIT},
                                  {COMMONSTATUS, FORM_BIT},
                                  {LOGICAL, FORM_BIT},
                                  {COMMAND, FORM_VALUE}};
    ParsedToken h;
    if (!choose(f, head, &h)) {
        return false;
    }
    switch (h.code) {
    case C_N:
    case M_N:
        return rvtChannelForm(f, h);
    case S_N:
        return rvtSpeedForm(f, h);
    case CONFIG:
        return rvtConfigForm(f);
    case STATUS:
        return rvtStatusForm(f);
    case LATCHED:
        return rvtLatchedForm(f);
    case COMMONSTATUS:
        return rvtCommonForm(f);
    case LOGICAL:
        return rvtLogicalForm(f);
    // choose admits only the table's tokens, so this is COMMAND. A head added to the table needs
    // its own case, or it would be parsed as a command.
    default:
        return rvtCommandForm(f);
    }
}
