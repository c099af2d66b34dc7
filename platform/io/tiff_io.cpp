#include "platform/io/tiff_io.hpp"

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/system/exact_decimal.hpp"
#include "platform/system/parallel.hpp"
#include "platform/system/quoted.hpp"

namespace glia {
namespace {

// libtiff messages of one open file, kept for the exception instead of being printed.
struct TiffMessages {
  std::string errors;
};

int CollectError(TIFF*, void* user_data, const char* module, const char* format, va_list args) {
  auto& messages = *static_cast<TiffMessages*>(user_data);
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  if (messages.errors.size() > 2000) return 1;
  if (!messages.errors.empty()) messages.errors += "; ";
  if (module != nullptr && *module != '\0') messages.errors += std::string(module) + ": ";
  messages.errors += text;
  return 1;
}

// Warnings (unknown private tags and the like) are not actionable for the user.
int IgnoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// libtiff also reports through process-wide handlers that print to stderr.
void SilenceGlobalHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
}

// An open TIFF file whose libtiff messages are collected; closed on destruction.
class TiffFile {
 public:
  TiffFile(const std::filesystem::path& path, const char* mode) : path_(path) {
    SilenceGlobalHandlers();
    std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(TIFFOpenOptionsAlloc(),
                                                                             &TIFFOpenOptionsFree);
    if (!options)
      throw std::runtime_error("cannot open TIFF file " + Quoted(path) + ": out of memory");
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &CollectError, &messages_);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &IgnoreWarning, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t{1} << 30);
    tif_ = TIFFOpenExt(path.c_str(), mode, options.get());
  }
  ~TiffFile() {
    if (tif_ != nullptr) TIFFClose(tif_);
  }
  TiffFile(const TiffFile&) = delete;
  TiffFile& operator=(const TiffFile&) = delete;

  [[nodiscard]] TIFF* get() const { return tif_; }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] bool has_errors() const { return !messages_.errors.empty(); }

  // Closes the file and reports whether libtiff complained at any point (writers flush
  // on close).
  [[nodiscard]] bool Close() {
    if (tif_ != nullptr) TIFFClose(tif_);
    tif_ = nullptr;
    return !has_errors();
  }

  // An exception naming the file, the reason and what libtiff said.
  [[nodiscard]] std::runtime_error Error(const std::string& action,
                                         const std::string& reason) const {
    std::string message = action + " TIFF file " + Quoted(path_) + ": " + reason;
    if (has_errors()) message += " (libtiff: " + messages_.errors + ")";
    return std::runtime_error(message);
  }

 private:
  std::filesystem::path path_;
  TiffMessages messages_;
  TIFF* tif_ = nullptr;
};

// What the reader needs to know of one page.
struct Page {
  std::uint32_t width = 0;
  std::uint32_t length = 0;
  std::uint32_t image_depth = 1;
  std::uint16_t bits = 1;
  std::uint16_t sample_format = SAMPLEFORMAT_UINT;
  std::uint16_t samples = 1;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  std::uint16_t compression = COMPRESSION_NONE;
  bool tiled = false;
};

Page DescribePage(TIFF* tif) {
  Page page;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page.length);
  TIFFGetFieldDefaulted(tif, TIFFTAG_IMAGEDEPTH, &page.image_depth);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &page.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &page.sample_format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &page.samples);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &page.photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &page.compression);
  page.tiled = TIFFIsTiled(tif) != 0;
  return page;
}

std::string SampleTypeName(std::uint16_t sample_format, std::uint16_t bits) {
  const std::string width = std::to_string(bits) + "-bit ";
  switch (sample_format) {
    case SAMPLEFORMAT_UINT:
    case SAMPLEFORMAT_VOID:
      return width + "unsigned integers";
    case SAMPLEFORMAT_INT:
      return width + "signed integers";
    case SAMPLEFORMAT_IEEEFP:
      return width + "floating-point numbers";
    case SAMPLEFORMAT_COMPLEXINT:
    case SAMPLEFORMAT_COMPLEXIEEEFP:
      return width + "complex numbers";
    default:
      return width + "samples of format " + std::to_string(sample_format);
  }
}

