#include "engines/tarn/core/buffer_memory.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tarn {
namespace {

struct TBlock {
    uint8_t* Data;
    size_t Size;
    uint8_t Fill;
};

// Every block keeps its own bytes while the others are written, whatever its size: pooled
// classes of every grain near their edges, a block just above the largest pooled size, and a
// block spanning several huge pages.
TEST(BufferMemoryTest, BlocksOfEverySizeAreDisjointAlignedAndKeepTheirBytes) {
    const std::vector<size_t> sizes = {0,    1,     15,    16,    17,      120,     4096,
                                       4097, 65535, 65536, 65537, 1 << 20, 2 << 20, (5 << 20) + 3};
    std::vector<TBlock> blocks;
    for (int round = 0; round < 3; ++round) {
        for (size_t size : sizes) {
            const auto fill = static_cast<uint8_t>(blocks.size() * 7 + 1);
            auto* p = static_cast<uint8_t*>(AllocateBufferMemory(size));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
            std::memset(p, fill, size);
            blocks.push_back({p, size, fill});
        }
    }
    for (const TBlock& b : blocks) {
        for (size_t i = 0; i < b.Size; ++i) {
            ASSERT_EQ(b.Data[i], b.Fill) << "size " << b.Size << " byte " << i;
        }
    }
    for (const TBlock& b : blocks) {
        FreeBufferMemory(b.Data, b.Size);
    }
    FreeBufferMemory(nullptr, 10);
}

// A freed block serves the next request of its size class, and a block of another class never
// overlaps it.
TEST(BufferMemoryTest, FreedBlocksServeTheirOwnSizeClassAgain) {
    std::vector<void*> firsts;
    for (int i = 0; i < 100; ++i) {
        firsts.push_back(AllocateBufferMemory(120));
    }
    for (void* p : firsts) {
        FreeBufferMemory(p, 120);
    }
    const std::set<void*> freed(firsts.begin(), firsts.end());
    std::vector<void*> again;
    for (int i = 0; i < 100; ++i) {
        again.push_back(AllocateBufferMemory(128));  // the same class as 120
    }
#if !defined(__SANITIZE_ADDRESS__)
    for (void* p : again) {
        EXPECT_TRUE(freed.count(p) == 1);
    }
#endif
    void* other = AllocateBufferMemory(4096);
    for (void* p : again) {
        EXPECT_TRUE(static_cast<uint8_t*>(other) >= static_cast<uint8_t*>(p) + 128 ||
                    static_cast<uint8_t*>(p) >= static_cast<uint8_t*>(other) + 4096);
        FreeBufferMemory(p, 128);
    }
    FreeBufferMemory(other, 4096);
}

// A freed block too large for the size classes is kept for the next request that rounds to its
// size (a page multiple, or a chunk multiple when mapped), and is never handed out for a larger
// one: the next request of each pair writes its whole size.
TEST(BufferMemoryTest, FreedLargeBlocksServeOnlyTheirRoundedSizeAgain) {
    struct TCase {
        size_t First;
        size_t Next;
        bool Same;
    };
    const TCase cases[] = {
        {(1 << 20) + 1, (1 << 20) + 4096, true},  {(1 << 20) + 1, (1 << 20) + 4097, false},
        {100000, 100000, true},                   {(3 << 20) + 5, 4 << 20, true},
        {3 << 20, (4 << 20) + 1, false},          {(2 << 20) - 1, 2 << 20, true},
        {(2 << 20) - 4096, (2 << 20) - 4095, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.First) + " then " + std::to_string(c.Next));
        void* first = AllocateBufferMemory(c.First);
        std::memset(first, 1, c.First);
        FreeBufferMemory(first, c.First);
        auto* next = static_cast<uint8_t*>(AllocateBufferMemory(c.Next));
        std::memset(next, 2, c.Next);
        EXPECT_EQ(next[c.Next - 1], 2);
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_EQ(next == first, c.Same);
#endif
        FreeBufferMemory(next, c.Next);
    }
}

// Buffers of tables used by several threads come and go on any of them.
TEST(BufferMemoryTest, ThreadsAllocateAndFreeEachOthersBlocks) {
    constexpr int kThreads = 4;
    constexpr int kBlocks = 20000;
    std::vector<std::vector<uint8_t*>> made(kThreads);
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([t, &made] {
            for (int i = 0; i < kBlocks; ++i) {
                const size_t size = 16 + static_cast<size_t>((i * 37 + t) % 700);
                auto* p = static_cast<uint8_t*>(AllocateBufferMemory(size));
                std::memset(p, t + 1, size);
                made[static_cast<size_t>(t)].push_back(p);
            }
        });
    }
    for (std::thread& w : workers) {
        w.join();
    }
    workers.clear();
    // Each thread frees the blocks another one made, checking their bytes first.
    std::vector<int> bad(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([t, &made, &bad] {
            const int owner = (t + 1) % kThreads;
            for (int i = 0; i < kBlocks; ++i) {
                const size_t size = 16 + static_cast<size_t>((i * 37 + owner) % 700);
                uint8_t* p = made[static_cast<size_t>(owner)][static_cast<size_t>(i)];
                for (size_t k = 0; k < size; ++k) {
                    if (p[k] != owner + 1) {
                        ++bad[static_cast<size_t>(t)];
                        break;
                    }
                }
                FreeBufferMemory(p, size);
            }
        });
    }
    for (std::thread& w : workers) {
        w.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(bad[static_cast<size_t>(t)], 0) << t;
    }
}

