// Zeroed memory for a large look-up table. A table of a hundred megabytes looked up at random
// misses the processor's address cache (TLB) on nearly every access with ordinary 4 KiB pages;
// on 2 MiB pages it nearly never does. A block of at least 2 MiB is therefore mapped on its own,
// aligned to 2 MiB and marked for huge pages (the system may still decline them: the memory is
// the same either way); a smaller one comes from the heap.
#pragma once

#include <cstddef>

namespace dv::common {

class TableMemory {
 public:
  TableMemory() = default;
  // bytes zeroed bytes; throws std::bad_alloc when the system has no memory for them.
  explicit TableMemory(std::size_t bytes);
  ~TableMemory();
  TableMemory(TableMemory&& other) noexcept;
  TableMemory& operator=(TableMemory&& other) noexcept;
  TableMemory(const TableMemory&) = delete;
  TableMemory& operator=(const TableMemory&) = delete;

  void* Data() const { return data_; }
  std::size_t Size() const { return size_; }

 private:
  void Release() noexcept;

  void* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;  // from mmap (else the heap)
};

}  // namespace dv::common