// Calls `visit(std::type_identity<T>{})` with the element type of the page's samples, or
// returns false when no element type fits them.
template <class Visit>
bool WithElementType(const Page& page, Visit&& visit) {
  const bool unsigned_int =
      page.sample_format == SAMPLEFORMAT_UINT || page.sample_format == SAMPLEFORMAT_VOID;
  const bool signed_int = page.sample_format == SAMPLEFORMAT_INT;
  const bool real = page.sample_format == SAMPLEFORMAT_IEEEFP;
  switch (page.bits) {
    case 8:
      if (unsigned_int) return visit(std::type_identity<std::uint8_t>{}), true;
      if (signed_int) return visit(std::type_identity<std::int8_t>{}), true;
      return false;
    case 16:
      if (unsigned_int) return visit(std::type_identity<std::uint16_t>{}), true;
      if (signed_int) return visit(std::type_identity<std::int16_t>{}), true;
      return false;
    case 32:
      if (unsigned_int) return visit(std::type_identity<std::uint32_t>{}), true;
      if (signed_int) return visit(std::type_identity<std::int32_t>{}), true;
      if (real) return visit(std::type_identity<float>{}), true;
      return false;
    case 64:
      if (unsigned_int) return visit(std::type_identity<std::uint64_t>{}), true;
      if (signed_int) return visit(std::type_identity<std::int64_t>{}), true;
      if (real) return visit(std::type_identity<double>{}), true;
      return false;
    default:
      return false;
  }
}

std::string PageName(std::size_t index) { return "page " + std::to_string(index + 1); }

std::string SizeText(const Page& page) {
  return std::to_string(page.length) + " rows x " + std::to_string(page.width) + " columns";
}

// An ImageJ hyperstack interleaves channels and frames in its pages; read as depth planes
// they would be mixed silently.
void RefuseHyperstack(TIFF* tif, const TiffFile& file) {
  const char* description = nullptr;
  if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description) != 1 || description == nullptr)
    return;
  const std::string text(description);
  if (!text.starts_with("ImageJ=")) return;
  for (const char* key : {"channels=", "frames="}) {
    const std::size_t at = text.find(std::string("\n") + key);
    if (at == std::string::npos) continue;
    const long count = std::strtol(text.c_str() + at + 1 + std::strlen(key), nullptr, 10);
    if (count > 1)
      throw file.Error("cannot read", "ImageJ hyperstack with " + std::string(key) +
                                          std::to_string(count) + ": its pages interleave " +
                                          (key[0] == 'c' ? "channels" : "time frames") +
                                          "; save a single-channel, single-frame z-stack");
  }
}

// Checks every page against the first and against the file size; returns the pages.
std::vector<Page> DescribePages(const TiffFile& file, std::uintmax_t file_size) {
  TIFF* tif = file.get();
  std::vector<Page> pages;
  std::uintmax_t uncompressed_bytes = 0;
  do {
    const Page page = DescribePage(tif);
    const std::string name = PageName(pages.size());
    if (page.samples != 1)
      throw file.Error("cannot read",
                       name + " has " + std::to_string(page.samples) +
                           " samples per pixel (RGB or multi-channel); only grey-level "
                           "images with one sample per pixel are read");
    if (page.photometric == PHOTOMETRIC_PALETTE)
      throw file.Error("cannot read", name +
                                          " is a colour-mapped (palette) image; only grey-level "
                                          "images are read");
    if (page.image_depth != 1)
      throw file.Error("cannot read", name + " is a 3-D tile stack (image depth " +
                                          std::to_string(page.image_depth) +
                                          "), which is not supported");
    if (!WithElementType(page, [](auto) {}))
      throw file.Error("cannot read",
                       name + " holds " + SampleTypeName(page.sample_format, page.bits) +
                           ", which are not supported (8, 16, 32 or 64-bit integers, "
                           "32 or 64-bit floats)");
    if (TIFFIsCODECConfigured(page.compression) == 0)
      throw file.Error("cannot read", name + " uses compression scheme " +
                                          std::to_string(page.compression) +
                                          ", which this libtiff cannot decode");
    if (page.width == 0 || page.length == 0)
      throw file.Error("cannot read", name + " has no pixels (" + SizeText(page) + ")");
    if (!pages.empty()) {
      const Page& first = pages.front();
      if (page.width != first.width || page.length != first.length)
        throw file.Error("cannot read", "pages of different sizes: " + name + " is " +
                                            SizeText(page) + ", page 1 is " + SizeText(first));
      if (page.bits != first.bits || page.sample_format != first.sample_format)
        throw file.Error("cannot read", "pages of different sample types: " + name + " holds " +
                                            SampleTypeName(page.sample_format, page.bits) +
                                            ", page 1 holds " +
                                            SampleTypeName(first.sample_format, first.bits));
    }
    const std::int64_t plane = std::int64_t{page.width} * page.length;
    const std::int64_t plane_bytes = plane * (page.bits / 8);
    if (page.compression == COMPRESSION_NONE)
      uncompressed_bytes += static_cast<std::uintmax_t>(plane_bytes);
    if (uncompressed_bytes > file_size)
      throw file.Error("cannot read",
                       name + " claims " + SizeText(page) + " of " + std::to_string(page.bits / 8) +
                           " bytes each, more uncompressed data than the whole file holds (" +
                           std::to_string(file_size) +
                           " bytes): the header is corrupt or the file truncated");
    // A page is read whole; the volume may be larger than memory, read in bands.
    if (plane > max_tiff_voxels_c)
      throw file.Error("cannot read", name + " holds more than " +
                                          std::to_string(max_tiff_voxels_c) +
                                          " voxels, more than this program handles");
    pages.push_back(page);
  } while (TIFFReadDirectory(tif) != 0);
  if (file.has_errors())
    throw file.Error("cannot read", "the directory after " + PageName(pages.size() - 1) +
                                        " is corrupt or the file truncated");
  return pages;
}

