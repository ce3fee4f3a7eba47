// The Huffman-coded data of a sequential JPEG scan (ITU T.81, annex F.2.2),
// read in libjpeg-turbo's place. libjpeg's coefficient controller asks for
// one MCU at a time (DecodeMcu) into zeroed blocks; restart markers, the
// markers that end the data and the end of the source are handled as
// libjpeg's own reader handles them, so that libjpeg's marker reader finds
// the source where it expects it.
//
// The bits not yet used are held left-aligned in a 64-bit word; `count` of
// them are valid and the rest are zero. Once a marker (or the end of the
// data) is met, the word is topped up with zeros, counted in `padding`:
// using any of them means the data ended early, which libjpeg reports as a
// warning (JWRN_HIT_MARKER), as it does here.

#include "raster/images/JpegHuffman.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include <jpeglib.h>
#include <jpegint.h>
#include <jerror.h>

namespace Brindle::Runtime::Raster {
namespace {

constexpr int LookBits = 10;  // bits that one table lookup decodes
constexpr int LookSize = 1 << LookBits;

// What the next LookBits bits hold, one 32-bit entry for each of their
// values:
//   a whole coefficient, its code and extra bits both within them:
//     (value as 16 bits) << 16 | zero run << 8 | bits used (1 to LookBits);
//   a code within them whose extra bits are not (or that has none: the end
//   of a block, a run of 16 zeros): symbol << 8 | SymbolOnly | code length;
//   0: a longer code.
constexpr std::uint32_t SymbolOnly = 0x80;

struct HuffmanTable {
    std::uint32_t entry[LookSize];
    // Longer codes, in the canonical way (ITU T.81, annex F.2.2.3): the
    // largest code of each length (-1 for none) and the index of the
    // symbol of code 0 of that length.
    std::int32_t largest[17];
    std::int32_t offset[17];
    std::uint8_t symbols[256];
};

inline bool IsWhole(std::uint32_t entry) { return (entry & 0xFF) - 1 < SymbolOnly - 1; }

// Zigzag position to natural position, with 16 more entries so that a
// corrupt zero run past the block's end lands on its last coefficient, as
// libjpeg's does.
constexpr std::uint8_t Natural[DCTSIZE2 + 16] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13,
    6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31,
    39, 46, 53, 60, 61, 54, 47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

struct Decoder {
    jpeg_entropy_decoder pub;  // first: libjpeg holds a pointer to it
    HuffmanTable dcTables[NUM_HUFF_TBLS];
    HuffmanTable acTables[NUM_HUFF_TBLS];
    const HuffmanTable* dc[D_MAX_BLOCKS_IN_MCU];
    const HuffmanTable* ac[D_MAX_BLOCKS_IN_MCU];
    int lastDc[MAX_COMPS_IN_SCAN];
    unsigned restartsToGo;
    std::uint64_t mcusLeft;  // in the scan
    std::uint64_t bits;
    int count;
    int padding;
};

Decoder& DecoderOf(j_decompress_ptr info) { return *reinterpret_cast<Decoder*>(info->entropy); }

// The value of `size` extra bits (ITU T.81, F.2.2.1): a leading 0 bit
// makes it negative.
inline int Extend(unsigned bits, int size) {
    return bits < (1u << (size - 1)) ? static_cast<int>(bits) - (1 << size) + 1 : static_cast<int>(bits);
}

// Builds the table of number `number` (checked by the caller; a DC table
// when `dc`) for this scan, refusing what libjpeg refuses.
void BuildTable(j_decompress_ptr info, bool dc, int number, HuffmanTable& table) {
    const JHUFF_TBL* source = dc ? info->dc_huff_tbl_ptrs[number] : info->ac_huff_tbl_ptrs[number];
    if (!source) ERREXIT1(info, JERR_NO_HUFF_TABLE, number);

    std::memset(table.entry, 0, sizeof table.entry);
    int index = 0;
    std::int32_t code = 0;
    for (int length = 1; length <= 16; ++length) {
        const int codes = source->bits[length];
        if (index + codes > 256) ERREXIT(info, JERR_BAD_HUFF_TABLE);
        table.offset[length] = index - code;
        for (int i = 0; i < codes; ++i, ++index, ++code) {
            const std::uint8_t symbol = source->huffval[index];
            // A DC symbol is the size of a difference, at most 15 bits.
            if (dc && symbol > 15) ERREXIT(info, JERR_BAD_HUFF_TABLE);
            table.symbols[index] = symbol;
            if (length > LookBits) continue;
            const int spare = LookBits - length;
            const int first = code << spare;
            const int size = symbol & 15, run = dc ? 0 : symbol >> 4;
            for (int rest = 0; rest < (1 << spare); ++rest) {
                // A DC difference of size 0 is a value; an AC symbol of size
                // 0 ends the block or skips 16 zeros.
                if ((size == 0 && !dc) || size > spare) {
                    table.entry[first | rest] = static_cast<std::uint32_t>(symbol) << 8 | SymbolOnly |
                                                static_cast<std::uint32_t>(length);
                    continue;
                }
                const unsigned extra = static_cast<unsigned>(rest >> (spare - size)) & ((1u << size) - 1);
                const int value = size == 0 ? 0 : Extend(extra, size);
                table.entry[first | rest] = static_cast<std::uint32_t>(static_cast<std::uint16_t>(value)) << 16 |
                                            static_cast<std::uint32_t>(run) << 8 |
                                            static_cast<std::uint32_t>(length + size);
            }
        }
        table.largest[length] = codes ? code - 1 : -1;
        // The all-ones code of a length is never used (ITU T.81, C.2).
        if (code >= (std::int32_t{1} << length)) ERREXIT(info, JERR_BAD_HUFF_TABLE);
        code <<= 1;
    }
}

void StartPass(j_decompress_ptr info) {
    Decoder& decoder = DecoderOf(info);
    if (info->Ss != 0 || info->Se != DCTSIZE2 - 1 || info->Ah != 0 || info->Al != 0) WARNMS(info, JWRN_NOT_SEQUENTIAL);
    if (info->comps_in_scan > MAX_COMPS_IN_SCAN || info->blocks_in_MCU > D_MAX_BLOCKS_IN_MCU)
        ERREXIT(info, JERR_BAD_MCU_SIZE);
    // Each table the scan uses, once (the colour components usually share theirs).
    bool builtDc[NUM_HUFF_TBLS] = {}, builtAc[NUM_HUFF_TBLS] = {};
    for (int c = 0; c < info->comps_in_scan; ++c) {
        const jpeg_component_info* component = info->cur_comp_info[c];
        const int dc = component->dc_tbl_no, ac = component->ac_tbl_no;
        if (dc < 0 || dc >= NUM_HUFF_TBLS) ERREXIT1(info, JERR_NO_HUFF_TABLE, dc);
        if (ac < 0 || ac >= NUM_HUFF_TBLS) ERREXIT1(info, JERR_NO_HUFF_TABLE, ac);
        if (!std::exchange(builtDc[dc], true)) BuildTable(info, true, dc, decoder.dcTables[dc]);
        if (!std::exchange(builtAc[ac], true)) BuildTable(info, false, ac, decoder.acTables[ac]);
        decoder.lastDc[c] = 0;
    }
    for (int block = 0; block < info->blocks_in_MCU; ++block) {
        const jpeg_component_info* component = info->cur_comp_info[info->MCU_membership[block]];
        decoder.dc[block] = &decoder.dcTables[component->dc_tbl_no];
        decoder.ac[block] = &decoder.acTables[component->ac_tbl_no];
    }
    decoder.bits = 0;
    decoder.count = 0;
    decoder.padding = 0;
    // A marker already met: the data reads as zeros (the fast filling in
    // DecodeMcu relies on padding whenever a marker is unread).
    if (info->unread_marker != 0) decoder.count = decoder.padding = 64;
    decoder.restartsToGo = info->restart_interval;
    decoder.mcusLeft = std::uint64_t{info->MCUs_per_row} * info->MCU_rows_in_scan;
    decoder.pub.insufficient_data = FALSE;
}

// The reader's place in the data and its bits while an MCU is read: locals
// of DecodeMcu, so that they stay in registers, handed to the functions
// below only on the rare paths.
struct BitState {
    j_decompress_ptr info;
    const JOCTET* next;
    const JOCTET* end;
    std::uint64_t bits;
    int count;
    int padding;
};

void AddByte(BitState& state, unsigned byte) {
    state.bits |= static_cast<std::uint64_t>(byte) << (56 - state.count);
    state.count += 8;
}

void Pad(BitState& state) {
    state.padding += 64 - state.count;
    state.count = 64;
}

// Tops the bits up to more than 56 a byte at a time, near a 0xFF or the
// end of what the source holds (with zeros past a marker or the data's
// end).
[[gnu::noinline]] void FillSlowly(BitState& state) {
    j_decompress_ptr info = state.info;
    while (state.count <= 56) {
        if (state.padding != 0 || info->unread_marker != 0) return Pad(state);
        if (state.next == state.end) {
            // The source has nothing more in hand: ask it, as libjpeg's
            // reader does (a source over memory warns and gives an end
            // marker).
            info->src->next_input_byte = state.next;
            info->src->bytes_in_buffer = 0;
            if (!(*info->src->fill_input_buffer)(info) || info->src->bytes_in_buffer == 0) return Pad(state);
            state.next = info->src->next_input_byte;
            state.end = state.next + info->src->bytes_in_buffer;
            continue;
        }
        const unsigned byte = *state.next++;
        if (byte != 0xFF) {
            AddByte(state, byte);
            continue;
        }
        // 0xFF: a stuffed data byte when a 0 follows (after any fill bytes
        // of 0xFF), else the start of a marker.
        while (state.next < state.end && *state.next == 0xFF) ++state.next;
        if (state.next == state.end) continue;  // what follows is asked of the source
        const unsigned following = *state.next++;
        if (following != 0) {
            info->unread_marker = static_cast<int>(following);
            return Pad(state);
        }
        AddByte(state, 0xFF);
    }
}

// A code longer than LookBits bits; needs at least 16 bits in hand.
[[gnu::noinline]] int LongSymbol(BitState& state, const HuffmanTable& table) {
    for (int length = LookBits + 1; length <= 16; ++length) {
        const auto code = static_cast<std::int32_t>(state.bits >> (64 - length));
        if (code <= table.largest[length]) {
            state.bits <<= length;
            state.count -= length;
            return table.symbols[table.offset[length] + code];
        }
    }
    WARNMS(state.info, JWRN_HUFF_BAD_CODE);
    state.bits <<= 16;
    state.count -= 16;
    return 0;
}

// Reads the restart marker due before the next MCU, as libjpeg does: bits
// left of the last byte are dropped and the predictions start again from
// 0. A marker other than the one due stays unread, and the data reads as
// zeros. Whole bytes left between the last MCU and the marker are data
// that the MCUs did not account for: libjpeg's marker reader warns about
// them when it has to skip them itself; this reader, which looks further
// ahead, warns about them whether or not it has met the marker already.
boolean Restart(j_decompress_ptr info, Decoder& decoder) {
    if (const int left = decoder.count - decoder.padding; left >= 8) {
        info->marker->discarded_bytes += static_cast<unsigned>(left / 8);
        if (info->unread_marker != 0) {
            WARNMS2(info, JWRN_EXTRANEOUS_DATA, info->marker->discarded_bytes, info->unread_marker);
            info->marker->discarded_bytes = 0;
        }
    }
    decoder.bits = 0;
    decoder.count = 0;
    decoder.padding = 0;
    if (!(*info->marker->read_restart_marker)(info)) return FALSE;
    for (int c = 0; c < info->comps_in_scan; ++c) decoder.lastDc[c] = 0;
    decoder.restartsToGo = info->restart_interval;
    if (info->unread_marker == 0)
        decoder.pub.insufficient_data = FALSE;
    else
        decoder.count = decoder.padding = 64;
    return TRUE;
}

// After the scan's last MCU: whole bytes in hand that no MCU used are data
// the scan did not account for (a corrupt code read as a shorter one, say,
// whose blocks are then all shifted). libjpeg's marker reader warns about
// those it has to skip to reach the next marker; these it would never see.
void EndScan(j_decompress_ptr info, const Decoder& decoder) {
    if (decoder.pub.insufficient_data) return;
    if (const int left = decoder.count - decoder.padding; left >= 8)
        WARNMS2(info, JWRN_EXTRANEOUS_DATA, left / 8, info->unread_marker);
}

boolean DecodeMcu(j_decompress_ptr info, JBLOCKROW* mcu) {
    Decoder& decoder = DecoderOf(info);
    if (info->restart_interval && decoder.restartsToGo == 0 && !Restart(info, decoder)) return FALSE;

    // After data that ended early, libjpeg leaves the blocks zero until the
    // next restart marker.
    if (!decoder.pub.insufficient_data) {
        const JOCTET* next = info->src->next_input_byte;
        const JOCTET* end = next + info->src->bytes_in_buffer;
        std::uint64_t bits = decoder.bits;
        int count = decoder.count;
        int padding = decoder.padding;
        // Tops the bits up to more than 56: eight bytes at once where none
        // of them is 0xFF, else byte by byte.
        const auto fill = [&] {
            if (padding == 0 && end - next >= 8) {
                std::uint64_t word;
                std::memcpy(&word, next, sizeof word);
                if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
                if ((((~word) - 0x0101010101010101ull) & word & 0x8080808080808080ull) == 0) {
                    const int bytes = (64 - count) >> 3;
                    const int filled = count + 8 * bytes;
                    bits = (bits | word >> count) & (~std::uint64_t{0} << (64 - filled));
                    next += bytes;
                    count = filled;
                    return;
                }
            }
            BitState state{info, next, end, bits, count, padding};
            FillSlowly(state);
            next = state.next;
            end = state.end;
            bits = state.bits;
            count = state.count;
            padding = state.padding;
        };
        const auto skip = [&](int length) {
            bits <<= length;
            count -= length;
        };
        // The symbol of an entry that is no whole coefficient.
        const auto symbol = [&](std::uint32_t entry, const HuffmanTable& table) {
            if (entry != 0) {
                skip(static_cast<int>(entry & 0x1F));
                return static_cast<int>((entry >> 8) & 0xFF);
            }
            BitState state{info, next, end, bits, count, padding};
            const int found = LongSymbol(state, table);
            bits = state.bits;
            count = state.count;
            return found;
        };
        const auto value = [&](int size) {
            const auto extra = static_cast<unsigned>(bits >> (64 - size));
            skip(size);
            return Extend(extra, size);
        };

        JBLOCK scratch;
        for (int b = 0; b < info->blocks_in_MCU; ++b) {
            JCOEF* block = mcu ? mcu[b][0] : scratch;

            // The DC difference (code and extra bits at most 31 bits).
            if (count < 32) fill();
            int difference;
            if (const std::uint32_t entry = decoder.dc[b]->entry[bits >> (64 - LookBits)]; IsWhole(entry)) {
                skip(static_cast<int>(entry & 0xFF));
                difference = static_cast<std::int16_t>(entry >> 16);
            } else {
                const int size = symbol(entry, *decoder.dc[b]);
                difference = size ? value(size) : 0;
            }
            // libjpeg lets a corrupt file's sum wrap; so does this.
            int& last = decoder.lastDc[info->MCU_membership[b]];
            last = static_cast<int>(static_cast<unsigned>(last) + static_cast<unsigned>(difference));
            block[0] = static_cast<JCOEF>(last);

            // The AC coefficients, in zigzag order.
            const HuffmanTable& table = *decoder.ac[b];
            for (int k = 1; k < DCTSIZE2; ++k) {
                if (count < 32) fill();
                const std::uint32_t entry = table.entry[bits >> (64 - LookBits)];
                if (IsWhole(entry)) {
                    skip(static_cast<int>(entry & 0xFF));
                    k += static_cast<int>((entry >> 8) & 0xFF);
                    block[Natural[k]] = static_cast<JCOEF>(static_cast<std::int16_t>(entry >> 16));
                    continue;
                }
                const int found = symbol(entry, table);
                const int run = found >> 4, size = found & 15;
                if (size) {
                    k += run;
                    block[Natural[k]] = static_cast<JCOEF>(value(size));
                } else {
                    if (run != 15) break;
                    k += 15;
                }
            }
        }
        // Bits of padding used: the data ended inside this MCU.
        if (count < padding) {
            WARNMS(info, JWRN_HIT_MARKER);
            decoder.pub.insufficient_data = TRUE;
            padding = count;
        }
        info->src->next_input_byte = next;
        info->src->bytes_in_buffer = static_cast<std::size_t>(end - next);
        decoder.bits = bits;
        decoder.count = count;
        decoder.padding = padding;
    }
    if (info->restart_interval) --decoder.restartsToGo;
    if (decoder.mcusLeft > 0 && --decoder.mcusLeft == 0) EndScan(info, decoder);
    return TRUE;
}

}  // namespace

void ReplaceHuffmanDecoder(jpeg_decompress_struct* info) {
    if (info->progressive_mode || info->arith_code || info->data_precision != 8 || !info->entropy ||
        !info->inputctl || info->inputctl->has_multiple_scans || info->inputctl->eoi_reached ||
        info->input_iMCU_row != 0 || info->blocks_in_MCU > D_MAX_BLOCKS_IN_MCU ||
        info->comps_in_scan > MAX_COMPS_IN_SCAN)
        return;
    void* memory = (*info->mem->alloc_small)(reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE, sizeof(Decoder));
    auto* decoder = static_cast<Decoder*>(memory);
    std::memset(decoder, 0, sizeof *decoder);
    decoder->pub.start_pass = StartPass;
    decoder->pub.decode_mcu = DecodeMcu;
    info->entropy = &decoder->pub;
    StartPass(info);
}

}  // namespace Brindle::Runtime::Raster
