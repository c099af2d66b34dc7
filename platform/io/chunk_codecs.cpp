#include "platform/io/chunk_codecs.hpp"

#include <blosc.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace glia {
namespace {

std::string SizeMismatch(std::size_t got, std::size_t expected) {
  return "it decodes to " + std::to_string(got) + " bytes, " + std::to_string(expected) +
         " are expected";
}

// A zlib or gzip stream (the header tells which) inflated into exactly `out_bytes`.
void Inflate(std::string_view encoded, unsigned char* out, std::size_t out_bytes) {
  if (encoded.size() > std::numeric_limits<uInt>::max() ||
      out_bytes > std::numeric_limits<uInt>::max())
    throw std::runtime_error("it is too large for one zlib stream");
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 32) != Z_OK) throw std::runtime_error("zlib cannot start");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(encoded.data()));
  stream.avail_in = static_cast<uInt>(encoded.size());
  stream.next_out = out;
  stream.avail_out = static_cast<uInt>(out_bytes);
  const int status = inflate(&stream, Z_FINISH);
  const std::size_t produced = out_bytes - stream.avail_out;
  const std::string message = stream.msg != nullptr ? stream.msg : "";
  inflateEnd(&stream);
  if (status == Z_STREAM_END && produced == out_bytes) return;
  if (status == Z_STREAM_END) throw std::runtime_error(SizeMismatch(produced, out_bytes));
  if (status == Z_BUF_ERROR && stream.avail_out == 0)
    throw std::runtime_error("it decodes to more than the " + std::to_string(out_bytes) +
                             " bytes expected");
  throw std::runtime_error("the zlib data is truncated or corrupt" +
                           (message.empty() ? std::string() : " (" + message + ")"));
}

void Unblosc(std::string_view encoded, unsigned char* out, std::size_t out_bytes) {
  if (encoded.size() < BLOSC_MIN_HEADER_LENGTH)
    throw std::runtime_error("the blosc data is truncated (no header)");
  std::size_t bytes = 0;
  std::size_t compressed = 0;
  std::size_t block = 0;
  blosc_cbuffer_sizes(encoded.data(), &bytes, &compressed, &block);
  if (compressed > encoded.size())
    throw std::runtime_error("the blosc data is truncated (" + std::to_string(encoded.size()) +
                             " of " + std::to_string(compressed) + " bytes)");
  if (bytes != out_bytes) throw std::runtime_error(SizeMismatch(bytes, out_bytes));
  if (blosc_cbuffer_validate(encoded.data(), encoded.size(), &bytes) != 0)
    throw std::runtime_error("the blosc header is corrupt");
  const int produced = blosc_decompress_ctx(encoded.data(), out, out_bytes, 1);
  if (produced < 0 || static_cast<std::size_t>(produced) != out_bytes)
    throw std::runtime_error("the blosc data is corrupt (blosc status " + std::to_string(produced) +
                             ")");
}

void Unzstd(std::string_view encoded, unsigned char* out, std::size_t out_bytes) {
  const unsigned long long announced = ZSTD_getFrameContentSize(encoded.data(), encoded.size());
  if (announced == ZSTD_CONTENTSIZE_ERROR)
    throw std::runtime_error("the zstd data is not a zstd frame");
  if (announced != ZSTD_CONTENTSIZE_UNKNOWN && announced != out_bytes)
    throw std::runtime_error(SizeMismatch(static_cast<std::size_t>(announced), out_bytes));
  const std::size_t produced = ZSTD_decompress(out, out_bytes, encoded.data(), encoded.size());
  if (ZSTD_isError(produced))
    throw std::runtime_error(std::string("the zstd data is truncated or corrupt (") +
                             ZSTD_getErrorName(produced) + ")");
  if (produced != out_bytes) throw std::runtime_error(SizeMismatch(produced, out_bytes));
}