// Decodes the strips of the current page that hold rows [first_row, end_row) into `plane`
// (a whole page; other rows are left as they are).
template <class T>
void ReadStrips(const TiffFile& file, const std::string& name, const Page& page, T* plane,
                std::uint32_t first_row, std::uint32_t end_row) {
  TIFF* tif = file.get();
  std::uint32_t rows_per_strip = page.length;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  rows_per_strip = std::clamp<std::uint32_t>(rows_per_strip, 1, page.length);
  const std::uint32_t strips = (page.length + rows_per_strip - 1) / rows_per_strip;
  if (TIFFNumberOfStrips(tif) < strips)
    throw file.Error("cannot read", name + " lists " + std::to_string(TIFFNumberOfStrips(tif)) +
                                        " strips, " + std::to_string(strips) + " are needed");
  const tmsize_t row_bytes = tmsize_t{page.width} * tmsize_t{sizeof(T)};
  for (std::uint32_t strip = first_row / rows_per_strip; strip < strips; ++strip) {
    const std::uint32_t row0 = strip * rows_per_strip;
    if (row0 >= end_row) break;
    const tmsize_t bytes = tmsize_t{std::min(rows_per_strip, page.length - row0)} * row_bytes;
    if (TIFFReadEncodedStrip(tif, strip, plane + std::size_t{row0} * page.width, bytes) != bytes)
      throw file.Error("cannot read",
                       name + ", strip " + std::to_string(strip) + ": truncated or corrupt data");
  }
}

// Decodes the tiles of the current page that hold rows [first_row, end_row) and columns
// [first_col, end_col) into `plane` (a whole page).
template <class T>
void ReadTiles(const TiffFile& file, const std::string& name, const Page& page, T* plane,
               std::uint32_t first_row, std::uint32_t end_row, std::uint32_t first_col,
               std::uint32_t end_col) {
  TIFF* tif = file.get();
  std::uint32_t tile_width = 0;
  std::uint32_t tile_length = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_length);
  const std::uint64_t tile_pixels = std::uint64_t{tile_width} * tile_length;
  if (tile_pixels == 0 || tile_pixels * sizeof(T) > (std::uint64_t{1} << 28) ||
      TIFFTileSize64(tif) != tile_pixels * sizeof(T))
    throw file.Error("cannot read", name + " has unusable tiles of " + std::to_string(tile_length) +
                                        " x " + std::to_string(tile_width) + " pixels");
  std::vector<T> tile(tile_pixels);
  const tmsize_t tile_bytes = static_cast<tmsize_t>(tile_pixels * sizeof(T));
  for (std::uint32_t row0 = first_row / tile_length * tile_length; row0 < end_row;
       row0 += tile_length) {
    for (std::uint32_t col0 = first_col / tile_width * tile_width; col0 < end_col;
         col0 += tile_width) {
      const std::uint32_t index = TIFFComputeTile(tif, col0, row0, 0, 0);
      if (TIFFReadEncodedTile(tif, index, tile.data(), tile_bytes) != tile_bytes)
        throw file.Error("cannot read",
                         name + ", tile " + std::to_string(index) + ": truncated or corrupt data");
      const std::uint32_t rows = std::min(tile_length, page.length - row0);
      const std::uint32_t cols = std::min(tile_width, page.width - col0);
      for (std::uint32_t r = 0; r < rows; ++r)
        std::copy_n(tile.data() + std::size_t{r} * tile_width, cols,
                    plane + std::size_t{row0 + r} * page.width + col0);
    }
  }
}

