// Configuration transfer, tacho parameters and debug memory access of an
// RVT card, all through its mailbox and the data area at 0x1000.
//
// The configuration image travels in six blocks (standard, four filter
// blocks, header), each alone through the data area with its 32-bit sum in
// the two words right behind it (high half first). Every function takes the
// slot first and returns 1 for success and 0 for failure. They run in
// rackmgr's single loop: a transfer delays its next tick for as long.
#pragma once

#include "rackhw/rvt_types.h"

#include <cstdint>

// 32-bit unsigned sum of a block's words, carries beyond 32 bits dropped.
uint32_t RvtBlockSum(const uint16_t *words, int count);

// Writes the whole image block by block, three attempts per block, and ends
// with the download-end request. Prints a failure line on standard output
// for the block that the card refused; blocks already taken stay taken.
int DownloadConfig_RVT(int slot, const uint16_t image[RVT_CFG_WORDS]);

// Reads the whole image into the caller's buffer, three attempts per block
// until the block's sum agrees with the card's.
int UploadConfig_RVT(int slot, uint16_t image[RVT_CFG_WORDS]);

// Reads the standard block and returns its six tacho words with the card's
// sum of the block; 1 when the sums agreed within three attempts.
int ReadTachoParams_RVT(int slot, TachoParameters *out);

// Puts every changed value into its word of the caller's image (words 185,
// 186, 187, 201, 202, 203 in entry order) and downloads the whole image.
// The caller keeps the changed image.
int WriteTachoParams_RVT(int slot, const TachoParamEntry entries[RVT_TACHO_PARAM_COUNT],
                         uint16_t image[RVT_CFG_WORDS]);

// Debug write of a block of `size` bytes (head and data as given), as
// (length + 7) / 2 words: an odd length's last byte goes too. The head's
// length must fit both the bytes given and the data area in front of the
// mailbox words; a block that does not is refused before the card is
// touched.
int DebugWrite_RVT(int slot, const void *block, uint32_t size);

// Debug read: sends the head, and on the card's answer copies the card's
// head and as many data bytes as its length word says into `reply`, which
// holds the largest block.
int DebugRead_RVT(int slot, const RvtDebugHead *head, RvtDebugBlock *reply);
