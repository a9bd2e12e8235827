// The slot output tables, the card families that fill them, and the
// periodic refresh of the values.
#include "rackmgr/slot_output.h"

#include "rackmgr/rackmgr.h"
#include "rackmgr/supervision_nfw.h"

SlotOutputDescr OutputDescrTable[RACK_SLOT_COUNT];
SlotOutputValues OutputValueTable[RACK_SLOT_COUNT];
uint8_t SlotValid[RACK_SLOT_COUNT];
SlotSummaryEntry SlotSummary[RACK_SLOT_COUNT];

namespace
{

// What differs between the families that have outputs: how many, when the
// card data holds current values, how they are converted, and how the
// descriptions come out of the output configuration in the card data.
struct OutputFamily {
    uint32_t cardType;
    uint32_t chNbr;
    bool (*valid)(const CardData &data);
    void (*convert)(const CardData &data, OutputValue *values, SlotSummaryEntry *summary);
    // The third header word and the description entries; a family without
    // a builder here has its descriptions built by its own supervision.
    uint32_t (*configCrc)(const CardData &data);
    void (*describe)(const CardData &data, OutputDescr *entries);
};

bool RvtValid(const CardData &d)
{
    return d.rvt.record_ok == 1 && d.rvt.output_cfg_ok == 1;
}
bool LdkValid(const CardData &d)
{
    return d.ldk.record_ok == 1 && d.ldk.output_cfg_ok == 1;
}
bool NfwValid(const CardData &d)
{
    return d.nfw.bands_ok == 1 && d.nfw.status_ok == 1 && d.nfw.output_cfg_ok == 1;
}

void RvtConvert(const CardData &d, OutputValue *v, SlotSummaryEntry *s)
{
    ConvertOutputValues_RVT(d.rvt, v, s);
}
void LdkConvert(const CardData &d, OutputValue *v, SlotSummaryEntry *s)
{
    ConvertOutputValues_LDK(d.ldk, v, s);
}
void NfwConvert(const CardData &d, OutputValue *v, SlotSummaryEntry *s)
{
    ConvertOutputValues_NFW(d.nfw, v, s);
}

uint32_t NoCrc(const CardData &)
{
    return 0;
}
uint32_t LdkCrc(const CardData &d)
{
    return d.ldk.output_cfg.config_crc;
}

void RvtDescribe(const CardData &d, OutputDescr *entries)
{
    BuildOutputDescr_RVT(d.rvt.output_cfg, entries);
}
void LdkDescribe(const CardData &d, OutputDescr *entries)
{
    BuildOutputDescr_LDK(&d.ldk.output_cfg, entries);
}
void NfwDescribe(const CardData &d, OutputDescr *entries)
{
    BuildOutputDescr_NFW(d.nfw.output_records, entries);
}

const OutputFamily OUTPUT_FAMILIES[] = {
    {E_CARD_TYPE_RVT, 12, RvtValid, RvtConvert, NoCrc, RvtDescribe},
    {E_CARD_TYPE_LDK, LDK_OUTPUTS, LdkValid, LdkConvert, LdkCrc, LdkDescribe},
    {E_CARD_TYPE_NFW, NFW_OUTPUTS, NfwValid, NfwConvert, NoCrc, NfwDescribe},
};

const OutputFamily *FamilyOf(uint32_t dauId)
{
    for (const OutputFamily &f : OUTPUT_FAMILIES) {
        if (f.cardType == dauId)
            return &f;
    }
    return nullptr;
}

bool InRack(int slot)
{
    return slot >= 0 && slot < RACK_SLOT_COUNT;
}

// A slot's values from its card data when they are current; otherwise its
// outputs are marked absent and the panel leaves the slot. The summary
// keeps its last state until the next conversion.
void RefreshSlot(int slot)
{
    const CardData &data = SlotTable[slot].card_data;
    SlotOutputValues &block = OutputValueTable[slot];
    const OutputFamily *f = FamilyOf(SlotTable[slot].dau_id);
    block.dau_id = f ? f->cardType : 0;
    block.ch_nbr = f ? f->chNbr : 0;
    if (f && f->valid(data)) {
        f->convert(data, block.output, &SlotSummary[slot]);
        block.valid = 1;
        SlotValid[slot] = 1;
        return;
    }
    for (uint32_t i = 0; i < block.ch_nbr; i++)
        block.output[i].present = 0;
    block.valid = 0;
    SlotValid[slot] = 0;
    PanelForgetSlot(static_cast<uint32_t>(slot));
}

} // namespace

void SetOutputDescrHeader(int slot, uint32_t dauId, uint32_t chNbr, uint32_t configCrc)
{
    if (!InRack(slot))
        return;
    SlotOutputDescr &block = OutputDescrTable[slot];
    block.dau_id = dauId;
    block.ch_nbr = chNbr;
    block.config_crc = configCrc;
}

int DescribeSlotOutputs(int slot)
{
    if (!InRack(slot))
        return 0;
    const OutputFamily *f = FamilyOf(SlotTable[slot].dau_id);
    if (!f || !f->describe)
        return 0;
    const CardData &data = SlotTable[slot].card_data;
    SetOutputDescrHeader(slot, f->cardType, f->chNbr, f->configCrc(data));
    f->describe(data, OutputDescrTable[slot].output);
    return 1;
}

void ClearSlotOutputHeaders(int slot)
{
    if (!InRack(slot))
        return;
    SetOutputDescrHeader(slot, 0, 0, 0);
    SlotOutputValues &values = OutputValueTable[slot];
    values.dau_id = values.ch_nbr = values.valid = 0;
}

void RefreshOutputValues(void)
{
    for (int slot = 0; slot < RACK_SLOT_COUNT; slot++)
        RefreshSlot(slot);
}