// Pages `ifds` [first, last) (counted from 0) into depths [first, last) of `volume`, rows and
// columns of `block`, through `file`.
template <class T>
void ReadPageRange(const TiffFile& file, const std::vector<Page>& pages,
                   const std::vector<std::int64_t>& ifds, const Block& block, std::size_t first,
                   std::size_t last, Volume<T>& volume) {
  TIFF* tif = file.get();
  const Page& first_page = pages.front();
  const Shape& out_shape = volume.shape();
  const bool whole_plane =
      out_shape.rows == first_page.length && out_shape.cols == first_page.width;
  std::vector<T> plane(whole_plane ? 0 : std::size_t{first_page.length} * first_page.width);
  const auto row0 = static_cast<std::uint32_t>(block.start[1]);
  const auto row1 = static_cast<std::uint32_t>(block.stop[1]);
  const auto col0 = static_cast<std::uint32_t>(block.start[2]);
  const auto col1 = static_cast<std::uint32_t>(block.stop[2]);
  for (std::size_t depth = first; depth < last; ++depth) {
    const auto ifd = static_cast<std::size_t>(ifds[depth]);
    if (TIFFSetDirectory(tif, static_cast<tdir_t>(ifd)) == 0)
      throw file.Error("cannot read", PageName(ifd) + " cannot be re-read");
    T* target = whole_plane ? &volume(static_cast<std::int64_t>(depth), 0, 0) : plane.data();
    if (pages[ifd].tiled)
      ReadTiles(file, PageName(ifd), pages[ifd], target, row0, row1, col0, col1);
    else
      ReadStrips(file, PageName(ifd), pages[ifd], target, row0, row1);
    if (whole_plane) continue;
    for (std::uint32_t r = row0; r < row1; ++r)
      std::copy(plane.data() + std::size_t{r} * first_page.width + col0,
                plane.data() + std::size_t{r} * first_page.width + col1,
                &volume(static_cast<std::int64_t>(depth), r - row0, 0));
  }
}

// Pages `ifds` (counted from 0) as the depths of a volume, rows and columns of `block`
// (its depth range is that of `ifds`). On several threads, runs of pages are decoded at
// once, each through a handle of its own on the file; a failure is reported as the first
// failing page in page order, as a single reader would.
template <class T>
Volume<T> ReadPages(const TiffFile& file, const std::vector<Page>& pages,
                    const std::vector<std::int64_t>& ifds, const Block& block) {
  const Shape out_shape{static_cast<std::int64_t>(ifds.size()), block.stop[1] - block.start[1],
                        block.stop[2] - block.start[2]};
  Volume<T> volume(out_shape);
  const auto runs = static_cast<std::size_t>(
      std::clamp<std::int64_t>(parallel::Threads(), 1, static_cast<std::int64_t>(ifds.size())));
  if (runs == 1) {
    ReadPageRange(file, pages, ifds, block, 0, ifds.size(), volume);
    return volume;
  }
  std::vector<std::exception_ptr> failures(runs);
  parallel::For(static_cast<std::int64_t>(runs), 1, [&](std::int64_t first, std::int64_t last) {
    for (auto k = static_cast<std::size_t>(first); k < static_cast<std::size_t>(last); ++k) {
      try {
        const TiffFile own(file.path(), "r");
        if (own.get() == nullptr) throw own.Error("cannot read", "the file cannot be opened again");
        ReadPageRange(own, pages, ifds, block, ifds.size() * k / runs, ifds.size() * (k + 1) / runs,
                      volume);
      } catch (...) {
        failures[k] = std::current_exception();
      }
    }
  });
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
  return volume;
}

template <class T>
constexpr std::uint16_t SampleFormatOf() {
  if constexpr (std::is_floating_point_v<T>) return SAMPLEFORMAT_IEEEFP;
  if constexpr (std::is_signed_v<T>) return SAMPLEFORMAT_INT;
  return SAMPLEFORMAT_UINT;
}

