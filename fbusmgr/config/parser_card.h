// Parser of the card forms SLOT<n>:<card>:<path> of the field-bus
// configuration language: the card values, status bits and commands of
// RVT4, LDK8, NFW16 and ZQR16 cards as right-hand sides of register and
// bit-variable statements. Each is entered with SLOT<n> as the lookahead.
//
// A form that the statement does not take is a syntax error at the first
// token that only such a form could have (a value-only token in a
// bit-variable statement fails at that token). Range tests of slot,
// channel, output, band and block numbers report their message and go on;
// the card value locators (locators.h) then bind the value item only to
// fields inside the slot's card data.
#pragma once

struct RhsItem;

// register "=" card form: a card value for function 3 or 4, a status bit
// for function 1 or 2, or a command (with its read twin at function 3),
// attached to currentAddressItem. False after a syntax error.
bool parseCardRegisterRhs();

// $name "=" card form: status-bit forms only. *out is the item or nullptr.
bool parseCardStatusBit(RhsItem **out);

// The card value of a scaled register: value forms only.
bool parseCardValueForm(RhsItem **out);
