/*
 * Exercises an arena that hands out 16-byte-aligned blocks, keeps freed small ones for requests of
 * the same size class and gives large ones back at once. ReservedBytes makes the difference
 * visible: it stays level while small blocks are reused and falls when a large one is freed.
 */
#include "arsredovisning/tree_arena.h"

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

namespace dv::arsredovisning {
namespace {

TEST(TreeArena, BlocksAreAlignedSeparateAndHoldWhatWasAskedFor) {
  TreeArena arena;
  struct Block {
    unsigned char* p;
    std::size_t n;
    unsigned char fill;
  };
  std::vector<Block> blocks;
  const std::size_t sizes[] = {0,   1,   15,   16,   17,   200,    240, 241,
                               256, 257, 1000, 8176, 8177, 100000, 3};
  // Wraps around after 255, so values repeat among the 750 blocks, but neighbouring allocations
  // differ. Contents are checked only once all blocks exist, which exposes a later block
  // overlapping an earlier one.
  unsigned char fill = 1;
  for (int round = 0; round < 50; ++round) {
    for (std::size_t n : sizes) {
      auto* p = static_cast<unsigned char*>(arena.Allocate(n));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << n;
      std::memset(p, fill, n);
      blocks.push_back({p, n, fill++});
    }
  }
  for (const Block& b : blocks) {
    for (std::size_t i = 0; i < b.n; ++i) ASSERT_EQ(b.p[i], b.fill) << "block of " << b.n;
  }
  for (const Block& b : blocks) arena.Deallocate(b.p);
  arena.Deallocate(nullptr);
}

TEST(TreeArena, ReusesFreedBlocksOfTheSameClass) {
  TreeArena arena;
  void* a = arena.Allocate(100);
  void* b = arena.Allocate(100);
  arena.Deallocate(a);
  // Sizes 97, 100 and 112 all round up to 112, so each can take over a block of the others.
  EXPECT_EQ(arena.Allocate(97), a);  // same 16-byte class
  arena.Deallocate(b);
  EXPECT_NE(arena.Allocate(300), b);  // another class
  EXPECT_EQ(arena.Allocate(112), b);

  // Growing a buffer by doubling, as the parser does, keeps the memory bounded.
  const std::size_t before = arena.ReservedBytes();
  for (int i = 0; i < 10000; ++i) {
    void* small = arena.Allocate(64);
    void* bigger = arena.Allocate(128);
    arena.Deallocate(small);
    arena.Deallocate(bigger);
  }
  EXPECT_EQ(arena.ReservedBytes(), before);
}

TEST(TreeArena, LargeBlocksGoBackAtOnce) {
  TreeArena arena;
  const std::size_t before = arena.ReservedBytes();
  void* large = arena.Allocate(1 << 20);
  void* other = arena.Allocate(1 << 16);
  EXPECT_GE(arena.ReservedBytes(), before + (1 << 20) + (1 << 16));
  // The other large block is still held, so the drop below comes from this one alone.
  arena.Deallocate(large);
  EXPECT_LT(arena.ReservedBytes(), before + (1 << 20));
  arena.Deallocate(other);
  EXPECT_EQ(arena.ReservedBytes(), before);
  // Blocks left allocated are freed with the arena (the sanitizer build's leak check).
  (void)arena.Allocate(1 << 18);
  (void)arena.Allocate(10);
}

}  // namespace
}  // namespace dv::arsredovisning
