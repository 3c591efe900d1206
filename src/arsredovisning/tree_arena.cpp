#include "arsredovisning/tree_arena.h"

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace dv::arsredovisning {

namespace {

struct Header {
  std::size_t cls;
};

// Chunks a thread keeps between parses, up to kKeptChunks. A parse run reads one report after
// another; giving the chunks back to the system after each only to fault them in again costs
// more than parsing a small report.
constexpr std::size_t kKeptChunks = 16;

struct SpareChunks {
  SpareChunks() { chunks.reserve(kKeptChunks); }  // so that handing one back cannot fail
  SpareChunks(const SpareChunks&) = delete;
  SpareChunks& operator=(const SpareChunks&) = delete;
  ~SpareChunks() {
    for (char* chunk : chunks) std::free(chunk);
  }
  std::vector<char*> chunks;
};

thread_local SpareChunks spare;

}  // namespace

// A block of its own for a large request, linked so that the arena can free what the
// parser left.
struct alignas(16) TreeArena::LargeBlock {
  LargeBlock* prev;
  LargeBlock* next;
  Header header;  // kHeader bytes before the caller's part, as in a small block
  std::size_t size;
};

TreeArena::~TreeArena() {
  for (char* chunk : chunks_) {
    ASAN_UNPOISON_MEMORY_REGION(chunk, kChunk);
    if (spare.chunks.size() < kKeptChunks) {
      spare.chunks.push_back(chunk);
    } else {
      std::free(chunk);
    }
  }
  while (large_ != nullptr) {
    LargeBlock* next = large_->next;
    std::free(large_);
    large_ = next;
  }
}

void* TreeArena::Allocate(std::size_t n) {
  if (n > kMaxSmall - kHeader) return AllocateLarge(n);
  const std::size_t cls = ClassOf(n + kHeader);
  char* block;
  if (FreeBlock* f = free_[cls]) {
    free_[cls] = f->next;
    block = reinterpret_cast<char*>(f);
  } else {
    block = Carve(ClassSize(cls));
  }
  reinterpret_cast<Header*>(block)->cls = cls;
  // Under AddressSanitizer only the n bytes asked for may be touched.
  ASAN_UNPOISON_MEMORY_REGION(block + kHeader, n);
  return block + kHeader;
}

void TreeArena::Deallocate(void* p) {
  if (p == nullptr) return;
  char* block = static_cast<char*>(p) - kHeader;
  const std::size_t cls = reinterpret_cast<Header*>(block)->cls;
  if (cls == kLargeClass) {
    auto* large = reinterpret_cast<LargeBlock*>(static_cast<char*>(p) - sizeof(LargeBlock));
    (large->prev ? large->prev->next : large_) = large->next;
    if (large->next) large->next->prev = large->prev;
    reserved_ -= large->size;
    std::free(large);
    return;
  }
  ASAN_POISON_MEMORY_REGION(block + kHeader, ClassSize(cls) - kHeader);
  auto* f = reinterpret_cast<FreeBlock*>(block);
  f->next = free_[cls];
  free_[cls] = f;
}

void* TreeArena::AllocateFor(void* arena, std::size_t n) {
  return static_cast<TreeArena*>(arena)->Allocate(n);
}

void TreeArena::DeallocateFor(void* arena, void* p) {
  static_cast<TreeArena*>(arena)->Deallocate(p);
}

std::size_t TreeArena::ClassOf(std::size_t total) {
  if (total <= 256) return (total + 15) / 16 - 1;
  std::size_t cls = kStepClasses;
  for (std::size_t size = 512; size < total; size *= 2) ++cls;
  return cls;
}

std::size_t TreeArena::ClassSize(std::size_t cls) {
  return cls < kStepClasses ? (cls + 1) * 16 : std::size_t{512} << (cls - kStepClasses);
}

char* TreeArena::Carve(std::size_t size) {
  if (size > left_) {
    char* chunk = nullptr;
    if (!spare.chunks.empty()) {
      chunk = spare.chunks.back();
      spare.chunks.pop_back();
    } else {
      chunk = static_cast<char*>(std::malloc(kChunk));
      if (chunk == nullptr) throw std::bad_alloc();
    }
    chunks_.push_back(chunk);
    reserved_ += kChunk;
    ASAN_POISON_MEMORY_REGION(chunk, kChunk);
    next_ = chunk;
    left_ = kChunk;
  }
  char* block = next_;
  next_ += size;
  left_ -= size;
  ASAN_UNPOISON_MEMORY_REGION(block, kHeader);
  return block;
}

void* TreeArena::AllocateLarge(std::size_t n) {
  static_assert(sizeof(LargeBlock) == 32 && offsetof(LargeBlock, header) == 32 - kHeader);
  const std::size_t size = sizeof(LargeBlock) + n;
  auto* large = static_cast<LargeBlock*>(std::malloc(size));
  if (large == nullptr) throw std::bad_alloc();
  large->prev = nullptr;
  large->next = large_;
  if (large_) large_->prev = large;
  large_ = large;
  large->header.cls = kLargeClass;
  large->size = size;
  reserved_ += size;
  return reinterpret_cast<char*>(large) + sizeof(LargeBlock);
}

}  // namespace dv::arsredovisning
