#pragma once
// Plain numeric routines shared across the engine: minimum and maximum, wrapping counters for
// identifiers and change counters, the mathematics behind the SQL functions ACOS, ASIN, ATAN2,
// TAN, COT, DEGREES, RADIANS, LOG10, POWER, CEILING and FLOOR, and the rounding and truncation
// of floats and decimals behind ROUND and TRUNCATE.
//
// Decimals are 64-bit integers of ten-thousandths (1.2345 = 12345). Floats of the SQL functions
// are the platform's extended type (long double). Pure functions, thread-safe, except
// IncrementID (its callers hold their own locks); InterlockedIncrementID is lock-free.

#include <atomic>
#include <cstdint>

namespace wrendb {

inline int32_t MinInteger(int32_t a, int32_t b) noexcept { return a < b ? a : b; }
inline int32_t MaxInteger(int32_t a, int32_t b) noexcept { return a > b ? a : b; }
inline int64_t MinInt64(int64_t a, int64_t b) noexcept { return a < b ? a : b; }
inline int64_t MaxInt64(int64_t a, int64_t b) noexcept { return a > b ? a : b; }

// Step when the counter stood at 2147483647, else counter + step; stored back and returned.
int32_t IncrementID(int32_t& counter, int32_t step) noexcept;
// Start when the counter stood at 2147483647, else counter + 1; compare-and-exchange loop.
int32_t InterlockedIncrementID(std::atomic<int32_t>& counter, int32_t start) noexcept;

long double SqlAcos(long double x) noexcept;
long double SqlAsin(long double x) noexcept;
long double SqlTan(long double x) noexcept;
// The cotangent, 1 / tan(x).
long double SqlCot(long double x) noexcept;
long double SqlLog10(long double x) noexcept;
long double SqlAtan2(long double y, long double x) noexcept;
long double SqlPower(long double x, long double y) noexcept;
long double SqlDegrees(long double x) noexcept;
long double SqlRadians(long double x) noexcept;
// The smallest integer not below x (the largest not above x), in 64 bits; saturated at the
// 64-bit limits for larger magnitudes, 0 for NaN.
int64_t SqlCeiling(long double x) noexcept;
int64_t SqlFloor(long double x) noexcept;

// X rounded to places decimals, halves away from zero; places above 20 count as 20.
double RoundFloat(int32_t places, double x) noexcept;
// X cut to places decimals (a value just below a decimal boundary in binary cuts as written).
double TruncateFloat(int32_t places, double x) noexcept;
// The decimal rounded (cut) to places decimals; places above 3 leave it unchanged.
int64_t RoundDecimal(int32_t places, int64_t value) noexcept;
int64_t TruncateDecimal(int32_t places, int64_t value) noexcept;

}  // namespace wrendb
