#pragma once

// Bit counts of words, shared by the engines' row and record bitmaps.
//
// Counted inline: without a population-count instruction in the compiler's target,
// std::popcount becomes a library call per word, which a bitmap's count makes once per word.

#include <cstdint>

namespace platform {

inline std::int32_t CountBits(std::uint32_t v) noexcept {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    return static_cast<std::int32_t>((((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
}

inline std::int32_t CountBits(std::uint64_t v) noexcept {
    v = v - ((v >> 1) & 0x5555555555555555u);
    v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
    return static_cast<std::int32_t>(
        (((v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Fu) * 0x0101010101010101u) >> 56);
}

}  // namespace platform
