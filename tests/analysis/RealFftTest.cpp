// realFft against a direct transform in double precision, in half-complex order.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "analysis/RealFft.h"

namespace {

constexpr double kTwoPi = 6.283185307179586476925;
constexpr float kGuard = 12345.0f;
constexpr std::size_t kGuardCount = 16;

// A sine table laid out as the transform expects: 0.75 n + 2 values of
// sin(2 pi j / n), the cosine view starting n/4 entries in.
struct LocalSineTable {
    explicit LocalSineTable(std::uint32_t n) : values(static_cast<std::size_t>(0.75 * n + 2.0)) {
        for (std::size_t j = 0; j < values.size(); ++j)
            values[j] = static_cast<float>(std::sin(kTwoPi * static_cast<double>(j) / n));
    }
    const float* cosView(std::uint32_t n) const { return values.data() + n / 4; }
    const float* sinView() const { return values.data(); }
    std::vector<float> values;
};

// The direct transform, stored in half-complex order.
std::vector<double> directHalfComplex(const std::vector<float>& x) {
    const std::size_t n = x.size();
    std::vector<double> cosTab(n), sinTab(n);
    for (std::size_t m = 0; m < n; ++m) {
        cosTab[m] = std::cos(kTwoPi * static_cast<double>(m) / static_cast<double>(n));
        sinTab[m] = std::sin(kTwoPi * static_cast<double>(m) / static_cast<double>(n));
    }
    std::vector<double> out(n, 0.0);
    for (std::size_t k = 0; k <= n / 2; ++k) {
        double re = 0.0, im = 0.0;
        for (std::size_t m = 0; m < n; ++m) {
            const std::size_t phase = (k * m) % n;
            re += x[m] * cosTab[phase];
            im -= x[m] * sinTab[phase];
        }
        out[k] = re;
        if (k > 0 && k < n / 2) out[n - k] = im;
    }
    return out;
}

std::uint16_t orderOf(std::uint32_t n) {
    std::uint16_t order = 0;
    while ((1u << order) < n) ++order;
    return order;
}

// Runs the transform on a copy of input placed between guard values, checks
// the guards and returns the transformed values.
std::vector<float> transformGuarded(const std::vector<float>& input) {
    const auto n = static_cast<std::uint32_t>(input.size());
    LocalSineTable table(n);
    std::vector<float> buffer(input.size() + 2 * kGuardCount, kGuard);
    std::copy(input.begin(), input.end(), buffer.begin() + kGuardCount);
    realFft(buffer.data() + kGuardCount, n, orderOf(n), table.cosView(n), table.sinView());
    for (std::size_t g = 0; g < kGuardCount; ++g) {
        EXPECT_EQ(buffer[g], kGuard) << "guard before the buffer, n = " << n;
        EXPECT_EQ(buffer[buffer.size() - 1 - g], kGuard) << "guard after the buffer, n = " << n;
    }
    return {buffer.begin() + kGuardCount, buffer.end() - kGuardCount};
}

TEST(RealFft, MatchesDirectTransformForEveryPowerOfTwo) {
    std::mt19937 random(20240511u);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (std::uint32_t n = 2; n <= 4096; n *= 2) {
        std::vector<float> input(n);
        for (float& v : input) v = uniform(random);
        const std::vector<double> expected = directHalfComplex(input);
        const std::vector<float> actual = transformGuarded(input);

        // Rounding error of an FFT grows with log2 n times the spectrum's norm;
        // by Parseval that norm is sqrt(n * sum of x^2).
        double energy = 0.0;
        for (float v : input) energy += static_cast<double>(v) * v;
        const double tolerance = 2.0 * FLT_EPSILON * orderOf(n) * std::sqrt(n * energy);
        double worst = 0.0;
        for (std::size_t k = 0; k < n; ++k) worst = std::max(worst, std::fabs(actual[k] - expected[k]));
        EXPECT_LE(worst, tolerance) << "n = " << n;
    }
}

TEST(RealFft, SmallAndExactCases) {
    struct Case {
        const char* what;
        std::vector<float> input;
        std::vector<float> expected;
    };
    const std::vector<Case> cases = {
        {"n = 2 is one butterfly", {3.0f, 5.0f}, {8.0f, -2.0f}},
        {"n = 8 impulse", {1, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 0, 0, 0}},
        {"n = 8 constant", {1, 1, 1, 1, 1, 1, 1, 1}, {8, 0, 0, 0, 0, 0, 0, 0}},
        {"n = 4 alternating", {1, -1, 1, -1}, {0, 0, 4, 0}},
    };
    for (const Case& c : cases) {
        const std::vector<float> actual = transformGuarded(c.input);
        for (std::size_t k = 0; k < c.expected.size(); ++k)
            EXPECT_NEAR(actual[k], c.expected[k], 1e-6) << c.what << ", k = " << k;
    }
}

// An order that does not belong to the size would run passes longer than the
// buffer; such a call leaves the buffer as it was.
TEST(RealFft, MismatchedOrderLeavesTheBufferAlone) {
    LocalSineTable table(16);
    std::vector<float> buffer(8 + 2 * kGuardCount, kGuard);
    for (std::size_t i = 0; i < 8; ++i) buffer[kGuardCount + i] = static_cast<float>(i);
    const std::vector<float> before = buffer;
    realFft(buffer.data() + kGuardCount, 8, 4, table.cosView(16), table.sinView());
    realFft(buffer.data() + kGuardCount, 6, 3, table.cosView(16), table.sinView());
    EXPECT_EQ(buffer, before);
}

// One period of a cosine lands in Re X[1] = n/2, one of a sine in
// Im X[1] = -n/2 (stored at n - 1); everything else stays near zero.
TEST(RealFft, OnePeriodCosineAndSine) {
    for (std::uint32_t n : {16u, 512u, 4096u}) {
        std::vector<float> cosine(n), sine(n);
        for (std::uint32_t m = 0; m < n; ++m) {
            cosine[m] = static_cast<float>(std::cos(kTwoPi * m / n));
            sine[m] = static_cast<float>(std::sin(kTwoPi * m / n));
        }
        const std::vector<float> c = transformGuarded(cosine);
        const std::vector<float> s = transformGuarded(sine);
        const double tolerance = 1e-5 * n;
        for (std::uint32_t k = 0; k < n; ++k) {
            EXPECT_NEAR(c[k], k == 1 ? n / 2.0 : 0.0, tolerance) << "cosine n = " << n << " k = " << k;
            EXPECT_NEAR(s[k], k == n - 1 ? -(n / 2.0) : 0.0, tolerance) << "sine n = " << n << " k = " << k;
        }
    }
}

}  // namespace