// A zlib (or gzip) stream of `bytes` at level 1, as the zarr codecs write by default.
std::string Deflated(const unsigned char* data, std::size_t bytes, bool gzip) {
  if (bytes > std::numeric_limits<uInt>::max() / 2)
    throw std::runtime_error("the chunk is too large for one zlib stream");
  z_stream stream{};
  if (deflateInit2(&stream, 1, Z_DEFLATED, gzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("zlib cannot start");
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes)) + 32, '\0');
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(bytes);
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("zlib cannot compress the chunk");
  return out;
}

std::string Blosced(const unsigned char* data, std::size_t bytes, int element_bytes) {
  std::string out(bytes + BLOSC_MAX_OVERHEAD, '\0');
  const int written = blosc_compress_ctx(5, BLOSC_SHUFFLE, static_cast<std::size_t>(element_bytes),
                                         bytes, data, out.data(), out.size(), "lz4", 0, 1);
  if (written <= 0)
    throw std::runtime_error("blosc cannot compress the chunk (blosc status " +
                             std::to_string(written) + ")");
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string Zstded(const unsigned char* data, std::size_t bytes) {
  std::string out(ZSTD_compressBound(bytes), '\0');
  const std::size_t written = ZSTD_compress(out.data(), out.size(), data, bytes, 1);
  if (ZSTD_isError(written))
    throw std::runtime_error(std::string("zstd cannot compress the chunk (") +
                             ZSTD_getErrorName(written) + ")");
  out.resize(written);
  return out;
}

}  // namespace

std::string EncodeChunk(ZarrCompressor compressor, const unsigned char* data, std::size_t bytes,
                        int element_bytes) {
  switch (compressor) {
    case ZarrCompressor::none:
      return {reinterpret_cast<const char*>(data), bytes};
    case ZarrCompressor::zlib:
    case ZarrCompressor::gzip:
      return Deflated(data, bytes, compressor == ZarrCompressor::gzip);
    case ZarrCompressor::blosc:
      return Blosced(data, bytes, element_bytes);
    case ZarrCompressor::zstd:
      return Zstded(data, bytes);
  }
  throw std::logic_error("EncodeChunk: no such compressor");
}

std::string ZarrCompressorJson(ZarrCompressor compressor) {
  switch (compressor) {
    case ZarrCompressor::none:
      return "null";
    case ZarrCompressor::zlib:
      return R"({"id": "zlib", "level": 1})";
    case ZarrCompressor::gzip:
      return R"({"id": "gzip", "level": 1})";
    case ZarrCompressor::blosc:
      return R"({"blocksize": 0, "clevel": 5, "cname": "lz4", "id": "blosc", "shuffle": 1})";
    case ZarrCompressor::zstd:
      return R"({"id": "zstd", "level": 1})";
  }
  throw std::logic_error("ZarrCompressorJson: no such compressor");
}

void DecodeChunk(ZarrCompressor compressor, std::string_view encoded, unsigned char* out,
                 std::size_t out_bytes) {
  switch (compressor) {
    case ZarrCompressor::none:
      if (encoded.size() != out_bytes)
        throw std::runtime_error("it holds " + std::to_string(encoded.size()) + " bytes, " +
                                 std::to_string(out_bytes) + " are expected");
      std::memcpy(out, encoded.data(), out_bytes);
      return;
    case ZarrCompressor::zlib:
    case ZarrCompressor::gzip:
      Inflate(encoded, out, out_bytes);
      return;
    case ZarrCompressor::blosc:
      Unblosc(encoded, out, out_bytes);
      return;
    case ZarrCompressor::zstd:
      Unzstd(encoded, out, out_bytes);
      return;
  }
}

std::size_t MaxEncodedBytes(ZarrCompressor compressor, std::size_t out_bytes) {
  if (compressor == ZarrCompressor::none) return out_bytes;
  return out_bytes + out_bytes / 16 + (std::size_t{64} << 10);
}

}  // namespace glia
