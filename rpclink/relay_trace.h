// The field traces of racklink and nfwlink: one TraceDebug call, and so
// one line header, per field of a request or an answer.
#pragma once

#include <initializer_list>

enum RelayField {
    E_FIELD_MSG,       // " msg= %4d": the request code, or the result status
    E_FIELD_SLOT,      // " slot= %2d"
    E_FIELD_LEN,       // " len= %4d"
    E_FIELD_VAL,       // " val= %2x\n": the first data byte
    E_FIELD_ADDR,      // " addr= %2d"
    E_FIELD_SIZE,      // " size= %2d"
    E_FIELD_FILL,      // " val= %4d": a fill value
    E_FIELD_DEBUG_MSG, // the fields of the debug output request
    E_FIELD_DEBUG_SLOT,
    E_FIELD_BOARD_ID,
    E_FIELD_DEBUG_SIZE,
};

struct RelayFieldValue {
    RelayField field;
    int value;
};

void TraceFields(std::initializer_list<RelayFieldValue> fields);
