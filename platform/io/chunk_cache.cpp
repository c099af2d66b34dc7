#include "platform/io/chunk_cache.hpp"

#include <utility>

namespace glia {

ChunkCache::Chunk ChunkCache::Find(std::int64_t key) {
  const std::lock_guard<std::mutex> hold(lock_);
  const auto found = where_.find(key);
  if (found == where_.end()) return nullptr;
  recency_.splice(recency_.begin(), recency_, found->second);
  return found->second->chunk;
}

void ChunkCache::Keep(std::int64_t key, Chunk chunk, std::int64_t bytes) {
  const std::lock_guard<std::mutex> hold(lock_);
  ForgetLocked(key);
  if (bytes > budget_) return;
  while (held_ + bytes > budget_) ForgetLocked(recency_.back().key);
  recency_.push_front({key, std::move(chunk), bytes});
  where_[key] = recency_.begin();
  held_ += bytes;
}

void ChunkCache::Forget(std::int64_t key) {
  const std::lock_guard<std::mutex> hold(lock_);
  ForgetLocked(key);
}

std::int64_t ChunkCache::held_bytes() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return held_;
}

std::int64_t ChunkCache::held_chunks() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return static_cast<std::int64_t>(recency_.size());
}

void ChunkCache::ForgetLocked(std::int64_t key) {
  const auto found = where_.find(key);
  if (found == where_.end()) return;
  held_ -= found->second->bytes;
  recency_.erase(found->second);
  where_.erase(found);
}

}  // namespace glia
