// The memory of one HTML tree. The HTML parser frees its temporaries as it goes: freed
// blocks go to a free list per size class and are handed out again. The tree itself is never
// freed piece by piece; the arena returns everything at once when it goes away, so releasing
// a tree costs nothing however deep it nests. Each thread keeps up to 4 MiB of returned
// chunks for its next tree.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace dv::arsredovisning {

class TreeArena {
 public:
  TreeArena() = default;
  TreeArena(const TreeArena&) = delete;
  TreeArena& operator=(const TreeArena&) = delete;
  ~TreeArena();

  // n bytes aligned to 16, as malloc's; throws std::bad_alloc when memory runs out.
  void* Allocate(std::size_t n);
  // Takes back a block from Allocate (null is ignored).
  void Deallocate(void* p);

  // Bytes taken from the system and not yet given back.
  std::size_t ReservedBytes() const { return reserved_; }

  // The two functions in the form the HTML parser's options take, with the arena as
  // the user data.
  static void* AllocateFor(void* arena, std::size_t n);
  static void DeallocateFor(void* arena, void* p);

 private:
  // Every block starts with its size class; 16 bytes keep the caller's part aligned.
  static constexpr std::size_t kHeader = 16;
  // Classes: 16-byte steps up to 256 bytes, then powers of two up to 8 KiB; larger blocks
  // come from malloc one by one.
  static constexpr std::size_t kStepClasses = 16;
  static constexpr std::size_t kClasses = kStepClasses + 5;
  static constexpr std::size_t kMaxSmall = 8192;
  static constexpr std::size_t kLargeClass = kClasses;
  static constexpr std::size_t kChunk = 256 * 1024;

  struct FreeBlock {
    FreeBlock* next;
  };
  struct LargeBlock;

  static std::size_t ClassOf(std::size_t total);
  static std::size_t ClassSize(std::size_t cls);
  char* Carve(std::size_t size);
  void* AllocateLarge(std::size_t n);

  std::array<FreeBlock*, kClasses> free_{};
  std::vector<char*> chunks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
  LargeBlock* large_ = nullptr;
  std::size_t reserved_ = 0;
};

}  // namespace dv::arsredovisning
