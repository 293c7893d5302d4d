/*
 * Checks the ring with known bytes: one test walks a 64-byte ring through wrapping, filling and
 * skipping on a single thread, the other passes a megabyte through 256 bytes between two threads.
 */
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio/byte_ring.h"

namespace {

using platform::audio::ByteRing;

TEST(ByteRing, WrapsAroundKeepsOrderAndStoresOnlyWhatFits) {
    ByteRing ring(64);
    ASSERT_EQ(ring.Capacity(), 64u);
    std::vector<std::uint8_t> in(50), out(64);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(ring.Write(in.data(), 50), 50u);
    EXPECT_EQ(ring.Read(out.data(), 40), 40u);
    // 10 left; these 50 wrap around the end.
    EXPECT_EQ(ring.Write(in.data(), 50), 50u);
    EXPECT_EQ(ring.Readable(), 60u);
    // With 60 of 64 bytes held only 4 of these 10 fit, and the returned count says so.
    EXPECT_EQ(ring.Write(in.data(), 10), 4u);
    // Drops in[40] to in[49], left from the first write, so the next read gives the second write's
    // 50 bytes and then the 4 that fitted.
    ring.Skip(10);
    EXPECT_EQ(ring.Read(out.data(), 64), 54u);
    for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(out[i], i);
    // A null source stores zeros. out still holds 0 to 7 at its start, so stale bytes would show.
    EXPECT_EQ(ring.Write(nullptr, 8), 8u);
    EXPECT_EQ(ring.Read(out.data(), 64), 8u);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(out[i], 0);
}

TEST(ByteRing, OneWriterAndOneReaderPassEveryByteInOrder) {
    ByteRing ring(256);
    constexpr std::uint32_t kBytes = 1u << 20;
    std::thread writer([&] {
        std::uint8_t chunk[37];
        for (std::uint32_t sent = 0; sent < kBytes;) {
            const std::uint32_t n = std::min<std::uint32_t>(sizeof chunk, kBytes - sent);
            for (std::uint32_t i = 0; i < n; ++i) chunk[i] = static_cast<std::uint8_t>((sent + i) * 7);
            // A full ring takes only part of the chunk, so the rest is offered again from where it
            // stopped.
            std::uint32_t stored = 0;
            while (stored < n) stored += static_cast<std::uint32_t>(ring.Write(chunk + stored, n - stored));
            sent += n;
        }
    });
    std::uint32_t received = 0, wrong = 0;
    std::uint8_t chunk[53];
    while (received < kBytes) {
        const std::size_t n = ring.Read(chunk, sizeof chunk);
        for (std::size_t i = 0; i < n; ++i) wrong += chunk[i] != static_cast<std::uint8_t>((received + i) * 7);
        received += static_cast<std::uint32_t>(n);
    }
    writer.join();
    EXPECT_EQ(wrong, 0u);
}

}  // namespace
