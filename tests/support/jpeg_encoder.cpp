/*
 * Compresses interleaved samples into an in-memory JPEG with one pass of libjpeg's compressor. The
 * sample count is checked first, then the settings are built up in the order libjpeg needs, with
 * the caller's Options last so that they win. When Tables is given, the tables go to a buffer of
 * their own before the picture is written without them.
 */
#include "support/jpeg_encoder.h"

#include <cstdlib>
#include <stdexcept>

namespace testing_support {

std::vector<uint8_t> EncodeJpeg(int Width, int Height, int Components, J_COLOR_SPACE ColourSpace,
                                const std::vector<uint8_t>& Samples, const JpegOptions& Options,
                                std::vector<uint8_t>* Tables) {
  const size_t rowSamples = size_t(Width) * size_t(Components);
  if (Width <= 0 || Height <= 0 || Samples.size() != rowSamples * size_t(Height))
    throw std::invalid_argument("EncodeJpeg: the samples do not fill the picture");
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  c.image_width = JDIMENSION(Width);
  c.image_height = JDIMENSION(Height);
  c.input_components = Components;
  // jpeg_set_defaults derives its settings from in_color_space, so this comes first;
  // jpeg_set_colorspace follows, or the defaults would replace the requested ColourSpace.
  c.in_color_space = Components == 1 ? JCS_GRAYSCALE : Components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, ColourSpace);
  if (Options) Options(c);
  if (Tables) {
    unsigned char* t = nullptr;
    unsigned long tsize = 0;
    jpeg_mem_dest(&c, &t, &tsize);
    jpeg_write_tables(&c);
    Tables->assign(t, t + tsize);
    std::free(t);
    jpeg_suppress_tables(&c, TRUE);
  }
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  // Passing TRUE would write the suppressed tables after all.
  jpeg_start_compress(&c, Tables ? FALSE : TRUE);
  for (int y = 0; y < Height; ++y) {
    JSAMPROW row = const_cast<uint8_t*>(Samples.data()) + size_t(y) * rowSamples;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // The size is final only after jpeg_finish_compress; destroying the compressor leaves this
  // buffer to the caller to free.
  std::vector<uint8_t> data(out, out + size);
  std::free(out);
  return data;
}

}  // namespace testing_support
