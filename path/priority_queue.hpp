// Min-priority queue with lazy deletion. Entries are ordered by priority, then by insertion
// number (earlier first); re-inserting a queued task withdraws its old entry, which stays in
// the heap, flagged as removed, until it is popped and discarded.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace glia {

// The default task catalog: task -> insertion number of its live entry.
template <class Task>
class HashedCatalog {
 public:
  [[nodiscard]] std::optional<std::uint64_t> Find(const Task& task) const {
    const auto found = entries_.find(task);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
  }
  void Set(const Task& task, std::uint64_t insertion) {
    entries_.insert_or_assign(task, insertion);
  }
  void Erase(const Task& task) { entries_.erase(task); }

 private:
  std::unordered_map<Task, std::uint64_t> entries_;
};

// `Catalog` maps each queued task to the insertion number of its live entry (Find, Set,
// Erase); a caller that already keeps per-task state can supply a catalog stored there.
template <class Task, class Catalog = HashedCatalog<Task>>
class PriorityQueue {
 public:
  PriorityQueue() = default;
  explicit PriorityQueue(Catalog task_catalog) : task_catalog_(std::move(task_catalog)) {}

  // Queues `task`; a task already queued gets a new entry (a new insertion number) and its
  // old entry is withdrawn.
  void Insert(double priority, const Task& task) {
    if (task_catalog_.Find(task)) Delete(task);
    ++counter_;
    entries_.push_back({task, false});
    heap_.push_back({priority, counter_});
    SiftUp(heap_.size() - 1);
    task_catalog_.Set(task, counter_);
  }

  // Withdraws a queued task; fails when the task is not queued.
  void Delete(const Task& task) {
    const std::optional<std::uint64_t> insertion = task_catalog_.Find(task);
    if (!insertion) throw std::out_of_range("priority_queue_t::Delete: the task is not queued");
    task_catalog_.Erase(task);
    entries_[*insertion - 1].removed = true;
  }

  // The (priority, task) of the smallest live entry, taken out of the queue; absent when no
  // live entry is left.
  [[nodiscard]] std::optional<std::pair<double, Task>> Pop() {
    while (!heap_.empty()) {
      const Key top = heap_.front();
      const Key last = heap_.back();
      heap_.pop_back();
      if (!heap_.empty()) SiftDownFromRoot(last);
      const Entry& entry = entries_[top.insertion - 1];
      if (entry.removed) continue;
      task_catalog_.Erase(entry.task);
      return std::pair<double, Task>{top.priority, entry.task};
    }
    return std::nullopt;
  }

  // Number of insertions so far; the first entry has insertion number 1.
  [[nodiscard]] std::uint64_t counter() const { return counter_; }

 private:
  struct Key {
    double priority;
    std::uint64_t insertion;
  };
  // Entry number n (insertion n) lives at entries_[n - 1]; `removed` is the removal marker.
  struct Entry {
    Task task;
    bool removed;
  };

  // Heap order: the smaller priority, then the earlier insertion, comes out first. Written
  // without branches: the outcome of heap comparisons cannot be predicted.
  static bool Earlier(const Key& a, const Key& b) {
    return (a.priority < b.priority) | ((a.priority == b.priority) & (a.insertion < b.insertion));
  }

  void SiftUp(std::size_t hole) {
    const Key key = heap_[hole];
    while (hole > 0) {
      const std::size_t parent = (hole - 1) / 2;
      if (!Earlier(key, heap_[parent])) break;
      heap_[hole] = heap_[parent];
      hole = parent;
    }
    heap_[hole] = key;
  }

  // Refills the root with `key`: the hole goes down to a leaf along the earlier children, then
  // `key` rises from there (it usually belongs near the bottom).
  void SiftDownFromRoot(const Key& key) {
    const std::size_t size = heap_.size();
    std::size_t hole = 0;
    for (std::size_t child = 1; child < size; child = 2 * hole + 1) {
      if (child + 1 < size) child += Earlier(heap_[child + 1], heap_[child]);
      heap_[hole] = heap_[child];
      hole = child;
    }
    heap_[hole] = key;
    SiftUp(hole);
  }

  std::vector<Key> heap_;
  std::vector<Entry> entries_;
  std::uint64_t counter_ = 0;
  Catalog task_catalog_;
};

}  // namespace glia
