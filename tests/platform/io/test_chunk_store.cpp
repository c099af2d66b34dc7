// Chunk stores: what they write is read back by this program, by the OME-Zarr reader and by
// Debian's python3-zarr (tests/support/zarr_stores.py); stores that python3-zarr writes are
// read; chunks of the fill value are not stored; many threads write and read at once; the
// cache keeps the most recently used chunks within its budget.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <thread>

#include "platform/io/chunk_store.hpp"
#include "platform/io/volume_source.hpp"
#include "tests/support/subprocess.hpp"
#include "tests/support/temp_folder.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;
using testing_support::FileText;
using testing_support::ProcessResult;

const fs::path python_c = "/usr/bin/python3";
const fs::path script_c = fs::path(GLIALINK_SOURCE_DIR) / "tests/support/zarr_stores.py";

// Values that differ from voxel to voxel, with a run of the fill value (0) filling chunk
// (0, 0, 0) when the chunk is at most 2 x 4 x 4.
template <class T>
Volume<T> Pattern(const Shape& shape) {
  Volume<T> volume(shape);
  for (std::int64_t i = 0; i < volume.size(); ++i) {
    const auto k = static_cast<std::int64_t>((i * 2654435761u >> 7) % 1000);
    if constexpr (std::is_floating_point_v<T>)
      volume[i] = static_cast<T>(k - 400) / T(8);
    else if constexpr (std::is_signed_v<T>)
      volume[i] = static_cast<T>(k % 200 - 100);
    else
      volume[i] = static_cast<T>(k % 250 + 1);
  }
  for (std::int64_t d = 0; d < std::min<std::int64_t>(2, shape.depths); ++d)
    for (std::int64_t r = 0; r < std::min<std::int64_t>(4, shape.rows); ++r)
      for (std::int64_t c = 0; c < std::min<std::int64_t>(4, shape.cols); ++c) volume(d, r, c) = 0;
  return volume;
}

void WriteAll(const ChunkStore& store, const AnyVolume& volume) {
  for (std::int64_t k = 0; k < store.grid().size(); ++k) {
    const ChunkIndex index = store.grid().IndexAt(k);
    store.WriteChunk(index, BlockOf(volume, store.grid().BlockAt(index)));
  }
}

std::string Bytes(const AnyVolume& volume) {
  return std::visit(
      [](const auto& typed) {
        return std::string(reinterpret_cast<const char*>(typed.data()),
                           std::size_t(typed.size()) * sizeof(typed[0]));
      },
      volume);
}

bool PythonZarr() {
  const testing_support::TempFolder folder;
  return testing_support::Run(python_c, {"-c", "import numpy, zarr, numcodecs"}, folder.path())
             .exit_status == 0;
}

struct StoreCase {
  const char* name;
  AnyVolume volume;
  ChunkStoreLayout layout;
};

std::vector<StoreCase> StoreCases() {
  const Shape shape{5, 9, 11};
  const auto layout = [&](ElementType type, Shape chunk, ZarrCompressor compressor,
                          char separator = '.', bool image = true) {
    return ChunkStoreLayout{.shape = shape,
                            .chunk = chunk,
                            .element_type = type,
                            .compressor = compressor,
                            .separator = separator,
                            .image = image,
                            .voxel_size = VoxelSize{2.0, 0.5, 0.25}};
  };
  return {
      {"uint8 raw, chunks that divide", Pattern<std::uint8_t>(shape),
       layout(ElementType::uint8, {5, 3, 11}, ZarrCompressor::none)},
      {"uint16 blosc, edge chunks", Pattern<std::uint16_t>(shape),
       layout(ElementType::uint16, {2, 4, 4}, ZarrCompressor::blosc)},
      {"int16 zlib, nested chunk folders", Pattern<std::int16_t>(shape),
       layout(ElementType::int16, {2, 4, 4}, ZarrCompressor::zlib, '/')},
      {"float32 zstd, a chunk larger than the volume", Pattern<float>(shape),
       layout(ElementType::float32, {8, 4, 40}, ZarrCompressor::zstd)},
      {"float64 gzip, a bare array", Pattern<double>(shape),
       layout(ElementType::float64, {3, 5, 6}, ZarrCompressor::gzip, '.', false)},
      {"int64 blosc, one-voxel chunks", Pattern<std::int64_t>(shape),
       layout(ElementType::int64, {1, 1, 1}, ZarrCompressor::blosc)},
      {"uint32 blosc, one chunk", Pattern<std::uint32_t>(shape),
       layout(ElementType::uint32, {5, 9, 11}, ZarrCompressor::blosc)},
  };
}

