// Decoded chunks kept under a budget of bytes, the least recently used given up first. Safe to
// use from many threads at once; a chunk handed out stays valid while its holder keeps it, even
// once the cache has given it up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/core/volume.hpp"

namespace glia {

class ChunkCache {
 public:
  using Chunk = std::shared_ptr<const AnyVolume>;

  explicit ChunkCache(std::int64_t budget_bytes) : budget_(budget_bytes) {}

  // The chunk kept under `key`, now the most recently used; null when none is kept.
  [[nodiscard]] Chunk Find(std::int64_t key);
  // Keeps `chunk` under `key` (in place of one kept before), giving up the least recently used
  // ones until the budget holds; a chunk larger than the whole budget is not kept.
  void Keep(std::int64_t key, Chunk chunk, std::int64_t bytes);
  void Forget(std::int64_t key);

  [[nodiscard]] std::int64_t budget_bytes() const { return budget_; }
  [[nodiscard]] std::int64_t held_bytes() const;
  [[nodiscard]] std::int64_t held_chunks() const;

 private:
  struct Entry {
    std::int64_t key;
    Chunk chunk;
    std::int64_t bytes;
  };
  void ForgetLocked(std::int64_t key);

  const std::int64_t budget_;
  mutable std::mutex lock_;
  std::list<Entry> recency_;  // most recently used first
  std::unordered_map<std::int64_t, std::list<Entry>::iterator> where_;
  std::int64_t held_ = 0;
};

}  // namespace glia
