// The packet-description decoder (see packet_description.h).
#include "zqrmgr/packet_description.h"

#include "common/qlp_protocol.h"
#include "common/trace.h"
#include "platform/kruv_root.h"
#include "zqrmgr/card_link.h"

#include <cstdlib>
#include <cstring>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#ifndef ZQR_DATA_NAMESPACE
#define ZQR_DATA_NAMESPACE "http://www.kolta.com/fyt/qlp/data"
#endif

const char ZqrDataNamespace[] = ZQR_DATA_NAMESPACE;

namespace
{

// The prefix exists only inside these expressions. Matching goes by namespace, so the document may
// use another prefix or a default namespace.
const xmlChar *const NS_PREFIX = BAD_CAST "kolta";
const xmlChar *const DESC_CONFIG_ID =
    BAD_CAST "/kolta:Zqr16ExtractedData/kolta:ImmediateValue[@Name='DescConfigId']";
const xmlChar *const HEADER_VALUES = BAD_CAST "/kolta:Zqr16ExtractedData/kolta:Value";
const xmlChar *const OUTPUT_BLOCKS = BAD_CAST "//kolta:OutputBlock";

// An attribute as a number: decimal offsets, a hexadecimal reference, a
// signed decimal id. Text that is not a number reads as 0; `found` tells
// whether the attribute is there at all.
uint32_t numberAttribute(xmlNodePtr node, const char *name, int base, bool *found = nullptr)
{
    // xmlGetProp returns an allocated copy, which must be freed on each path that got one.
    xmlChar *text = xmlGetProp(node, BAD_CAST name);
    if (found)
        *found = text != nullptr;
    if (!text)
        return 0;
    const char *s = reinterpret_cast<const char *>(text);
    // Base 0 here selects signed decimal, not the prefix detection of strtoul: "-2" is stored as
    // 0xFFFFFFFE, keeping the bit pattern of the signed id.
    uint32_t v = base == 0 ? static_cast<uint32_t>(strtol(s, nullptr, 10))
                           : static_cast<uint32_t>(strtoul(s, nullptr, base));
    xmlFree(text);
    return v;
}

bool nameIs(xmlNodePtr node, const char *name)
{
    xmlChar *text = xmlGetProp(node, BAD_CAST "Name");
    bool same = text && xmlStrcmp(text, BAD_CAST name) == 0;
    if (text)
        xmlFree(text);
    return same;
}

// A node set with at least one node, or nothing.
xmlXPathObjectPtr EvaluateXPath(xmlDocPtr doc, const xmlChar *expression)
{
    // The context is needed only for the evaluation and is freed before the result is examined. A
    // result that is returned belongs to the caller, who frees it with xmlXPathFreeObject.
    xmlXPathContextPtr context = xmlXPathNewContext(doc);
    if (!context) {
        TraceDebug("Error in xmlXPathNewContext\n");
        return nullptr;
    }
    if (xmlXPathRegisterNs(context, NS_PREFIX, BAD_CAST ZqrDataNamespace) != 0) {
        TraceDebug("Error: unable to register NS \n");
        xmlXPathFreeContext(context);
        return nullptr;
    }
    xmlXPathObjectPtr result = xmlXPathEvalExpression(expression, context);
    xmlXPathFreeContext(context);
    if (!result) {
        TraceDebug("Error in xmlXPathEvalExpression\n");
        return nullptr;
    }
    // Turning an empty set into null lets callers use nodesetval and its first node without
    // further checks.
    if (xmlXPathNodeSetIsEmpty(result->nodesetval)) {
        xmlXPathFreeObject(result);
        ConfigLog("xmlParser unable to get output value from packetDescription\n");
        return nullptr;
    }
    return result;
}

void raiseLargest(ZqrPacketLayout *layout, uint32_t offset)
{
    if (offset > layout->largestOffset)
        layout->largestOffset = offset;
}

void decodeDescConfigId(xmlDocPtr doc, ZqrPacketLayout *layout)
{
    xmlXPathObjectPtr set = EvaluateXPath(doc, DESC_CONFIG_ID);
    if (!set)
        return;
    // The first match counts and others are ignored. When the element is missing, the id keeps the
    // 0 set by DecodePacketDescription.
    layout->DescConfigId = numberAttribute(set->nodesetval->nodeTab[0], "Value", 0);
    xmlXPathFreeObject(set);
}

// The offsets a Value element may set, by its Name.
struct NamedOffset {
    const char *name;
    uint32_t *offset;
};

// A missing Offset is kept apart from an unknown Name because the callers ignore unknown names,
// while decodeBlock rejects the whole block for a missing Offset.
enum OffsetRead { OFFSET_NOT_NAMED, OFFSET_SET, OFFSET_MISSING };

// Sets the offset that the node's Name names from its Offset attribute and
// raises the largest offset; `*name` tells which one was named.
template <size_t N>
OffsetRead readNamedOffset(xmlNodePtr node, const NamedOffset (&fields)[N], ZqrPacketLayout *layout,
                           const char **name)
{
    for (const NamedOffset &f : fields) {
        if (!nameIs(node, f.name))
            continue;
        *name = f.name;
        bool found;
        uint32_t offset = numberAttribute(node, "Offset", 10, &found);
        // Offset 0 is a valid element, so absence is judged by the attribute and not by the
        // number. The previous offset stays untouched in that case.
        if (!found)
            return OFFSET_MISSING;
        *f.offset = offset;
        raiseLargest(layout, offset);
        return OFFSET_SET;
    }
    return OFFSET_NOT_NAMED;
}

void decodeHeaderValues(xmlDocPtr doc, ZqrPacketLayout *layout)
{
    xmlXPathObjectPtr set = EvaluateXPath(doc, HEADER_VALUES);
    if (!set)
        return;
    // Each entry points into the layout, so a match is stored directly and a repeated Name
    // overwrites the earlier offset. A missing Offset is only traced and does not change the
    // decoder's result.
    const NamedOffset fields[] = {{"DataConfigId", &layout->DataConfigId},
                                  {"TimestampS", &layout->TimestampS},
                                  {"TimestampNs", &layout->TimestampNs}};
    for (int i = 0; i < set->nodesetval->nodeNr; i++) {
        const char *name;
        if (readNamedOffset(set->nodesetval->nodeTab[i], fields, layout, &name) == OFFSET_MISSING)
            TraceDebug("xmlParser ignore %s without Offset\n", name);
    }
    xmlXPathFreeObject(set);
}

// The running offsets of the blocks: a block that does not name one keeps
// the one of the block before it.
struct RunningOffsets {
    uint32_t value, flags, severity;
};

// One OutputBlock: its Value children update the running offsets; 1 when
// its reference was accepted.
int decodeBlock(xmlNodePtr block, RunningOffsets *run, ZqrPacketLayout *layout)
{
    bool hasRef;
    // Base 16 accepts the reference with or without a leading "0x".
    uint32_t ref = numberAttribute(block, "Ref", 16, &hasRef);
    if (!hasRef) {
        TraceDebug("xmlParser ignore OutputBlock without Ref\n");
        return 0;
    }
    // The entries point at the running offsets, so whatever a block sets carries on to the next.
    // If one block names 10, 11 and 12 and the next names only Value 13, the second is stored with
    // 13, 11 and 12.
    const NamedOffset fields[] = {
        {"Value", &run->value}, {"Flags", &run->flags}, {"Severity", &run->severity}};
    for (xmlNodePtr child = block->children; child; child = child->next) {
        // The child list also holds text nodes, such as the white space between elements, which
        // have no attributes to read.
        if (child->type != XML_ELEMENT_NODE || xmlStrcmp(child->name, BAD_CAST "Value") != 0)
            continue;
        const char *name;
        if (readNamedOffset(child, fields, layout, &name) == OFFSET_MISSING) {
            TraceDebug("xmlParser ignore ref %#x: %s without Offset\n", ref, name);
            return 0;
        }
    }
    // The offsets are passed by value after all children are read, so later blocks cannot alter an
    // output already stored.
    return AddOutputRef(layout, ref, run->value, run->flags, run->severity);
}

int decodeOutputBlocks(xmlDocPtr doc, ZqrPacketLayout *layout)
{
    xmlXPathObjectPtr set = EvaluateXPath(doc, OUTPUT_BLOCKS);
    // A document without output blocks has none to refuse, so it counts as success with both
    // output counts at 0.
    if (!set)
        return 1;
    int result = 1;
    RunningOffsets run = {0, 0, 0};
    for (int i = 0; i < set->nodesetval->nodeNr; i++) {
        // A refused block makes the final result 0 but does not end the loop, so the outputs after
        // it are still collected.
        if (!decodeBlock(set->nodesetval->nodeTab[i], &run, layout))
            result = 0;
    }
    xmlXPathFreeObject(set);
    return result;
}

} // namespace

