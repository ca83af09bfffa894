// Real-valued split-radix FFT (Sorensen, Jones, Heideman and Burrus), with the
// twiddle factors read from a shared sine table.
#include "analysis/RealFft.h"

#include <cstddef>
#include <cstring>
#include <utility>

namespace {

using Index = std::size_t;

// Float nearest sqrt(1/2), used by the butterflies at the eighth of a pass.
constexpr float kHalfSqrt2 = 0.70710677f;

// Sizes up to 2^kListedOrders have their swap pairs listed in a table; larger
// ones reverse each index as they go.
constexpr std::uint16_t kListedOrders = 13;

struct SwapPair {
    std::uint16_t first, second;
};

constexpr std::uint32_t reverseBits(std::uint32_t v, std::uint16_t order) {
    std::uint32_t r = 0;
    for (std::uint16_t bit = 0; bit < order; ++bit) r |= ((v >> bit) & 1u) << (order - 1 - bit);
    return r;
}

// Pairs (i, reverse(i)) with i < reverse(i) of a size 2^order.
constexpr std::size_t swapPairCount(std::uint16_t order) {
    std::size_t count = 0;
    for (std::uint32_t i = 0; i < (1u << order); ++i) count += i < reverseBits(i, order) ? 1 : 0;
    return count;
}

// Every listed order's pairs, one order after the other, built by the compiler.
constexpr auto kSwapPairs = [] {
    constexpr std::size_t total = [] {
        std::size_t sum = 0;
        for (std::uint16_t o = 1; o <= kListedOrders; ++o) sum += swapPairCount(o);
        return sum;
    }();
    struct Lists {
        SwapPair pairs[total];
        std::size_t start[kListedOrders + 2];
    } lists{};
    std::size_t at = 0;
    for (std::uint16_t o = 0; o <= kListedOrders; ++o) {
        lists.start[o] = at;
        if (o == 0) continue;
        for (std::uint32_t i = 0; i < (1u << o); ++i) {
            const std::uint32_t j = reverseBits(i, o);
            if (i < j)
                lists.pairs[at++] = {static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(j)};
        }
    }
    lists.start[kListedOrders + 1] = at;
    return lists;
}();

// Swaps every entry with the one at its bit-reversed index.
void bitReverse(float* x, Index n, std::uint16_t order) {
    if (order <= kListedOrders) {
        const SwapPair* pair = kSwapPairs.pairs + kSwapPairs.start[order];
        const SwapPair* end = kSwapPairs.pairs + kSwapPairs.start[order + 1];
        for (; pair != end; ++pair) std::swap(x[pair->first], x[pair->second]);
        return;
    }
    for (Index i = 1; i + 1 < n; ++i) {
        const Index j = reverseBits(static_cast<std::uint32_t>(i), order);
        if (i < j) std::swap(x[i], x[j]);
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

// Four lanes of single floats. Each lane runs exactly the operations of the
// scalar butterfly in the same order, so a lane's results equal the scalar
// ones bit for bit (the build keeps multiply and add apart: no contraction).
typedef float Lanes __attribute__((vector_size(16)));

Lanes loadLanes(const float* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void storeLanes(float* p, Lanes v) { std::memcpy(p, &v, sizeof v); }

// The four floats ending at p, last first.
Lanes loadReversed(const float* p) {
    const Lanes v = loadLanes(p - 3);
    return __builtin_shufflevector(v, v, 3, 2, 1, 0);
}

void storeReversed(float* p, Lanes v) {
    storeLanes(p - 3, __builtin_shufflevector(v, v, 3, 2, 1, 0));
}

struct LaneTwiddles {
    Lanes c1, s1, c3, s3;
};

// Four twiddled butterflies at once, for j, j + 1, j + 2, j + 3 of one block.
// Their index sets are disjoint (the j - 1 side rises while the q - j + 1 side
// falls, and the two sides never meet), so running them side by side changes
// nothing.
void twiddledButterflies(float* x, Index i, Index j, Index q, const LaneTwiddles& w) {
    const Index k1 = i + j - 1;
    const Index k2 = i + q - j + 1;
    const Index k3 = k1 + q;
    const Index k4 = k2 + q;
    const Index k5 = k3 + q;
    const Index k6 = k4 + q;
    const Index k7 = k5 + q;
    const Index k8 = k6 + q;
    const Lanes x5 = loadLanes(x + k5);
    const Lanes x6 = loadReversed(x + k6);
    const Lanes x7 = loadLanes(x + k7);
    const Lanes x8 = loadReversed(x + k8);
    const Lanes t1 = w.c1 * x5 + w.s1 * x6;
    const Lanes t2 = w.c1 * x6 - w.s1 * x5;
    const Lanes t3 = w.c3 * x7 + w.s3 * x8;
    const Lanes t4 = w.c3 * x8 - w.s3 * x7;
    const Lanes t5 = t1 + t3;
    const Lanes t6 = t2 + t4;
    const Lanes t7 = t1 - t3;
    const Lanes t8 = t2 - t4;
    const Lanes x1 = loadLanes(x + k1);
    const Lanes x2 = loadReversed(x + k2);
    const Lanes x3 = loadLanes(x + k3);
    const Lanes x4 = loadReversed(x + k4);
    storeLanes(x + k5, t6 - x4);
    storeReversed(x + k8, t6 + x4);
    storeReversed(x + k6, -x3 - t7);
    storeLanes(x + k7, x3 - t7);
    storeReversed(x + k4, x1 - t5);
    storeLanes(x + k1, x1 + t5);
    storeReversed(x + k2, x2 - t8);
    storeLanes(x + k3, x2 + t8);
}

// Runs op(i) for the start i of every L-shaped block of a pass of size p.
template <typename Op>
void forEachBlock(Index n, Index p, Op op) {
    Index is = 0;
    Index id = 2 * p;
    while (is + 1 < n) {
        for (Index i = is; i + 1 < n; i += id) op(i);
        is = 2 * id - p;
        id = 4 * id;
    }
}

// The butterflies of one pass are independent of each other (each touches its
// own eight entries), so the twiddled ones run four offsets at a time and the
// odd ones left over run one by one.
void secondPart(float* x, Index n, Index p, const float* cosView, const float* sinView) {
    const Index q = p / 4;
    const Index e = p / 8;
    const Index b = n / p;
    Index j = 2;
    for (; j + 3 <= e; j += 4) {
        const Index a = b * (j - 1);
        const LaneTwiddles w{
            Lanes{cosView[a], cosView[a + b], cosView[a + 2 * b], cosView[a + 3 * b]},
            Lanes{sinView[a], sinView[a + b], sinView[a + 2 * b], sinView[a + 3 * b]},
            Lanes{cosView[3 * a], cosView[3 * (a + b)], cosView[3 * (a + 2 * b)],
                  cosView[3 * (a + 3 * b)]},
            Lanes{sinView[3 * a], sinView[3 * (a + b)], sinView[3 * (a + 2 * b)],
                  sinView[3 * (a + 3 * b)]}};
        forEachBlock(n, p, [&](Index i) { twiddledButterflies(x, i, j, q, w); });
    }
    for (; j <= e; ++j) {
        const Index a = b * (j - 1);
        const Twiddles w{cosView[a], sinView[a], cosView[3 * a], sinView[3 * a]};
        forEachBlock(n, p, [&](Index i) { twiddledButterfly(x, i, j, q, w); });
    }
}

}  // namespace

void realFft(float* x, std::uint32_t n, std::uint16_t order, const float* cosView,
             const float* sinView) {
    // A size that is not 2^order would send the passes past the buffer's end.
    if (x == nullptr || n < 2 || order >= 32 || (std::uint32_t{1} << order) != n) return;
    const Index size = n;
    bitReverse(x, size, order);
    lengthTwoButterflies(x, size);
    if (order < 2) return;
    Index p = 2;
    for (std::uint16_t pass = 2; pass <= order; ++pass) {
        p *= 2;
        firstPart(x, size, p);
        secondPart(x, size, p, cosView, sinView);
    }
}
