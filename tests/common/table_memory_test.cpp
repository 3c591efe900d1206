// Memory for large look-up tables: zeroed and fully usable whatever its size, the large blocks
// on 2 MiB boundaries, and handed on by moves without being freed twice.
#include "common/table_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace dv::common {
namespace {

TEST(TableMemory, BlocksAreZeroedWholeAndLargeOnesOnHugePageBoundaries) {
  const std::size_t mib = std::size_t{1} << 20;
  for (std::size_t bytes : {std::size_t{1}, std::size_t{4096}, 2 * mib - 1, 2 * mib,
                            2 * mib + 1, 7 * mib + 123}) {
    SCOPED_TRACE(bytes);
    TableMemory m(bytes);
    ASSERT_NE(m.Data(), nullptr);
    EXPECT_GE(m.Size(), bytes);
    const auto* p = static_cast<const unsigned char*>(m.Data());
    std::size_t nonzero = 0;
    for (std::size_t i = 0; i < bytes; ++i) nonzero += p[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    std::memset(m.Data(), 0xab, bytes);  // every byte asked for is writable
    if (bytes >= 2 * mib) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m.Data()) % (2 * mib), 0u);
    }
  }
  EXPECT_EQ(TableMemory().Data(), nullptr);
  EXPECT_EQ(TableMemory(0).Data(), nullptr);
}

TEST(TableMemory, MovesHandTheBlockOn) {
  for (std::size_t bytes : {std::size_t{64}, std::size_t{3} << 20}) {
    TableMemory a(bytes);
    static_cast<char*>(a.Data())[bytes - 1] = 7;
    TableMemory b(std::move(a));
    EXPECT_EQ(a.Data(), nullptr);
    EXPECT_EQ(a.Size(), 0u);
    EXPECT_EQ(static_cast<char*>(b.Data())[bytes - 1], 7);
    TableMemory c(16);
    c = std::move(b);  // c's own block is let go
    EXPECT_EQ(b.Data(), nullptr);
    EXPECT_EQ(static_cast<char*>(c.Data())[bytes - 1], 7);
  }
}

}  // namespace
}  // namespace dv::common