// The unit bytes behave as std::vector<uint8_t> through a random run of every operation the
// caches use, assignments from their own bytes and copies and moves included.
TEST(BufferMemoryTest, UnitBytesFollowAStandardVector) {
    std::mt19937 rng(7);
    TBufferBytes bytes;
    std::vector<uint8_t> model;
    auto random = [&](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(rng() % n); };
    for (int step = 0; step < 20000; ++step) {
        const auto value = static_cast<uint8_t>(rng());
        switch (rng() % 9) {
            case 0: {
                const size_t n = random(300);
                bytes.assign(n, value);
                model.assign(n, value);
                break;
            }
            case 1: {
                const size_t from = random(model.size() + 1);
                const size_t to = from + random(model.size() - from + 1);
                bytes.assign(bytes.data() + from, bytes.data() + to);
                model = std::vector<uint8_t>(model.begin() + static_cast<std::ptrdiff_t>(from),
                                             model.begin() + static_cast<std::ptrdiff_t>(to));
                break;
            }
            case 2:
            case 3: {
                const size_t at = random(model.size() + 1);
                const size_t n = random(40);
                bytes.insert(bytes.begin() + at, n, value);
                model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), n, value);
                break;
            }
            case 4: {
                const size_t from = random(model.size() + 1);
                const size_t to = from + random(std::min<size_t>(model.size() - from, 40) + 1);
                bytes.erase(bytes.begin() + from, bytes.begin() + to);
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(from),
                            model.begin() + static_cast<std::ptrdiff_t>(to));
                break;
            }
            case 5: {
                const size_t n = random(400);
                bytes.resize(n, value);
                model.resize(n, value);
                break;
            }
            case 6: {
                TBufferBytes copy(bytes);
                ASSERT_TRUE(copy == bytes);
                bytes = std::move(copy);
                break;
            }
            case 7: {
                TBufferBytes other;
                other = bytes;
                bytes.clear();
                model.clear();
                bytes.swap(other);
                model.assign(bytes.begin(), bytes.end());
                break;
            }
            default:
                if (!model.empty()) {
                    const size_t i = random(model.size());
                    bytes[i] = value;
                    model[i] = value;
                }
        }
        ASSERT_EQ(bytes.size(), model.size()) << step;
        ASSERT_TRUE(std::equal(bytes.begin(), bytes.end(), model.begin())) << step;
    }
    EXPECT_TRUE(TBufferBytes(5) == TBufferBytes(5));
    EXPECT_FALSE(TBufferBytes(5) == TBufferBytes(6));
}

// A process forked while another thread is inside the pool can still use the pool: the child
// must not inherit a lock whose holder does not exist in it.
TEST(BufferMemoryTest, ChildForkedWhileAnotherThreadAllocatesCanAllocate) {
    FreeBufferMemory(AllocateBufferMemory(64), 64);  // the pool exists before the race
    std::atomic<bool> stop{false};
    std::thread churn([&stop] {
        while (!stop.load(std::memory_order_relaxed)) {
            for (size_t size = 16; size <= 4096; size *= 2) {
                FreeBufferMemory(AllocateBufferMemory(size), size);
            }
        }
    });
    int stuck = 0;
    for (int i = 0; i < 50 && stuck == 0; ++i) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(10);  // a child blocked on the pool's lock dies of the alarm
            FreeBufferMemory(AllocateBufferMemory(100), 100);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++stuck;
        }
    }
    stop = true;
    churn.join();
    EXPECT_EQ(stuck, 0);
}

#if defined(__SANITIZE_ADDRESS__)
// Under the address sanitizer a cache's block is a block of the system allocator of the size
// asked for, so a write just past a buffer's bytes is caught rather than landing in the next
// block of a pool chunk.
TEST(BufferMemoryDeathTest, SanitizerCatchesAWritePastABlock) {
    EXPECT_DEATH(
        {
            auto* p = static_cast<volatile uint8_t*>(AllocateBufferMemory(24));
            p[24] = 1;
        },
        "heap-buffer-overflow");
}
#endif

}  // namespace
}  // namespace tarn
