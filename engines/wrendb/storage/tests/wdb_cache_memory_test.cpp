/*
 * Tests a pool that hands out memory chunks by size and keeps returned ones for the next Take of
 * the same size. The checks follow four byte counts: taken, the peak of taken, kept for reuse, and
 * spare, meaning mapped ahead but not yet handed out. Kept bytes stay within both the set limit
 * and the peak. A chunk must go back with the size it was taken with, either by GiveBack or
 * through a TWDBCacheChunk handle.
 */
#include "engines/wrendb/storage/wdb_cache_memory.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace wrendb {
namespace {

constexpr size_t kChunk = 60 * 1024;

TEST(CacheMemoryTest, AChunkGivenBackIsTakenAgainWithoutANewAllocation) {
    TWDBCacheMemory pool;
    std::byte* first = pool.Take(kChunk);
    std::memset(first, 0x5A, kChunk);  // the whole chunk is writable
    EXPECT_EQ(pool.TakenBytes(), kChunk);
    pool.GiveBack(first, kChunk);
    EXPECT_EQ(pool.TakenBytes(), 0U);
    EXPECT_EQ(pool.KeptBytes(), kChunk);

    // Another size is not served from it.
    std::byte* other = pool.Take(2 * kChunk);
    EXPECT_NE(other, first);
    EXPECT_EQ(pool.KeptBytes(), kChunk);
    std::byte* again = pool.Take(kChunk);
    EXPECT_EQ(again, first);
    EXPECT_EQ(pool.KeptBytes(), 0U);
    // The peak counts what is out at one time: two units in other plus one in again.
    EXPECT_EQ(pool.PeakTakenBytes(), 3 * kChunk);
    pool.GiveBack(again, kChunk);
    pool.GiveBack(other, 2 * kChunk);
    EXPECT_EQ(pool.KeptBytes(), 3 * kChunk);
    pool.Release();
    EXPECT_EQ(pool.KeptBytes(), 0U);
    EXPECT_EQ(pool.TakenBytes(), 0U);
}

TEST(CacheMemoryTest, KeepsNoMoreThanTheLimitNorThePeakTaken) {
    TWDBCacheMemory pool(3 * kChunk);
    std::vector<std::byte*> chunks;
    for (int i = 0; i < 5; ++i) {
        chunks.push_back(pool.Take(kChunk));
    }
    for (std::byte* chunk : chunks) {
        pool.GiveBack(chunk, kChunk);
    }
    EXPECT_EQ(pool.KeptBytes(), 3 * kChunk);  // the limit; the other two freed

    // A lowered limit frees at once; a raised one keeps only what the process once held.
    pool.SetKeptLimit(kChunk);
    EXPECT_EQ(pool.KeptBytes(), kChunk);
    pool.SetKeptLimit(100 * kChunk);
    chunks.clear();
    for (int i = 0; i < 7; ++i) {
        chunks.push_back(pool.Take(kChunk));
    }
    for (std::byte* chunk : chunks) {
        pool.GiveBack(chunk, kChunk);
    }
    EXPECT_EQ(pool.PeakTakenBytes(), 7 * kChunk);
    EXPECT_EQ(pool.KeptBytes(), 7 * kChunk);

    // Never more than was taken at once, whatever the sizes given back.
    TWDBCacheMemory mixed(100 * kChunk);
    mixed.GiveBack(mixed.Take(kChunk), kChunk);
    // Keeping both would make 3 units, but no more than 2 were ever out at once, so the smaller
    // chunk has to go although the limit is 100.
    mixed.GiveBack(mixed.Take(2 * kChunk), 2 * kChunk);
    EXPECT_EQ(mixed.PeakTakenBytes(), 2 * kChunk);
    EXPECT_EQ(mixed.KeptBytes(), 2 * kChunk);
}

TEST(CacheMemoryTest, ANewSizeDisplacesKeptChunksOfOthersAtTheLimit) {
    TWDBCacheMemory pool(4 * kChunk);
    std::byte* a = pool.Take(kChunk);
    std::byte* b = pool.Take(kChunk);
    std::byte* c = pool.Take(kChunk);
    std::byte* d = pool.Take(kChunk);
    for (std::byte* chunk : {a, b, c, d}) {
        pool.GiveBack(chunk, kChunk);
    }
    EXPECT_EQ(pool.KeptBytes(), 4 * kChunk);
    std::byte* large = pool.Take(2 * kChunk);  // none kept of that size
    pool.GiveBack(large, 2 * kChunk);
    EXPECT_EQ(pool.KeptBytes(), 4 * kChunk);  // two small ones made room for it
    // The same address shows that the large chunk itself was kept and not dropped in favour of the
    // small ones.
    EXPECT_EQ(pool.Take(2 * kChunk), large);
    pool.GiveBack(large, 2 * kChunk);

    // Larger than the limit: freed, nothing displaced.
    std::byte* huge = pool.Take(8 * kChunk);
    // The peak now stands at 8 units, so the limit of 4 alone keeps this chunk out.
    pool.GiveBack(huge, 8 * kChunk);
    EXPECT_EQ(pool.KeptBytes(), 4 * kChunk);
}

TEST(CacheMemoryTest, NewChunksComeInGrowingGroupsOfDistinctPages) {
    TWDBCacheMemory pool;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    std::set<std::byte*> seen;
    std::vector<std::byte*> chunks;
    for (int i = 0; i < 40; ++i) {
        std::byte* chunk = pool.Take(kChunk);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(chunk) % page, 0U);
        // Each chunk is filled with its own number; the check of the last bytes after the loop
        // would find a chunk overwritten by a later one.
        std::memset(chunk, i, kChunk);
        EXPECT_TRUE(seen.insert(chunk).second);
        chunks.push_back(chunk);
        // Groups of 1, 2, 4, 8, 16, then about a megabyte: what is mapped ahead stays below one.
        EXPECT_LT(pool.SpareBytes(), size_t{1} << 20);
    }
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(chunks[static_cast<size_t>(i)][kChunk - 1], static_cast<std::byte>(i));
    }
    for (std::byte* chunk : chunks) {
        pool.GiveBack(chunk, kChunk);
    }
    EXPECT_EQ(pool.KeptBytes(), 40 * kChunk);
    pool.Release();
    EXPECT_EQ(pool.KeptBytes(), 0U);
    EXPECT_EQ(pool.SpareBytes(), 0U);
    // Handed-back pages serve again, mapped anew (the spare ones too).
    chunks.clear();
    // One chunk more than the 40 given back, so the released ones alone cannot serve this loop.
    for (int i = 0; i < 41; ++i) {
        chunks.push_back(pool.Take(kChunk));
        std::memset(chunks.back(), 1, kChunk);
    }
    EXPECT_EQ(std::set<std::byte*>(chunks.begin(), chunks.end()).size(), chunks.size());
    for (std::byte* chunk : chunks) {
        pool.GiveBack(chunk, kChunk);
    }
}

