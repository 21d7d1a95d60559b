// The guarded buffer must turn every stray access into a fault, or nothing
// the robustness tests and fuzzers report about plug-ins can be trusted.
#include <gtest/gtest.h>

#include <cstring>

#include "kivo/guarded_memory.h"

namespace kivo::host {
namespace {

// Volatile so the compiler keeps the stray accesses.
void write_byte(uint8_t* at) { *static_cast<volatile uint8_t*>(at) = 1; }
uint8_t read_byte(const uint8_t* at) { return *static_cast<const volatile uint8_t*>(at); }

TEST(GuardedBuffer, EveryByteIsUsableAndTheStartIsAlignedToTheSize) {
    for (size_t bytes : {size_t{1}, size_t{4}, size_t{148}, size_t{4096}, size_t{4097}, size_t{33177600}}) {
        GuardedBuffer buffer(bytes);
        ASSERT_EQ(buffer.size(), bytes);
        std::memset(buffer.data(), 0x3C, bytes);
        EXPECT_EQ(read_byte(buffer.data() + bytes - 1), 0x3C);
        EXPECT_TRUE(buffer.front_slack_intact());
        if (bytes % 4 == 0) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % 4, 0u) << bytes;
        }
    }
}

TEST(GuardedBufferDeathTest, WritingOneBytePastTheEndFaults) {
    GuardedBuffer buffer(148);
    EXPECT_DEATH(write_byte(buffer.data() + 148), "");
}

TEST(GuardedBufferDeathTest, AnEmptyBufferFaultsOnAnyAccess) {
    GuardedBuffer buffer(0);
    EXPECT_DEATH(read_byte(buffer.data()), "");
}

TEST(GuardedBufferDeathTest, AReadOnlyBufferFaultsOnWriteButCanBeRead) {
    GuardedBuffer buffer(64);
    std::memset(buffer.data(), 7, 64);
    buffer.make_read_only();
    EXPECT_EQ(read_byte(buffer.data() + 63), 7);
    EXPECT_DEATH(write_byte(buffer.data()), "");
    buffer.make_writable();
    write_byte(buffer.data());
    EXPECT_EQ(read_byte(buffer.data()), 1);
}

TEST(GuardedBufferDeathTest, WritingAPageBeforeTheStartFaults) {
    GuardedBuffer buffer(4096);
    EXPECT_DEATH(write_byte(buffer.data() - 1), "");
}

TEST(GuardedBuffer, AWriteJustBeforeTheStartShowsInTheSlack) {
    GuardedBuffer buffer(100);
    write_byte(buffer.data() - 1);
    EXPECT_FALSE(buffer.front_slack_intact());
}

TEST(GuardedBuffer, MovingHandsOverTheMapping) {
    GuardedBuffer first(16);
    uint8_t* data = first.data();
    GuardedBuffer second(std::move(first));
    EXPECT_EQ(second.data(), data);
    first = std::move(second);
    EXPECT_EQ(first.data(), data);
    write_byte(first.data() + 15);
}

}  // namespace
}  // namespace kivo::host
