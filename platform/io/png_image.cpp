#include "platform/io/png_image.hpp"

#include <png.h>

#include <csetjmp>
#include <stdexcept>
#include <vector>

namespace glia::png_image {
namespace {

void Append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

void Flush(png_structp) {}

// Builds the image into `out`; false when libpng reported an error (it jumps back here).
bool Encode(std::string& out, png_uint_32 width, png_uint_32 height, std::vector<png_bytep>& rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, Append, Flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::string Grey(std::int64_t width, std::int64_t height, std::span<const std::uint8_t> pixels) {
  if (width < 1 || height < 1 || width > 1'000'000 || height > 1'000'000 ||
      std::uint64_t(width) * std::uint64_t(height) != pixels.size())
    throw std::invalid_argument("png_image::Grey: " + std::to_string(width) + " x " +
                                std::to_string(height) + " pixels do not match " +
                                std::to_string(pixels.size()) + " values");
  std::vector<png_bytep> rows(static_cast<std::size_t>(height));
  for (std::size_t r = 0; r < rows.size(); ++r)
    rows[r] = const_cast<png_bytep>(pixels.data() + r * std::size_t(width));
  std::string out;
  if (!Encode(out, png_uint_32(width), png_uint_32(height), rows))
    throw std::runtime_error("cannot encode a PNG image of " + std::to_string(width) + " x " +
                             std::to_string(height) + " pixels (libpng failed)");
  return out;
}

}  // namespace glia::png_image
