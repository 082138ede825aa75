// Software (digital) binning: a raw frame shrinks in place by a factor n in both
// directions, every output sample made from n x n input samples.
#pragma once

#include <cstdint>

namespace kov::imaging {

// The method byte of the digital-binning setting, unshifted.
enum BinningMethod : uint8_t {
  kBinSaturatingSum = 0x00,  // the sum, limited to the format's largest value
  kBinPlainSum = 0x40,       // the sum as the storage type keeps it: its low 8 or 16 bits
  kBinAverage = 0x80,        // any other value too: the sum over n * n, rounded down
};

// Width or height of a binned frame: size / n, rounded down to an even number.
constexpr uint32_t BinnedExtent(uint32_t size, uint32_t n) { return n ? (size / n) & ~1u : 0; }

// Bins the frame of width x height pixels at buf in place, by the factor n (2..8; any
// other factor leaves it untouched). pixelFormat is the format number: RAW8 is stored
// in bytes, the other raw formats (and the unpacked packed ones) in 16-bit samples in
// host order, RGB888 in three bytes per pixel; the remaining colour formats are not
// binned. keepBayer (raw formats only) keeps a Bayer mosaic of the same phase: each
// output site combines the n x n samples of its own colour in a 2n x 2n tile;
// otherwise n x n blocks are combined. The result, BinnedExtent(width, n) x
// BinnedExtent(height, n) pixels, is packed from the start of buf; the bytes after
// it keep the input.
void SoftwareBinning(void* buf, uint32_t width, uint32_t height, uint8_t n, uint8_t method, uint8_t pixelFormat,
                     bool keepBayer);

// Whether SoftwareBinning changes frames of this format: the raw formats and RGB888.
// Frames of the other formats keep their size whatever the factor.
bool BinsFormat(uint8_t pixelFormat);

}  // namespace kov::imaging
