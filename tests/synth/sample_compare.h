// Bit-exact comparison of sample buffers for the synthesizer's tests: on a mismatch the message names
// the first differing index with both values and their bit patterns.
#pragma once
#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <iomanip>
#include <sstream>
#include <vector>

// Index of the first sample whose bits differ, or -1.
inline long first_difference(const float *a, const float *b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i]))
            return static_cast<long>(i);
    return -1;
}

inline ::testing::AssertionResult same_samples(const float *expected, const float *actual, std::size_t n) {
    const long i = first_difference(expected, actual, n);
    if (i < 0) return ::testing::AssertionSuccess();
    std::ostringstream m;
    m << "first difference at index " << i << " of " << n << ": expected " << std::setprecision(9)
      << expected[i] << " (0x" << std::hex << std::bit_cast<std::uint32_t>(expected[i]) << "), got "
      << std::dec << actual[i] << " (0x" << std::hex << std::bit_cast<std::uint32_t>(actual[i]) << ")";
    return ::testing::AssertionFailure() << m.str();
}

inline ::testing::AssertionResult same_samples(const std::vector<float> &expected,
                                               const std::vector<float> &actual) {
    if (expected.size() != actual.size())
        return ::testing::AssertionFailure()
               << "lengths differ: " << expected.size() << " and " << actual.size();
    return same_samples(expected.data(), actual.data(), expected.size());
}
