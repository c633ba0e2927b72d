#pragma once
// JPEG fixtures through libjpeg's compressor, for the tests of the JPEG graphic,
// JPEG in TIFF, the size limits and the export.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include <jpeglib.h>

namespace testing_support {

// Sets what a fixture changes from libjpeg's defaults (quality, sampling factors,
// the Adobe marker, arithmetic coding, a scan script...), before the tables are made.
using JpegOptions = std::function<void(jpeg_compress_struct&)>;

// A Width x Height JPEG of Samples (Components interleaved samples a pixel: 1 grey,
// 3 RGB, 4 CMYK; row by row) stored as ColourSpace. With Tables, the stream is an
// abbreviated one: its tables go there instead, as a stream of their own.
std::vector<uint8_t> EncodeJpeg(int Width, int Height, int Components, J_COLOR_SPACE ColourSpace,
                                const std::vector<uint8_t>& Samples, const JpegOptions& Options = nullptr,
                                std::vector<uint8_t>* Tables = nullptr);

}  // namespace testing_support
