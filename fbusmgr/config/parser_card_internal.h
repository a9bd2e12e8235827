// Shared steps of the card-form parser (parser_card.h), one file per card
// family. Not for use outside the parser.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fbusmgr/config/config_arena.h"
#include "fbusmgr/config/config_errors.h"
#include "fbusmgr/config/parser_internal.h"
#include "fbusmgr/config/register_map.h"

// The kinds of card form; a statement admits one or both.
enum : unsigned { FORM_VALUE = 1, FORM_BIT = 2, FORM_ANY = FORM_VALUE | FORM_BIT };

// One card form being read.
struct CardForm {
    unsigned allowed;   // the kinds the statement takes
    unsigned kind;      // the kind read, once a token has decided it
    uint32_t slot;      // slot number as scanned
    uint32_t card;      // card keyword token
    bool rangeReported; // a range test has reported a number of the form
    RhsItem *item;      // the item built, or nullptr
};

// A token admitted at one position of a form and the kind of form it
// leads to (0: both kinds are still possible).
struct Choice {
    int code;
    unsigned kind;
};

// Consumes the lookahead when it is one of `choices` and leads to a kind
// the statement takes; otherwise a syntax error at that token.
bool chooseFrom(CardForm &f, const Choice *choices, size_t count, ParsedToken *out);

template <size_t N> bool choose(CardForm &f, const Choice (&choices)[N], ParsedToken *out)
{
    return chooseFrom(f, choices, N, out);
}

// Decides the kind at a token that both kinds admit (the lookahead decides
// later): a syntax error when the statement does not take `kind`.
bool decide(CardForm &f, unsigned kind);

// The range test of a number: outside lo..hi reports `message` with the
// number; the number is passed on either way.
uint32_t rangeTested(CardForm &f, const ParsedToken &t, int32_t lo, int32_t hi,
                     const char *message);

bool expectColon();

// Builds the form's value item and lets `locate` bind it. A refused
// binding leaves the form without an item (its numbers have been reported).
template <typename Locate> void bindValue(CardForm &f, Locate locate)
{
    ValueItem *item = static_cast<ValueItem *>(RhsItemCreate(f.slot, f.card, E_ITEM_TYPE_VALUE));
    if (item == nullptr) {
        return;
    }
    if (locate(item) != 0) {
        if (!f.rangeReported) {
            semanticError("Illegal card value for slot (%d)", static_cast<int>(f.slot));
        }
        ConfigFree(item);
        return;
    }
    f.item = item;
}

// The command forms and the writable tacho parameters: a command item on
// the entry and a read twin at function 3 that becomes the entry.
void commandForm(CardForm &f, uint32_t commandToken);
void tachoParameterForm(CardForm &f, uint32_t speedChannel, uint32_t parameterToken);

// The path after SLOT<n>:<card>: of each family.
bool parseRvtForm(CardForm &f);
bool parseLdkForm(CardForm &f);
bool parseNfwForm(CardForm &f);
bool parseZqrForm(CardForm &f);