template <class T>
void WritePages(const std::filesystem::path& path, const Volume<T>& volume,
                TiffCompression compression, const std::optional<TiffTiles>& tiles) {
  const Shape shape = volume.shape();
  if (shape.size() == 0)
    throw std::runtime_error("cannot write TIFF file " + Quoted(path) + ": the volume " +
                             shape.str() + " is empty");
  if (shape.rows > UINT32_MAX || shape.cols > UINT32_MAX || shape.depths > UINT16_MAX)
    throw std::runtime_error("cannot write TIFF file " + Quoted(path) + ": the volume " +
                             shape.str() + " is too large for TIFF");
  if (tiles && (tiles->width <= 0 || tiles->length <= 0 || tiles->width % 16 != 0 ||
                tiles->length % 16 != 0))
    throw std::runtime_error("cannot write TIFF file " + Quoted(path) +
                             ": tile extents must be positive multiples of 16");
  const bool big = static_cast<std::uint64_t>(shape.size()) * sizeof(T) > 0xF0000000u;
  TiffFile file(path, big ? "w8" : "w");
  TIFF* tif = file.get();
  if (tif == nullptr) throw file.Error("cannot write", "the file cannot be created");

  const std::uint32_t width = static_cast<std::uint32_t>(shape.cols);
  const std::uint32_t length = static_cast<std::uint32_t>(shape.rows);
  const std::size_t row_bytes = std::size_t{width} * sizeof(T);
  const std::uint32_t rows_per_strip = std::clamp<std::uint32_t>(
      static_cast<std::uint32_t>((std::size_t{1} << 16) / row_bytes), 1, length);
  // libtiff may change the buffer it encodes (byte order, predictor): write from a copy.
  std::vector<T> buffer(tiles ? std::size_t(tiles->width * tiles->length)
                              : std::size_t{rows_per_strip} * width);
  const tmsize_t buffer_bytes = static_cast<tmsize_t>(buffer.size() * sizeof(T));

  for (std::int64_t d = 0; d < shape.depths; ++d) {
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(d),
                 static_cast<std::uint16_t>(shape.depths));
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, length);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(8 * sizeof(T)));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t{1});
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SampleFormatOf<T>());
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (compression == TiffCompression::deflate) {
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
      TIFFSetField(tif, TIFFTAG_PREDICTOR,
                   std::is_floating_point_v<T> ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL);
    } else {
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    }
    const T* plane = &volume(d, 0, 0);
    bool written = true;
    if (tiles) {
      const auto tile_width = static_cast<std::uint32_t>(tiles->width);
      const auto tile_length = static_cast<std::uint32_t>(tiles->length);
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile_width);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, tile_length);
      for (std::uint32_t row0 = 0; row0 < length && written; row0 += tile_length)
        for (std::uint32_t col0 = 0; col0 < width && written; col0 += tile_width) {
          std::fill(buffer.begin(), buffer.end(), T{});
          const std::uint32_t rows = std::min(tile_length, length - row0);
          const std::uint32_t cols = std::min(tile_width, width - col0);
          for (std::uint32_t r = 0; r < rows; ++r)
            std::copy_n(plane + std::size_t{row0 + r} * width + col0, cols,
                        buffer.data() + std::size_t{r} * tile_width);
          written = TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, col0, row0, 0, 0), buffer.data(),
                                         buffer_bytes) == buffer_bytes;
        }
    } else {
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
      for (std::uint32_t row0 = 0, strip = 0; row0 < length && written;
           row0 += rows_per_strip, ++strip) {
        const std::uint32_t rows = std::min(rows_per_strip, length - row0);
        std::copy_n(plane + std::size_t{row0} * width, std::size_t{rows} * width, buffer.data());
        const auto bytes = static_cast<tmsize_t>(std::size_t{rows} * row_bytes);
        written = TIFFWriteEncodedStrip(tif, strip, buffer.data(), bytes) == bytes;
      }
    }
    if (!written || TIFFWriteDirectory(tif) == 0)
      throw file.Error("cannot write", "page " + std::to_string(d + 1) + " could not be written");
  }
  if (!file.Close()) throw file.Error("cannot write", "the file could not be completed");
}