TEST(ChunkStore, WhatItWritesReadsBackHereThroughTheVolumeReaderAndInPythonZarr) {
  const testing_support::TempFolder folder;
  const bool python = PythonZarr();
  std::vector<std::string> arguments{script_c.string(), "read"};
  std::vector<StoreCase> cases = StoreCases();
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].name);
    const fs::path path = folder.path() / ("store" + std::to_string(k));
    {
      const ChunkStore store = ChunkStore::Create(path, cases[k].layout, 1 << 20);
      WriteAll(store, cases[k].volume);
    }
    const ChunkStore store = ChunkStore::Open(path, 1 << 20);
    EXPECT_EQ(store.Read(Block::Whole(cases[k].layout.shape)), cases[k].volume);
    const Block inner{{1, 2, 3}, {4, 8, 10}};
    EXPECT_EQ(store.Read(inner), BlockOf(cases[k].volume, inner));
    if (cases[k].layout.image) {
      const VolumeSource source(path, {});
      EXPECT_EQ(source.Read(Block::Whole(cases[k].layout.shape)), cases[k].volume);
      ASSERT_TRUE(source.info().calibration);
      EXPECT_EQ(source.info().calibration->voxel_size_um, (VoxelSize{2.0, 0.5, 0.25}));
    }
    // Chunk (0, 0, 0) of the small chunk shapes holds only zeros and is not stored.
    std::int64_t stored = 0;
    for (const auto& entry : fs::recursive_directory_iterator(path))
      stored += entry.is_regular_file() && entry.path().filename().string()[0] != '.';
    const bool zeros = cases[k].layout.chunk.depths <= 2 && cases[k].layout.chunk.rows <= 4 &&
                       cases[k].layout.chunk.cols <= 4;
    EXPECT_EQ(stored, store.grid().size() - (zeros ? 32 / cases[k].layout.chunk.size() : 0));
    arguments.push_back(path.string());
    arguments.push_back((folder.path() / ("store" + std::to_string(k) + ".raw")).string());
  }
  if (!python) GTEST_SKIP() << "Debian's python3-zarr is missing (scripts/install-deps test)";
  const ProcessResult read = testing_support::Run(python_c, arguments, folder.path());
  ASSERT_EQ(read.exit_status, 0) << read.err;
  const char* lines[] = {
      "uint8 [5, 9, 11] [5, 3, 11] none",   "uint16 [5, 9, 11] [2, 4, 4] blosc",
      "int16 [5, 9, 11] [2, 4, 4] zlib",    "float32 [5, 9, 11] [5, 4, 11] zstd",
      "float64 [5, 9, 11] [3, 5, 6] gzip",  "int64 [5, 9, 11] [1, 1, 1] blosc",
      "uint32 [5, 9, 11] [5, 9, 11] blosc",
  };
  std::string expected;
  for (const char* line : lines) expected += std::string(line) + "\n";
  EXPECT_EQ(read.out, expected);
  for (std::size_t k = 0; k < cases.size(); ++k)
    EXPECT_EQ(FileText(folder.path() / ("store" + std::to_string(k) + ".raw")),
              Bytes(cases[k].volume))
        << cases[k].name;
}

