// The power spectrum against the bin-by-bin formula, exactly: for frame sizes
// whose bin counts leave every remainder of a four-bin step, each bin must be
// re * re + im * im of its own two halves, computed in that order.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "beat/SpectrumNode.h"

namespace {

TEST(PowerSpectrum, EveryBinIsItsOwnSumOfSquaresBitForBit) {
    for (std::uint32_t n : {2u, 4u, 6u, 8u, 10u, 12u, 14u, 16u, 18u, 510u, 512u, 1024u, 4096u}) {
        SpectrumNode node("Spectrum");
        std::vector<float> frame(n);
        for (std::uint32_t i = 0; i < n; ++i)
            frame[i] = std::ldexp(std::sin(0.7f * static_cast<float>(i) + 0.3f), static_cast<int>(i % 23) - 11);
        float* channels[1] = {frame.data()};
        node.prepareFrame(channels, n, 1);
        node.computePowerSpectrum();
        const std::uint32_t half = n / 2;
        ASSERT_GE(node.powerSpectrum.size(), half + 1) << n;
        for (std::uint32_t k = 0; k <= half; ++k) {
            const float expected =
                k == 0 || k == half ? frame[k] * frame[k] : frame[k] * frame[k] + frame[n - k] * frame[n - k];
            std::uint32_t a = 0, b = 0;
            std::memcpy(&a, &expected, sizeof a);
            std::memcpy(&b, &node.powerSpectrum[k], sizeof b);
            ASSERT_EQ(a, b) << "n " << n << ", bin " << k;
        }
    }
}

}  // namespace