TEST(CacheMemoryTest, ChunkHandlesGiveTheirMemoryBackOnce) {
    TWDBCacheMemory pool;
    {
        TWDBCacheChunk chunk(pool, kChunk);
        ASSERT_NE(chunk.get(), nullptr);
        EXPECT_EQ(chunk.size(), kChunk);
        TWDBCacheChunk moved(std::move(chunk));
        EXPECT_EQ(chunk.get(), nullptr);  // NOLINT(bugprone-use-after-move): moved-from is empty
        TWDBCacheChunk assigned;
        assigned = std::move(moved);
        EXPECT_EQ(pool.TakenBytes(), kChunk);
        assigned.reset();
        EXPECT_EQ(pool.TakenBytes(), 0U);
        // At the end of the scope this handle gives its chunk back, while the two moved-from
        // handles are empty and give back nothing. The pool is declared outside the scope because
        // it must outlive its handles.
        assigned = TWDBCacheChunk(pool, kChunk);
    }
    EXPECT_EQ(pool.TakenBytes(), 0U);
    EXPECT_EQ(pool.KeptBytes(), kChunk);
}

TEST(CacheMemoryTest, ThreadsNeverShareAChunk) {
    TWDBCacheMemory pool(16 * kChunk);
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    // Each thread writes only its own element and the main thread reads them after join, so no
    // lock is needed.
    std::vector<int> faults(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&pool, &faults, t] {
            // Threads 0 and 2 take 60 KiB and threads 1 and 3 take 30 KiB, so two threads compete
            // for each size.
            const size_t bytes = (t % 2 == 0) ? kChunk : kChunk / 2;
            std::vector<std::byte*> held;
            for (int round = 0; round < kRounds; ++round) {
                std::byte* chunk = pool.Take(bytes);
                const auto mark = static_cast<std::byte>(t + 1);
                std::memset(chunk, static_cast<int>(mark), bytes);
                held.push_back(chunk);
                // The second condition returns the last two chunks, since 2,000 = 666 * 3 + 2;
                // without it TakenBytes would not end at 0.
                if (held.size() == 3 || round + 1 == kRounds) {
                    for (std::byte* h : held) {
                        // A chunk another thread also held would carry its mark.
                        if (h[0] != mark || h[bytes - 1] != mark) {
                            ++faults[static_cast<size_t>(t)];
                        }
                        pool.GiveBack(h, bytes);
                    }
                    held.clear();
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(faults[static_cast<size_t>(t)], 0) << "thread " << t;
    }
    EXPECT_EQ(pool.TakenBytes(), 0U);
    EXPECT_LE(pool.KeptBytes(), 16 * kChunk);
    // At most 6 * 60 + 6 * 30 = 540 KiB, or 9 units of kChunk, are out at once, so the peak is a
    // tighter bound here than the limit of 16.
    EXPECT_LE(pool.KeptBytes(), pool.PeakTakenBytes());
}

}  // namespace
}  // namespace wrendb