TEST(ChunkStore, ReadsStoresThatPythonZarrWrites) {
  if (!PythonZarr()) GTEST_SKIP() << "Debian's python3-zarr is missing";
  const testing_support::TempFolder folder;
  struct Case {
    const char* dtype;
    const char* compressor;
    std::vector<std::string> chunks;
  };
  const Case cases[] = {{"<u2", "blosc", {"2", "4", "4"}},
                        {">i2", "zlib", {"3", "9", "5"}},
                        {"<f4", "zstd", {"1", "10", "20"}},
                        {"|u1", "none", {"5", "2", "11"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dtype) + " " + c.compressor);
    const fs::path path = folder.path() / (std::string("py") + c.compressor);
    std::vector<std::string> arguments{
        script_c.string(), "write", path.string(), c.dtype, "5", "9", "11"};
    arguments.insert(arguments.end(), c.chunks.begin(), c.chunks.end());
    arguments.push_back(c.compressor);
    const ProcessResult written = testing_support::Run(python_c, arguments, folder.path());
    ASSERT_EQ(written.exit_status, 0) << written.err;
    const ChunkStore store = ChunkStore::Open(path, 1 << 20);
    const AnyVolume values = store.Read(Block::Whole({5, 9, 11}));
    std::visit(
        [&](const auto& typed) {
          const bool is_signed = std::string(c.dtype).find_first_of("if") != std::string::npos;
          for (std::int64_t i = 0; i < typed.size(); ++i)
            ASSERT_EQ(static_cast<double>(typed[i]), double(i * 7919 % 251 - (is_signed ? 100 : 0)))
                << "at " << i;
        },
        values);
  }
}

TEST(ChunkStore, ChunksOfTheFillValueAreNotStoredAndStoredOnesAreRemoved) {
  const testing_support::TempFolder folder;
  const ChunkStoreLayout layout{
      .shape = {2, 2, 4}, .chunk = {2, 2, 2}, .element_type = ElementType::float32};
  const ChunkStore store = ChunkStore::Create(folder.path() / "s", layout, 1 << 20);
  const fs::path chunk = folder.path() / "s/0/0.0.1";
  store.WriteChunk({0, 0, 1}, Volume<float>({2, 2, 2}, 0.0f));
  EXPECT_FALSE(fs::exists(chunk));
  store.WriteChunk({0, 0, 1}, Volume<float>({2, 2, 2}, 3.0f));
  EXPECT_TRUE(fs::exists(chunk));
  EXPECT_EQ(store.Read({{0, 0, 2}, {2, 2, 4}}), AnyVolume(Volume<float>({2, 2, 2}, 3.0f)));
  store.WriteChunk({0, 0, 1}, Volume<float>({2, 2, 2}, 0.0f));
  EXPECT_FALSE(fs::exists(chunk));
  EXPECT_EQ(store.Read({{0, 0, 2}, {2, 2, 4}}), AnyVolume(Volume<float>({2, 2, 2}, 0.0f)));
  // Minus zero equals the fill value but has other bits: stored, and read back with its sign.
  store.WriteChunk({0, 0, 1}, Volume<float>({2, 2, 2}, -0.0f));
  EXPECT_TRUE(fs::exists(chunk));
  const AnyVolume back = store.Read({{0, 0, 2}, {2, 2, 4}});
  EXPECT_TRUE(std::signbit(std::get<Volume<float>>(back)[7]));
  // A fill value of NaN: chunks of NaN are not stored.
  const ChunkStoreLayout nan_layout{.shape = {1, 1, 3},
                                    .chunk = {1, 1, 3},
                                    .element_type = ElementType::float64,
                                    .fill_value = std::numeric_limits<double>::quiet_NaN()};
  const ChunkStore nan_store = ChunkStore::Create(folder.path() / "n", nan_layout, 1 << 20);
  nan_store.WriteChunk({0, 0, 0}, Volume<double>({1, 1, 3}, std::nan("")));
  EXPECT_FALSE(fs::exists(folder.path() / "n/0/0.0.0"));
  EXPECT_TRUE(std::isnan(std::get<Volume<double>>(nan_store.Read({{0, 0, 0}, {1, 1, 3}}))[1]));
  // No temporary file is left behind.
  for (const auto& entry : fs::recursive_directory_iterator(folder.path()))
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
}