int AddOutputRef(ZqrPacketLayout *layout, uint32_t ref, uint32_t valueOffset, uint32_t flagsOffset,
                 uint32_t severityOffset)
{
    // Each check refuses the reference before anything is stored, so a refusal leaves the tables
    // and their counts unchanged.
    if (QlpRefSection(ref) != QLP_SECTION_PROCESSING) {
        TraceDebug("xmlParser ignore ref for non processing Top section id (%d)\n",
                   QlpRefSection(ref));
        return 0;
    }
    if (QlpRefSubType(ref) > 1) {
        TraceDebug("xmlParser ignore ref for non scalar output sub type (%d)\n",
                   QlpRefSubType(ref));
        return 0;
    }
    // A larger sub id would spill into the next channel's entries: with 21 outputs per block,
    // channel 0 with sub id 21 would give entry 21, which belongs to channel 1 with sub id 0.
    if (QlpRefSubId(ref) > ZQR_LAST_SUB_ID) {
        TraceDebug("xmlParser ignore ref for sub id (%d) > 20 \n", QlpRefSubId(ref));
        return 0;
    }
    // Where the output goes: the table of its channel type, the channels
    // and the references that table has room for.
    struct Table {
        uint32_t type, channels, room;
        ZqrOutputRef *refs;
        uint32_t *count;
        const char *name;
    } const tables[] = {
        {QLP_CHANNEL_TACHO, ZQR_TACHO_BLOCKS, ZQR_TACHO_REFS, layout->tacho, &layout->tachoCount,
         "tacho"},
        {QLP_CHANNEL_DYNAMIC, ZQR_DYNAMIC_BLOCKS, ZQR_DYNAMIC_REFS, layout->dynamic,
         &layout->dynamicCount, "dynamic"},
    };
    for (const Table &t : tables) {
        if (QlpRefChannelType(ref) != t.type)
            continue;
        // The channel is multiplied into the record entry by ZqrTachoRefEntry or
        // ZqrDynamicRefEntry, so it has to be bounded here.
        if (QlpRefChannel(ref) >= t.channels) {
            TraceDebug("xmlParser ignore ref for %s channel (%d) > %d \n", t.name,
                       QlpRefChannel(ref), t.channels - 1);
            return 0;
        }
        // The channel and sub id limits do not bound the count, since a document may repeat a
        // reference and each repeat takes another place.
        if (*t.count >= t.room) {
            TraceDebug("xmlParser ignore ref %#x: no room for more than %d %s outputs\n", ref,
                       t.room, t.name);
            return 0;
        }
        // The old count is the index and the new one covers the stored output. A dynamic output of
        // channel 2 with sub id 3 later fills entry 84 + 2 * 21 + 3 = 129.
        t.refs[(*t.count)++] = {valueOffset, flagsOffset, severityOffset, QlpRefChannel(ref),
                                QlpRefSubId(ref)};
        return 1;
    }
    TraceDebug("xmlParser ignore ref for non tacho or dynamic channel type (%d)\n",
               QlpRefChannelType(ref));
    return 0;
}

int DecodePacketDescription(const char *path, ZqrPacketLayout *layout)
{
    // Clearing comes before parsing, so a failed parse leaves an empty layout and not the previous
    // one; the counts and the largest offset also rely on starting at 0.
    memset(layout, 0, sizeof *layout);
    // The description comes from a card: never let the parser reach the
    // network, and keep its own reports off the console.
    xmlDocPtr doc = xmlReadFile(KruvPath(path).c_str(), nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) {
        TraceDebug("XML document parsing error\n");
        return 0;
    }
    decodeDescConfigId(doc, layout);
    decodeHeaderValues(doc, layout);
    // Only the parse and the output blocks decide the result; a missing configuration id or time
    // stamp leaves its field at 0 and is not reported to the caller.
    int result = decodeOutputBlocks(doc, layout);
    xmlFreeDoc(doc);
    return result;
}
