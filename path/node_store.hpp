// Per-voxel state of one path search, keyed by the voxel's index in the searched box: a dense
// array for boxes of moderate size, an open-addressing hash table otherwise, so that memory
// follows the voxels a search reaches rather than the volume.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace glia::dijkstra_1_to_n::detail {

// A fresh state is all zero. Trivial, so that a dense store need not clear its memory.
struct node_t {
  double distance;               // smallest length found so far; valid with reached
  std::uint32_t queued;          // insertion number of the live queue entry; 0 when not queued
  std::uint16_t pending_copies;  // occurrences among the targets not yet popped
  std::uint8_t step;             // index of the step from the predecessor; valid with has_step
  std::uint8_t flags;

  static constexpr std::uint8_t reached = 1;  // has a length
  static constexpr std::uint8_t has_step =
      2;  // has a predecessor (every reached site but the origin)
  static constexpr std::uint8_t visited = 4;           // expanded
  static constexpr std::uint8_t membership_known = 8;  // sphere membership decided
  static constexpr std::uint8_t member = 16;           // inside the sphere union
};
static_assert(std::is_trivial_v<node_t> && sizeof(node_t) == 16);

// One state per voxel of the box, memory left as allocated; a bit per voxel tells which states
// have been created, so that a search pays for the voxels it reaches (and a bit per voxel).
class DenseStore {
 public:
  explicit DenseStore(std::int64_t size)
      : nodes_(std::make_unique_for_overwrite<node_t[]>(static_cast<std::size_t>(size))),
        created_(static_cast<std::size_t>((size + 63) / 64), 0) {}

  [[nodiscard]] node_t& Get(std::int64_t key) {
    const auto index = static_cast<std::size_t>(key);
    std::uint64_t& word = created_[index / 64];
    const std::uint64_t bit = std::uint64_t{1} << (index % 64);
    if (!(word & bit)) {
      word |= bit;
      nodes_[index] = node_t{};
    }
    return nodes_[index];
  }
  [[nodiscard]] node_t* Find(std::int64_t key) {
    const auto index = static_cast<std::size_t>(key);
    return created_[index / 64] >> (index % 64) & 1 ? &nodes_[index] : nullptr;
  }

 private:
  std::unique_ptr<node_t[]> nodes_;
  std::vector<std::uint64_t> created_;
};

class HashedStore {
 public:
  HashedStore() : keys_(initial_capacity_c, empty_c), nodes_(initial_capacity_c) {}

  // The state of `key`, created in its default form when absent. Creating one may move the
  // others: references taken before are then stale.
  [[nodiscard]] node_t& Get(std::int64_t key) {
    std::size_t slot = SlotOf(key);
    if (keys_[slot] == key) return nodes_[slot];
    if (2 * (size_ + 1) > keys_.size()) {
      Grow();
      slot = SlotOf(key);
    }
    keys_[slot] = key;
    ++size_;
    return nodes_[slot];
  }

  [[nodiscard]] node_t* Find(std::int64_t key) {
    const std::size_t slot = SlotOf(key);
    return keys_[slot] == key ? &nodes_[slot] : nullptr;
  }

 private:
  static constexpr std::int64_t empty_c = -1;
  static constexpr std::size_t initial_capacity_c = 1024;  // a power of two

  // The slot holding `key`, or the empty slot where it would go (linear probing).
  [[nodiscard]] std::size_t SlotOf(std::int64_t key) const {
    const std::size_t mask = keys_.size() - 1;
    const std::uint64_t hash = static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull;
    std::size_t slot = (hash ^ (hash >> 32)) & mask;
    while (keys_[slot] != key && keys_[slot] != empty_c) slot = (slot + 1) & mask;
    return slot;
  }

  void Grow() {
    std::vector<std::int64_t> old_keys(2 * keys_.size(), empty_c);
    std::vector<node_t> old_nodes(2 * keys_.size());
    old_keys.swap(keys_);
    old_nodes.swap(nodes_);
    for (std::size_t k = 0; k < old_keys.size(); ++k)
      if (old_keys[k] != empty_c) {
        const std::size_t slot = SlotOf(old_keys[k]);
        keys_[slot] = old_keys[k];
        nodes_[slot] = old_nodes[k];
      }
  }

  std::vector<std::int64_t> keys_;
  std::vector<node_t> nodes_;
  std::size_t size_ = 0;
};

// The queue's task catalog kept inside the node states of a store (Get, Find).
template <class Store>
class NodeCatalog {
 public:
  explicit NodeCatalog(Store& store) : store_(&store) {}

  [[nodiscard]] std::optional<std::uint64_t> Find(std::int64_t key) const {
    const node_t* node = store_->Find(key);
    if (node == nullptr || node->queued == 0) return std::nullopt;
    return node->queued;
  }
  void Set(std::int64_t key, std::uint64_t insertion) {
    if (insertion > UINT32_MAX)
      throw std::overflow_error("path search: more than 2^32 queue insertions");
    store_->Get(key).queued = static_cast<std::uint32_t>(insertion);
  }
  void Erase(std::int64_t key) {
    if (node_t* node = store_->Find(key)) node->queued = 0;
  }

 private:
  Store* store_;
};

}  // namespace glia::dijkstra_1_to_n::detail