TEST(ChunkStore, ManyThreadsWriteDistinctChunksAndReadAtOnce) {
  const testing_support::TempFolder folder;
  const Shape shape{8, 24, 40};
  const Volume<std::uint16_t> volume = Pattern<std::uint16_t>(shape);
  const ChunkStoreLayout layout{.shape = shape,
                                .chunk = {3, 5, 7},
                                .element_type = ElementType::uint16,
                                .compressor = ZarrCompressor::blosc,
                                .separator = '/'};
  // A budget of a few chunks: the readers keep giving chunks up and decoding them again.
  const ChunkStore store = ChunkStore::Create(folder.path() / "s", layout, 4 * 3 * 5 * 7 * 2);
  const int threads = 16;
  const auto each = [&](const auto& body) {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(body, t);
    for (std::thread& thread : pool) thread.join();
  };
  each([&](int t) {
    for (std::int64_t k = t; k < store.grid().size(); k += threads) {
      const ChunkIndex index = store.grid().IndexAt(k);
      store.WriteChunk(index, BlockOf(AnyVolume(volume), store.grid().BlockAt(index)));
    }
  });
  std::vector<int> wrong(threads, 0);
  each([&](int t) {
    for (std::int64_t k = 0; k < 3 * store.grid().size(); ++k) {
      const ChunkIndex index = store.grid().IndexAt((k * 7 + t) % store.grid().size());
      const Block block = store.grid().BlockAt(index);
      if (*store.ReadChunk(index) != AnyVolume(BlockOf(volume, block))) ++wrong[std::size_t(t)];
    }
  });
  EXPECT_EQ(wrong, std::vector<int>(threads, 0));
  EXPECT_LE(store.cache().held_bytes(), store.cache().budget_bytes());
  EXPECT_EQ(store.Read(Block::Whole(shape)), AnyVolume(volume));
}

TEST(ChunkCache, GivesUpTheLeastRecentlyUsedWithinItsBudget) {
  ChunkCache cache(100);
  const auto chunk = [](std::uint8_t value) {
    return std::make_shared<const AnyVolume>(Volume<std::uint8_t>({1, 1, 1}, value));
  };
  cache.Keep(1, chunk(1), 40);
  cache.Keep(2, chunk(2), 40);
  ASSERT_NE(cache.Find(1), nullptr);  // 1 is now the more recently used
  cache.Keep(3, chunk(3), 40);        // 2 goes, not 1
  EXPECT_EQ(cache.Find(2), nullptr);
  EXPECT_NE(cache.Find(1), nullptr);
  EXPECT_NE(cache.Find(3), nullptr);
  EXPECT_EQ(cache.held_bytes(), 80);
  cache.Keep(3, chunk(4), 70);  // replaced in place: 1 goes to make room
  EXPECT_EQ(cache.Find(1), nullptr);
  EXPECT_EQ(std::get<Volume<std::uint8_t>>(*cache.Find(3))[0], 4);
  EXPECT_EQ(cache.held_bytes(), 70);
  const ChunkCache::Chunk held = cache.Find(3);
  cache.Keep(5, chunk(5), 101);  // larger than the budget: not kept, nothing given up
  EXPECT_EQ(cache.Find(5), nullptr);
  EXPECT_EQ(cache.held_chunks(), 1);
  cache.Forget(3);
  EXPECT_EQ(cache.held_bytes(), 0);
  EXPECT_EQ(std::get<Volume<std::uint8_t>>(*held)[0], 4);  // still valid for its holder
}

