// Parser of the card forms (parser_card.h): the slot and card keyword, the
// steps shared by the families, the command forms and how a form joins
// its statement.
#include "fbusmgr/config/parser_card.h"

#include "fbusmgr/config/builders.h"
#include "fbusmgr/config/fbus_state.h"
#include "fbusmgr/config/locators.h"
#include "fbusmgr/config/parser.h"
#include "fbusmgr/config/parser_card_internal.h"

bool chooseFrom(CardForm &f, const Choice *choices, size_t count, ParsedToken *out)
{
    int code = peekToken();
    for (size_t i = 0; i < count; i++) {
        if (choices[i].code != code) {
            continue;
        }
        if (choices[i].kind != 0 && !decide(f, choices[i].kind)) {
            return false;
        }
        *out = takeToken();
        return true;
    }
    return syntaxError();
}

bool decide(CardForm &f, unsigned kind)
{
    if ((f.allowed & kind) == 0) {
        return syntaxError();
    }
    f.kind = kind;
    return true;
}

uint32_t rangeTested(CardForm &f, const ParsedToken &t, int32_t lo, int32_t hi, const char *message)
{
    int32_t n = t.value.number;
    if (n < lo || n > hi) {
        semanticError(message, n);
        f.rangeReported = true;
    }
    return static_cast<uint32_t>(n);
}

bool expectColon()
{
    return expectToken(':', nullptr);
}

namespace
{

// The read twin of a command register: a U holding register at function 3
// of the same address, which becomes the statement's entry. When the
// address is taken there, the statement has no entry from then on.
void commandTwin(AddressItem *entry, const char *message)
{
    AddressItem *twin = AddressItemCreate(entry->address, 3, E_DATA_TYPE_U);
    if (twin == nullptr) {
        semanticError(message, entry->address);
    }
    currentAddressItem = twin;
}

} // namespace

// COMMAND:<command> on a write function (5, 6; 15 and 16 are stored so).
void commandForm(CardForm &f, uint32_t commandToken)
{
    AddressItem *entry = currentAddressItem;
    if (entry == nullptr) {
        return;
    }
    if (entry->function >= 1 && entry->function <= 4) {
        semanticError("Invalid Function for COMMAND definition");
        return;
    }
    RhsItem *command = RhsItemCreate(0, 0, E_ITEM_TYPE_COMMAND);
    CommandCreate(command, static_cast<uint8_t>(f.slot), f.card, commandToken);
    entry->rhs = command;
    commandTwin(entry, "Holding register already define for this address (%d) can not defined "
                       "has command");
    f.item = command;
}

// CONFIG:Sn:TRN|TRD|NWT: a command on a writable holding register, else
// the parameter read as a value. Without an entry nothing is built.
void tachoParameterForm(CardForm &f, uint32_t speedChannel, uint32_t parameterToken)
{
    AddressItem *entry = currentAddressItem;
    if (entry == nullptr) {
        return;
    }
    if (entry->function != 6) {
        bindValue(f, [&](ValueItem *item) {
            return RvtOffsetSpeedCfg(item, speedChannel, parameterToken);
        });
        return;
    }
    RhsItem *command = RhsItemCreate(0, 0, E_ITEM_TYPE_COMMAND);
    CommandRvtTachoParam(command, static_cast<uint8_t>(f.slot), speedChannel, parameterToken);
    entry->rhs = command;
    commandTwin(entry, "Holding register already define for this address (%d) can not defined "
                       "has tachoParam command");
    f.item = command;
}

namespace
{

// SLOT<n> ":" card ":" path, the slot tested against 3..14.
bool parseCardForm(CardForm &f)
{
    static const Choice cards[] = {{RVT4, 0}, {LDK8, 0}, {NFW16, 0}, {ZQR16, 0}};
    ParsedToken slot, card;
    if (!expectToken(SLOT_N, &slot)) {
        return false;
    }
    f.slot =
        rangeTested(f, slot, FBUS_FIRST_CARD_SLOT, FBUS_LAST_CARD_SLOT, "Illegal slot number (%d)");
    if (!expectColon() || !choose(f, cards, &card) || !expectColon()) {
        return false;
    }
    f.card = static_cast<uint32_t>(card.code);
    switch (card.code) {
    case RVT4:
        return parseRvtForm(f);
    case LDK8:
        return parseLdkForm(f);
    case NFW16:
        return parseNfwForm(f);
    default:
        return parseZqrForm(f);
    }
}

CardForm newForm(unsigned allowed)
{
    return CardForm{allowed, 0, 0, 0, false, nullptr};
}

} // namespace

// A value (or command, through its twin) needs function 3 or 4, a status
// bit function 1 or 2; otherwise the entry stays without a right side.
bool parseCardRegisterRhs()
{
    CardForm f = newForm(FORM_ANY);
    if (!parseCardForm(f)) {
        return false;
    }
    AddressItem *entry = currentAddressItem;
    if (entry == nullptr) {
        return true;
    }
    if (f.kind == FORM_VALUE && entry->function != 3 && entry->function != 4) {
        semanticError("Invalid function type specified for requested item");
    } else if (f.kind == FORM_BIT && entry->function != 1 && entry->function != 2) {
        semanticError("Invalid function type (%d) for BIT operation", entry->function);
    } else {
        entry->rhs = f.item;
    }
    return true;
}

bool parseCardStatusBit(RhsItem **out)
{
    CardForm f = newForm(FORM_BIT);
    bool ok = parseCardForm(f);
    *out = f.item;
    return ok;
}

bool parseCardValueForm(RhsItem **out)
{
    CardForm f = newForm(FORM_VALUE);
    bool ok = parseCardForm(f);
    *out = f.item;
    return ok;
}
