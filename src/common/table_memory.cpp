/*
 * Allocates a zeroed block and remembers where it came from: the heap below 2 MiB, an anonymous
 * mapping from there up. Release reads that mark to pick the matching call, and the destructor and
 * move assignment both go through it. Moving empties the source, so a block has one owner.
 */
#include "common/table_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace dv::common {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

TableMemory::TableMemory(std::size_t bytes) : size_(bytes) {
  if (bytes == 0) return;
  if (bytes < kHugePage) {
    data_ = std::calloc(1, bytes);
    if (data_ == nullptr) throw std::bad_alloc();
    return;
  }
  // Whole huge pages, at a 2 MiB boundary: map one page more and give back what lies outside.
  const std::size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  // The spare page guarantees an aligned start inside the mapping. For 3 MiB, length is 4 MiB and
  // 6 MiB are mapped; with raw at 5 MiB, aligned is 6 MiB and 1 MiB goes back at each end.
  void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::size_t tail = start + length + kHugePage - (aligned + length);
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
  data_ = reinterpret_cast<void*>(aligned);
  // Size() reports the rounded length from here on; Release needs it to unmap the whole block.
  size_ = length;
  mapped_ = true;
  // Only advice: a system without huge pages keeps the ordinary ones.
  (void)::madvise(data_, length, MADV_HUGEPAGE);
}

TableMemory::~TableMemory() { Release(); }

TableMemory::TableMemory(TableMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

TableMemory& TableMemory::operator=(TableMemory&& other) noexcept {
  if (this != &other) {
    // The old block must go first, while mapped_ and size_ still describe it.
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  return *this;
}

void TableMemory::Release() noexcept {
  if (data_ == nullptr) return;
  if (mapped_) {
    ::munmap(data_, size_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = 0;
}

}  // namespace dv::common