// The system's reason comes first: a file that cannot be opened at all (permission denied)
// is not said to be a corrupt TIFF file.
void RequireOpenable(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw std::runtime_error("cannot read TIFF file " + Quoted(path) + ": " + std::strerror(errno));
  ::close(fd);
}

std::uintmax_t ReadableFileSize(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t file_size = std::filesystem::file_size(path, error);
  if (error || !std::filesystem::is_regular_file(path))
    throw std::runtime_error("cannot read TIFF file " + Quoted(path) + ": no such readable file");
  RequireOpenable(path);
  return file_size;
}

// The pages of a grey-level TIFF file, checked, with the file left open for reading them.
class OpenedStack {
 public:
  explicit OpenedStack(const std::filesystem::path& path, bool refuse_hyperstack = true)
      : OpenedStack(path, ReadableFileSize(path), refuse_hyperstack) {}

  TiffFile file;
  std::vector<Page> pages;
  std::string description;  // of the first page

 private:
  OpenedStack(const std::filesystem::path& path, std::uintmax_t file_size, bool refuse_hyperstack)
      : file(path, "r") {
    if (file.get() == nullptr)
      throw file.Error("cannot read", "not a readable TIFF file (not TIFF, truncated or corrupt)");
    if (refuse_hyperstack) RefuseHyperstack(file.get(), file);
    const char* text = nullptr;
    if (TIFFGetField(file.get(), TIFFTAG_IMAGEDESCRIPTION, &text) == 1 && text != nullptr)
      description = text;
    pages = DescribePages(file, file_size);
  }
};

}  // namespace

TiffVolume ReadTiffVolume(const std::filesystem::path& path) {
  OpenedStack stack(path);
  TiffVolume result;
  result.pages = static_cast<std::int64_t>(stack.pages.size());
  WithElementType(stack.pages.front(), [&](auto type) {
    const Page& first = stack.pages.front();
    std::vector<std::int64_t> ifds(stack.pages.size());
    for (std::size_t i = 0; i < ifds.size(); ++i) ifds[i] = static_cast<std::int64_t>(i);
    result.volume = ReadPages<typename decltype(type)::type>(
        stack.file, stack.pages, ifds,
        Block::Whole(Shape{result.pages, first.length, first.width}));
  });
  return result;
}

TiffShape ReadTiffShape(const std::filesystem::path& path) {
  const OpenedStack stack(path);
  const Page& first = stack.pages.front();
  return {Shape{static_cast<std::int64_t>(stack.pages.size()), first.length, first.width},
          first.bits / 8};
}

TiffStackHeader ReadTiffStackHeader(const std::filesystem::path& path) {
  const OpenedStack stack(path, false);
  const Page& first = stack.pages.front();
  TiffStackHeader header;
  header.pages = static_cast<std::int64_t>(stack.pages.size());
  header.rows = first.length;
  header.cols = first.width;
  WithElementType(first, [&](auto type) {
    header.element_type = ElementTypeFor<typename decltype(type)::type>();
  });
  header.description = stack.description;
  return header;
}

AnyVolume ReadTiffPages(const std::filesystem::path& path, const std::vector<std::int64_t>& ifds,
                        const Block& block) {
  OpenedStack stack(path, false);
  const Page& first = stack.pages.front();
  const auto pages = static_cast<std::int64_t>(stack.pages.size());
  for (const std::int64_t ifd : ifds)
    if (ifd < 0 || ifd >= pages)
      throw stack.file.Error("cannot read", "page " + std::to_string(ifd + 1) +
                                                " is needed, but the file holds " +
                                                std::to_string(pages) + " pages");
  const Block plane{{0, block.start[1], block.start[2]}, {1, block.stop[1], block.stop[2]}};
  if (ifds.empty() || !plane.FitsIn(Shape{1, first.length, first.width}))
    throw std::logic_error("ReadTiffPages: the block does not fit in the pages");
  AnyVolume volume;
  WithElementType(first, [&](auto type) {
    volume = ReadPages<typename decltype(type)::type>(stack.file, stack.pages, ifds, block);
  });
  return volume;
}

void WriteTiffVolume(const std::filesystem::path& path, const AnyVolume& volume,
                     TiffCompression compression, std::optional<TiffTiles> tiles) {
  std::visit([&](const auto& typed) { WritePages(path, typed, compression, tiles); }, volume);
}

}  // namespace glia

