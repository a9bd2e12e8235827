/*
 * Writes a list of field values to the debug trace in the order given, one trace call per field,
 * with the field's enumerator picking the printf format from a table.
 */
#include "rpclink/relay_trace.h"

#include "common/trace.h"

namespace
{
// Indexed by RelayField.
const char *const FieldFormats[] = {
    " msg= %4d",      " slot= %2d",     " len= %4d",      " val= %2x\n",
    " addr= %2d",     " size= %2d",     " val= %4d",      " msg     = %4d",
    " slot    = %2d", " board_id= %4d", " size    = %2d",
};
static_assert(sizeof FieldFormats / sizeof FieldFormats[0] == E_FIELD_DEBUG_SIZE + 1,
              "one format per field");
} // namespace

void TraceFields(std::initializer_list<RelayFieldValue> fields)
{
    for (const RelayFieldValue &f : fields)
        TraceDebug(FieldFormats[f.field], f.value);
}
