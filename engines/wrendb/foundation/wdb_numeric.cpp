/*
 * Supplies wrapping counters, thin long double wrappers over the standard math functions, and
 * rounding and cutting for doubles and for decimals held as scaled integers. The float and decimal
 * routines share one table of powers of ten, and each clamps or tests places before indexing it.
 * Ceiling and floor pass their result through a saturating conversion. The only state touched is
 * the counter a caller passes in.
 */
#include "engines/wrendb/foundation/wdb_numeric.h"

#include <cmath>
#include <limits>
#include <thread>

namespace wrendb {

namespace {

constexpr int32_t kMaxID = std::numeric_limits<int32_t>::max();

// NaN is tested first because it fails both range comparisons and would reach the cast, which is
// undefined for values outside the 64-bit range.
int64_t SaturateToInt64(long double x) noexcept {
    if (std::isnan(x)) {
        return 0;
    }
    if (x >= 9223372036854775807.0L) {
        return std::numeric_limits<int64_t>::max();
    }
    if (x <= -9223372036854775808.0L) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(x);
}

// Places must be 0 to 20, since the index is not checked here.
double PowerOfTen(int32_t places) noexcept {
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,
                                         1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13,
                                         1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20};
    return kPowers[places];
}

}  // namespace

int32_t IncrementID(int32_t& counter, int32_t step) noexcept {
    // The sum is formed unsigned because signed overflow is undefined; the restart happens only
    // when the counter is exactly at the maximum.
    counter = counter == kMaxID ? step
                                : static_cast<int32_t>(static_cast<uint32_t>(counter) +
                                                       static_cast<uint32_t>(step));
    return counter;
}

int32_t InterlockedIncrementID(std::atomic<int32_t>& counter, int32_t start) noexcept {
    int32_t current = counter.load();
    while (true) {
        const int32_t next = current == kMaxID ? start : current + 1;
        // A failed exchange, which may be spurious, reloads current, so next is worked out afresh
        // on each pass.
        if (counter.compare_exchange_weak(current, next)) {
            return next;
        }
        std::this_thread::yield();
    }
}

long double SqlAcos(long double x) noexcept { return std::acos(x); }
long double SqlAsin(long double x) noexcept { return std::asin(x); }
long double SqlTan(long double x) noexcept { return std::tan(x); }
long double SqlCot(long double x) noexcept { return 1.0L / std::tan(x); }
long double SqlLog10(long double x) noexcept { return std::log10(x); }
long double SqlAtan2(long double y, long double x) noexcept { return std::atan2(y, x); }
long double SqlPower(long double x, long double y) noexcept { return std::pow(x, y); }
long double SqlDegrees(long double x) noexcept { return x * 57.295779513082320877L; }
long double SqlRadians(long double x) noexcept { return x * 0.017453292519943295769L; }
int64_t SqlCeiling(long double x) noexcept { return SaturateToInt64(std::ceil(x)); }
int64_t SqlFloor(long double x) noexcept { return SaturateToInt64(std::floor(x)); }

double RoundFloat(int32_t places, double x) noexcept {
    if (x == 0) {
        return 0;
    }
    if (places > 20) {
        places = 20;
    }
    if (x > 0) {
        if (places <= 0) {
            return std::trunc(x + 0.5);
        }
        const double p = PowerOfTen(places);
        // Adding half and cutting toward zero sends halves away from zero; the negative branch
        // mirrors it: -2.25 to 1 place gives -22.5 - 0.5 = -23, hence -2.3.
        return std::trunc(x * p + 0.5) / p;
    }
    if (places <= 0) {
        return std::trunc(x - 0.5);
    }
    const double p = PowerOfTen(places);
    return std::trunc(x * p - 0.5) / p;
}

double TruncateFloat(int32_t places, double x) noexcept {
    if (x == 0) {
        return 0;
    }
    if (places > 20) {
        places = 20;
    }
    if (places <= 0) {
        return std::trunc(x);
    }
    const double p = PowerOfTen(places);
    double adjust = std::fabs(x) * 1e-16;
    // The nudge has a floor so that small values still move: 0.29 * 100 comes out just under 29
    // and would cut to 0.28 without it.
    if (adjust < 1e-16) {
        adjust = 1e-16;
    }
    return x > 0 ? std::trunc((x + adjust) * p) / p : std::trunc((x - adjust) * p) / p;
}

// The scaled forms work in 128-bit integers: V x 10^(places + 4) of a large decimal does not
// fit 64 bits, and integer arithmetic gives the exact decimal result the rules describe.
int64_t RoundDecimal(int32_t places, int64_t value) noexcept {
    if (value == 0 || places > 3) {
        return value;
    }
    // With four stored decimals, 2 places give a unit of 100: 12345 becomes 12395 / 100 * 100 =
    // 12300, or 1.23.
    const __int128 unit = places <= 0 ? 10000 : static_cast<__int128>(PowerOfTen(4 - places));
    const __int128 v = value;
    const __int128 half = unit / 2;
    __int128 rounded = v > 0 ? (v + half) / unit * unit : (v - half) / unit * unit;
    // Rounding near the limits can leave the 64-bit range; stepping back one unit keeps a multiple
    // of it that fits.
    if (rounded > std::numeric_limits<int64_t>::max()) {
        rounded -= unit;
    } else if (rounded < std::numeric_limits<int64_t>::min()) {
        rounded += unit;
    }
    return static_cast<int64_t>(rounded);
}

int64_t TruncateDecimal(int32_t places, int64_t value) noexcept {
    if (value == 0 || places > 3) {
        return value;
    }
    const int64_t unit = places <= 0 ? 10000 : static_cast<int64_t>(PowerOfTen(4 - places));
    // Division cuts toward zero, so -12345 at 2 places gives -12300, and the magnitude never
    // grows, so 64 bits suffice.
    return value / unit * unit;
}

}  // namespace wrendb
