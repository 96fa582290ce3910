// The host's latency buckets: which bucket a call's time falls in, against
// the bounds the figures show (status, metrics, quantiles).
#include "zrsfwhostfigures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using zrhost::kLatencyBounds;
using zrhost::latencyBound;
using zrhost::latencyBucket;

// Bound k in whole nanoseconds, as the buckets compare.
std::int64_t boundNs(int k)
{
    return static_cast<std::int64_t>(std::llround(latencyBound(k) * 1e9));
}

// At every bound, just above it and just below it: bucket k holds the
// calls that took at most bound k and more than bound k - 1.
TEST(HostFiguresTest, ACallFallsInTheBucketOfTheFirstBoundNotBelowIt)
{
    for (int k = 0; k < kLatencyBounds; ++k) {
        const std::int64_t bound = boundNs(k);
        const std::int64_t below = k == 0 ? 0 : boundNs(k - 1);
        EXPECT_EQ(k, latencyBucket(bound)) << "at bound " << k << " (" << bound << " ns)";
        EXPECT_EQ(k + 1, latencyBucket(bound + 1)) << "above bound " << k << " (" << bound << " ns)";
        EXPECT_EQ(k, latencyBucket(below + 1)) << "above bound " << k - 1 << " (" << below << " ns)";
        EXPECT_EQ(k, latencyBucket(below + (bound - below) / 2 + 1)) << "between bounds " << k - 1 << " and " << k;
    }
}

// Latencies of every power of two, and one less, in the bucket a search
// over all bounds finds: each octave starts its own search.
TEST(HostFiguresTest, EveryOctaveFindsItsBucket)
{
    for (int p = 0; p < 63; ++p) {
        for (const std::int64_t ns : {std::int64_t(1) << p, (std::int64_t(1) << p) - 1 + (std::int64_t(1) << p)}) {
            int expected = 0;
            while (expected < kLatencyBounds && boundNs(expected) < ns)
                ++expected;
            EXPECT_EQ(expected, latencyBucket(ns)) << ns << " ns";
        }
    }
}

TEST(HostFiguresTest, NoTimeAndTheLongestTimesHaveBucketsToo)
{
    const struct {
        std::int64_t ns;
        int bucket;
    } rows[] = {
        {std::numeric_limits<std::int64_t>::min(), 0},
        {-1, 0},
        {0, 0},
        {1, 0},
        {1000, 0},
        {1001, 1},
        {std::int64_t(100) * 1000 * 1000 * 1000, kLatencyBounds - 1},
        {std::int64_t(100) * 1000 * 1000 * 1000 + 1, kLatencyBounds},
        {std::numeric_limits<std::int64_t>::max(), kLatencyBounds},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.bucket, latencyBucket(row.ns)) << row.ns << " ns";
}

}  // namespace
