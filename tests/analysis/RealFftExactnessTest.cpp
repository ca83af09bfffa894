// realFft against the transform written as plain scalar loops, one butterfly
// after the other: the two must agree bit for bit, for every size and for
// inputs that exercise rounding (random values across many magnitudes,
// subnormals, signed zeros, infinities and NaNs).
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "analysis/RealFft.h"

namespace {

namespace scalar {

using Index = std::size_t;

// Float nearest sqrt(1/2), used by the butterflies at the eighth of a pass.
constexpr float kHalfSqrt2 = 0.70710677f;

void bitReverse(float* x, Index n) {
    Index j = 0;
    for (Index i = 0; i + 1 < n; ++i) {
        if (i < j) std::swap(x[i], x[j]);
        Index k = n / 2;
        while (k <= j) {
            j -= k;
            k /= 2;
        }
        j += k;
    }
}

void lengthTwoButterflies(float* x, Index n) {
    Index is = 0;
    Index id = 4;
    while (is + 1 < n) {
        for (Index i = is; i < n; i += id) {
            const float a = x[i];
            const float b = x[i + 1];
            x[i] = a + b;
            x[i + 1] = a - b;
        }
        is = 2 * id - 2;
        id = 4 * id;
    }
}

// The butterfly of the first part of a pass, at the start of an L-shaped block.
void firstButterfly(float* x, Index i, Index q, Index e) {
    const float t0 = x[i + 3 * q] + x[i + 2 * q];
    x[i + 3 * q] = x[i + 3 * q] - x[i + 2 * q];
    x[i + 2 * q] = x[i] - t0;
    x[i] = x[i] + t0;
    if (q == 1) return;
    const Index i1 = i + e;
    const Index i2 = i1 + q;
    const Index i3 = i2 + q;
    const Index i4 = i3 + q;
    const float t1 = (x[i3] + x[i4]) * kHalfSqrt2;
    const float t2 = (x[i3] - x[i4]) * kHalfSqrt2;
    x[i4] = x[i2] - t1;
    x[i3] = -x[i2] - t1;
    x[i2] = x[i1] - t2;
    x[i1] = x[i1] + t2;
}

void firstPart(float* x, Index n, Index p) {
    const Index q = p / 4;
    const Index e = p / 8;
    Index is = 0;
    Index id = 2 * p;
    while (is < n) {
        for (Index i = is; i < n; i += id) firstButterfly(x, i, q, e);
        is = 2 * id - p;
        id = 4 * id;
    }
}

struct Twiddles {
    float c1, s1, c3, s3;
};

// The general butterfly of the second part of a pass: offset j - 1 into the block.
void twiddledButterfly(float* x, Index i, Index j, Index q, const Twiddles& w) {
    const Index k1 = i + j - 1;
    const Index k2 = i + q - j + 1;
    const Index k3 = k1 + q;
    const Index k4 = k2 + q;
    const Index k5 = k3 + q;
    const Index k6 = k4 + q;
    const Index k7 = k5 + q;
    const Index k8 = k6 + q;
    const float t1 = w.c1 * x[k5] + w.s1 * x[k6];
    const float t2 = w.c1 * x[k6] - w.s1 * x[k5];
    const float t3 = w.c3 * x[k7] + w.s3 * x[k8];
    const float t4 = w.c3 * x[k8] - w.s3 * x[k7];
    const float t5 = t1 + t3;
    const float t6 = t2 + t4;
    const float t7 = t1 - t3;
    const float t8 = t2 - t4;
    const float x1 = x[k1];
    const float x2 = x[k2];
    const float x3 = x[k3];
    const float x4 = x[k4];
    x[k5] = t6 - x4;
    x[k8] = t6 + x4;
    x[k6] = -x3 - t7;
    x[k7] = x3 - t7;
    x[k4] = x1 - t5;
    x[k1] = x1 + t5;
    x[k2] = x2 - t8;
    x[k3] = x2 + t8;
}

void secondPart(float* x, Index n, Index p, const float* cosView, const float* sinView) {
    const Index q = p / 4;
    const Index e = p / 8;
    const Index b = n / p;
    for (Index j = 2; j <= e; ++j) {
        const Index a = b * (j - 1);
        const Twiddles w{cosView[a], sinView[a], cosView[3 * a], sinView[3 * a]};
        Index is = 0;
        Index id = 2 * p;
        while (is + 1 < n) {
            for (Index i = is; i + 1 < n; i += id) twiddledButterfly(x, i, j, q, w);
            is = 2 * id - p;
            id = 4 * id;
        }
    }
}

}  // namespace scalar

namespace scalar {
// The transform as the plain scalar loops write it, one butterfly at a time.
void realFft(float* x, std::uint32_t n, std::uint16_t order, const float* cosView, const float* sinView) {
    const Index size = n;
    bitReverse(x, size);
    lengthTwoButterflies(x, size);
    if (order < 2) return;
    Index p = 2;
    for (std::uint16_t pass = 2; pass <= order; ++pass) {
        p *= 2;
        firstPart(x, size, p);
        secondPart(x, size, p, cosView, sinView);
    }
}
}  // namespace scalar

std::vector<float> sineTable(std::uint32_t n) {
    std::vector<float> values(static_cast<std::size_t>(0.75 * n + 2.0));
    for (std::size_t j = 0; j < values.size(); ++j)
        values[j] = static_cast<float>(std::sin(6.28318530717959 * static_cast<double>(j) / n));
    return values;
}

// Whether both buffers hold the same bits (so -0.0 differs from 0.0 and NaNs
// compare by their payload); reports the first index that differs.
void expectSameBits(const std::vector<float>& expected, const std::vector<float>& actual, const char* what,
                    std::uint32_t n) {
    ASSERT_EQ(expected.size(), actual.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        std::uint32_t a = 0, b = 0;
        std::memcpy(&a, &expected[k], sizeof a);
        std::memcpy(&b, &actual[k], sizeof b);
        if (a != b) {
            ADD_FAILURE() << what << ", n = " << n << ": first difference at " << k << ": " << expected[k] << " vs "
                          << actual[k];
            return;
        }
    }
}

TEST(RealFftExactness, MatchesTheScalarLoopsBitForBit) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(-40, 40);
    const float inf = std::numeric_limits<float>::infinity();
    for (std::uint16_t order = 1; order <= 15; ++order) {
        const std::uint32_t n = 1u << order;
        const std::vector<float> table = sineTable(n);
        const float* sinView = table.data();
        const float* cosView = table.data() + n / 4;
        std::vector<std::pair<const char*, std::vector<float>>> inputs;
        std::vector<float> wide(n), subnormal(n), special(n);
        for (std::uint32_t m = 0; m < n; ++m) {
            wide[m] = std::ldexp(unit(random), exponent(random));
            subnormal[m] = unit(random) * std::numeric_limits<float>::denorm_min() * 64.0f;
            special[m] = m % 7 == 0 ? -0.0f : unit(random);
        }
        if (n >= 8) {
            special[n / 3] = inf;
            special[n / 2 + 1] = -inf;
            special[n - 2] = std::numeric_limits<float>::quiet_NaN();
        }
        inputs.push_back({"wide magnitudes", wide});
        inputs.push_back({"subnormals", subnormal});
        inputs.push_back({"zeros, infinities and NaN", special});
        for (const auto& [what, input] : inputs) {
            std::vector<float> expected = input;
            std::vector<float> actual = input;
            scalar::realFft(expected.data(), n, order, cosView, sinView);
            realFft(actual.data(), n, order, cosView, sinView);
            expectSameBits(expected, actual, what, n);
        }
    }
}

}  // namespace