TEST(ChunkStore, ReadsThroughTheCacheAndDecodesAgainOnlyWhatItGaveUp) {
  const testing_support::TempFolder folder;
  const Shape shape{1, 1, 40};
  const ChunkStoreLayout layout{
      .shape = shape, .chunk = {1, 1, 10}, .element_type = ElementType::uint8};
  // Room for two chunks of 10 bytes.
  const ChunkStore store = ChunkStore::Create(folder.path() / "s", layout, 25);
  WriteAll(store, Pattern<std::uint8_t>(shape));
  (void)store.ReadChunk({0, 0, 1});
  (void)store.ReadChunk({0, 0, 2});
  (void)store.ReadChunk({0, 0, 1});
  EXPECT_EQ(store.decoded_chunks(), 2);
  (void)store.ReadChunk({0, 0, 3});  // 2 goes
  (void)store.ReadChunk({0, 0, 1});
  EXPECT_EQ(store.decoded_chunks(), 3);
  (void)store.ReadChunk({0, 0, 2});
  EXPECT_EQ(store.decoded_chunks(), 4);
  EXPECT_EQ(store.cache().held_bytes(), 20);
  // A write makes the cache forget the chunk's old values.
  store.WriteChunk({0, 0, 2}, Volume<std::uint8_t>({1, 1, 10}, 9));
  EXPECT_EQ(*store.ReadChunk({0, 0, 2}), AnyVolume(Volume<std::uint8_t>({1, 1, 10}, 9)));
}

TEST(ChunkStore, RefusalsNameTheStoreAndTheChunk) {
  const testing_support::TempFolder folder;
  const ChunkStoreLayout layout{.shape = {2, 3, 4},
                                .chunk = {1, 3, 4},
                                .element_type = ElementType::uint16,
                                .compressor = ZarrCompressor::zstd};
  const fs::path path = folder.path() / "s";
  const ChunkStore store = ChunkStore::Create(path, layout, 1 << 20);
  const auto message = [](const auto& action) {
    try {
      action();
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
    return std::string("no error");
  };
  EXPECT_NE(message([&] {
              (void)ChunkStore::Create(path, layout, 1);
            }).find("it exists and is not an empty folder"),
            std::string::npos);
  EXPECT_NE(message([&] {
              store.WriteChunk({0, 0, 0}, Volume<std::uint8_t>({1, 3, 4}));
            }).find("needs 1 x 3 x 4 values of uint16, not 1 x 3 x 4 of uint8"),
            std::string::npos);
  EXPECT_NE(message([&] {
              store.WriteChunk({2, 0, 0}, Volume<std::uint16_t>({1, 3, 4}));
            }).find("no chunk at [2, 0, 0]"),
            std::string::npos);
  std::ofstream(path / "0/1.0.0") << "not zstd";
  EXPECT_NE(message([&] {
              (void)store.Read(Block::Whole({2, 3, 4}));
            }).find("chunk '1.0.0' ([[1, 2], [0, 3], [0, 4]]): the zstd data is not a zstd frame"),
            std::string::npos);
  EXPECT_NE(
      message([&] {
        (void)ChunkStore::Create(folder.path() / "f", {.shape = {1, 1, 1}, .chunk = {1, 0, 1}}, 1);
      }).find("every chunk extent must be at least 1"),
      std::string::npos);
  EXPECT_NE(message([&] {
              (void)ChunkStore::Create(folder.path() / "g",
                                       {.shape = {1, 1, 1}, .chunk = {1, 1, 1}, .fill_value = 300},
                                       1);
            }).find("fill_value 300 does not fit dtype"),
            std::string::npos);
  EXPECT_NE(message([&] {
              (void)ChunkStore::Create(
                  folder.path() / "h",
                  {.shape = {1, 1, 1}, .chunk = {1, 1, 1}, .fill_value = std::nan("")}, 1);
            }).find("fill_value \"NaN\" does not fit dtype \"|u1\""),
            std::string::npos);
  EXPECT_NE(message([&] {
              (void)ChunkStore::Open(folder.path() / "none", 1);
            }).find("cannot open the chunk store"),
            std::string::npos);
}

}  // namespace
}  // namespace glia