namespace glia {
namespace {

// Micrometres per unit, for the length units that calibrated TIFF files use.
std::optional<double> MicrometresPer(std::string unit) {
  const std::size_t first = unit.find_first_not_of(" \t");
  const std::size_t last = unit.find_last_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  unit = unit.substr(first, last - first + 1);
  for (char& c : unit)
    if (c >= 'A' && c <= 'Z' && unit != "A") c = static_cast<char>(c - 'A' + 'a');
  struct Unit {
    const char* name;
    double micrometres;
  };
  // µ as UTF-8 micro sign, UTF-8 Greek mu, Latin-1, ImageJ's escape and XML references.
  static const Unit units[] = {
      {"micron", 1.0},        {"microns", 1.0},    {"um", 1.0},         {"\xC2\xB5m", 1.0},
      {"\xCE\xBCm", 1.0},     {"\xB5m", 1.0},      {"\\u00b5m", 1.0},   {"&#181;m", 1.0},
      {"&#xb5;m", 1.0},       {"micrometer", 1.0}, {"micrometre", 1.0}, {"nm", 1e-3},
      {"nanometer", 1e-3},    {"nanometre", 1e-3}, {"pm", 1e-6},        {"\xC3\x85", 1e-4},
      {"\xE2\x84\xAB", 1e-4}, {"A", 1e-4},         {"angstrom", 1e-4},  {"mm", 1e3},
      {"millimeter", 1e3},    {"millimetre", 1e3}, {"cm", 1e4},         {"centimeter", 1e4},
      {"centimetre", 1e4},    {"m", 1e6},          {"meter", 1e6},      {"metre", 1e6},
      {"inch", 25400.0},      {"in", 25400.0},
  };
  for (const Unit& known : units)
    if (unit == known.name) return known.micrometres;
  return std::nullopt;
}

// The value of "key=value" on a line of an ImageJ description, or absent.
std::optional<std::string> ImageJValue(const std::string& description, const std::string& key) {
  const std::string needle = "\n" + key + "=";
  const std::size_t at = ("\n" + description).find(needle);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t start = at + needle.size() - 1;
  const std::size_t end = description.find('\n', start);
  return description.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::optional<double> PositiveNumber(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text->c_str(), &end);
  if (end == text->c_str() || !(value > 0.0) || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<VoxelSize> Calibrated(std::optional<double> depth, std::optional<double> row,
                                    std::optional<double> col) {
  if (!depth || !row || !col) return std::nullopt;
  const VoxelSize size{*depth, *row, *col};
  if (!(size.depth > 0.0 && size.row > 0.0 && size.col > 0.0) || !std::isfinite(size.volume()))
    return std::nullopt;
  return size;
}

// The pixel size that a 32-bit resolution (pixels per unit) records: the shortest decimal whose
// reciprocal, as a 32-bit value, is the resolution (0.22 for 4.5454545), so that the size
// reads as it was written rather than with the noise of the 32-bit rounding.
double PixelSize(float resolution) {
  const double size = 1.0 / double{resolution};
  for (int digits = 1; digits < 17; ++digits) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, size,
                                            std::chars_format::scientific, digits - 1);
    double candidate = 0.0;
    std::from_chars(buffer, end, candidate);
    if (error == std::errc{} && candidate > 0.0 && float(1.0 / candidate) == resolution)
      return candidate;
  }
  return size;
}

std::optional<VoxelSize> ImageJVoxelSize(TIFF* tif, const std::string& description) {
  const std::optional<std::string> unit = ImageJValue(description, "unit");
  if (!unit) return std::nullopt;
  const auto per_unit = [&](const char* key) {
    const std::optional<std::string> own = ImageJValue(description, key);
    return MicrometresPer(own ? *own : *unit);
  };
  const std::optional<double> x_unit = MicrometresPer(*unit);
  const std::optional<double> y_unit = per_unit("yunit");
  const std::optional<double> z_unit = per_unit("zunit");
  float x_resolution = 0.0f;
  float y_resolution = 0.0f;
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x_resolution) != 1) return std::nullopt;
  // libtiff reports both resolutions once either is set; an unset one reads 0.
  if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y_resolution) != 1 || !(y_resolution > 0.0f))
    y_resolution = x_resolution;
  const std::optional<double> spacing = PositiveNumber(ImageJValue(description, "spacing"));
  if (!x_unit || !y_unit || !z_unit || !spacing || !(x_resolution > 0.0f) || !(y_resolution > 0.0f))
    return std::nullopt;
  return Calibrated(exact_decimal::Product(*spacing, *z_unit),
                    exact_decimal::Product(PixelSize(y_resolution), *y_unit),
                    exact_decimal::Product(PixelSize(x_resolution), *x_unit));
}

