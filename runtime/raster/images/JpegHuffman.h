#pragma once
// The reader of a sequential JPEG file's Huffman-coded data that a decode
// puts in place of libjpeg-turbo's own. Reading the coded data is most of
// the work of a reduced decode (a 4000 x 6000 photo printed at 3/8), and
// libjpeg-turbo's reader takes a symbol and its extra bits in two steps and
// gathers the data a byte at a time. This one takes a whole coefficient
// (code, run and value) in one table lookup wherever code and value fit in
// ten bits, and gathers eight bytes at a time where no 0xFF is among them.
// What it reads is libjpeg's, coefficient for coefficient. It warns,
// through libjpeg's error manager, where libjpeg does (data that ends
// early, a restart marker out of order) and also wherever bits are no
// Huffman code or data is left before a restart marker or the scan's end,
// which libjpeg notices on some of its paths only.

struct jpeg_decompress_struct;

namespace Brindle::Runtime::Raster {

// After jpeg_start_decompress: a file whose data is one sequential,
// Huffman-coded scan of 8-bit samples, not yet read, is read from here on
// by the reader above; any other file keeps libjpeg's. The file's data must
// be held whole by libjpeg's source (as jpeg_mem_src holds it).
void ReplaceHuffmanDecoder(jpeg_decompress_struct* info);

}  // namespace Brindle::Runtime::Raster