// The attribute `name` of an XML start tag's text, or absent.
std::optional<std::string> XmlAttribute(const std::string& tag, const std::string& name) {
  for (std::size_t at = tag.find(name); at != std::string::npos; at = tag.find(name, at + 1)) {
    const bool starts_word = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\t' ||
                                        tag[at - 1] == '\n' || tag[at - 1] == '\r');
    std::size_t p = at + name.size();
    while (p < tag.size() && (tag[p] == ' ' || tag[p] == '\t' || tag[p] == '\n' || tag[p] == '\r'))
      ++p;
    if (!starts_word || p >= tag.size() || tag[p] != '=') continue;
    ++p;
    while (p < tag.size() && (tag[p] == ' ' || tag[p] == '\t' || tag[p] == '\n' || tag[p] == '\r'))
      ++p;
    if (p >= tag.size() || (tag[p] != '"' && tag[p] != '\'')) continue;
    const std::size_t end = tag.find(tag[p], p + 1);
    if (end == std::string::npos) return std::nullopt;
    return tag.substr(p + 1, end - p - 1);
  }
  return std::nullopt;
}

std::optional<VoxelSize> OmeVoxelSize(const std::string& xml) {
  // The first Pixels start tag, with or without a namespace prefix.
  std::size_t start = std::string::npos;
  for (std::size_t at = xml.find("Pixels"); at != std::string::npos;
       at = xml.find("Pixels", at + 1)) {
    std::size_t open = at;
    while (open > 0 && xml[open - 1] != '<' && xml[open - 1] != ' ' && xml[open - 1] != '>') --open;
    const bool tag_name = open > 0 && xml[open - 1] == '<' && (open == at || xml[at - 1] == ':') &&
                          at + 6 < xml.size() &&
                          (xml[at + 6] == ' ' || xml[at + 6] == '\t' || xml[at + 6] == '\n' ||
                           xml[at + 6] == '\r' || xml[at + 6] == '>' || xml[at + 6] == '/');
    if (tag_name) {
      start = at;
      break;
    }
  }
  if (start == std::string::npos) return std::nullopt;
  const std::string tag = xml.substr(start, xml.find('>', start) - start);
  const auto size_of = [&](const std::string& axis) -> std::optional<double> {
    const std::optional<double> value = PositiveNumber(XmlAttribute(tag, "PhysicalSize" + axis));
    const std::optional<std::string> unit = XmlAttribute(tag, "PhysicalSize" + axis + "Unit");
    const std::optional<double> per_unit = MicrometresPer(unit ? *unit : "\xC2\xB5m");
    if (!value || !per_unit) return std::nullopt;
    return *value * *per_unit;
  };
  return Calibrated(size_of("Z"), size_of("Y"), size_of("X"));
}

}  // namespace

std::optional<TiffCalibration> ReadTiffCalibration(const std::filesystem::path& path) {
  if (!std::filesystem::is_regular_file(path))
    throw std::runtime_error("cannot read TIFF file " + Quoted(path) + ": no such readable file");
  RequireOpenable(path);
  TiffFile file(path, "r");
  if (file.get() == nullptr)
    throw file.Error("cannot read", "not a readable TIFF file (not TIFF, truncated or corrupt)");
  const char* text = nullptr;
  if (TIFFGetField(file.get(), TIFFTAG_IMAGEDESCRIPTION, &text) != 1 || text == nullptr)
    return std::nullopt;
  const std::string description(text);
  if (description.starts_with("ImageJ=")) {
    if (const std::optional<VoxelSize> size = ImageJVoxelSize(file.get(), description))
      return TiffCalibration{*size, "ImageJ"};
    return std::nullopt;
  }
  if (description.find("<OME") != std::string::npos ||
      description.find(":OME") != std::string::npos) {
    if (const std::optional<VoxelSize> size = OmeVoxelSize(description))
      return TiffCalibration{*size, "OME-XML"};
  }
  return std::nullopt;
}

}  // namespace glia
