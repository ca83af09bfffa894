#include "beat/SpectrumNode.h"

#include <cstring>
#include <new>

namespace {

// Four lanes of single floats; each lane does what the scalar code does.
typedef float Lanes __attribute__((vector_size(16)));

}  // namespace

SpectrumNode::SpectrumNode(const char* nodeName)
    : ProcessingNode(nodeName, 1, FrameStream, 1, FrameStream),
      capacity(0),
      frameLength(0),
      frame(nullptr) {}

SpectrumNode::~SpectrumNode() = default;

void SpectrumNode::prepareFrame(float* const* channels, std::uint32_t length,
                                std::uint16_t channelCount) {
    frame = nullptr;
    if (!sizeBuffers(length, channelCount)) return;
    if (channelCount == 2) {
        const float* left = channels[0];
        const float* right = channels[1];
        for (std::uint32_t i = 0; i < length; ++i) mixBuffer[i] = left[i] + right[i];
        frame = mixBuffer.data();
    } else {
        frame = channels[0];
    }
    frameLength = length;
}

// Grows powerSpectrum for a longer frame (dropping the mix buffer, which is
// made again only for two-channel frames), and makes sure a two-channel frame
// has a mix buffer that holds it. The mix buffer always holds capacity values,
// so a later, longer two-channel frame within capacity still fits.
bool SpectrumNode::sizeBuffers(std::uint32_t length, std::uint16_t channelCount) {
    try {
        if (length > capacity) {
            powerSpectrum.assign(length / 2 + 1, 0.0f);
            capacity = length;
            mixBuffer.clear();
            mixBuffer.shrink_to_fit();
        }
        if (channelCount == 2 && mixBuffer.size() < length) mixBuffer.assign(capacity, 0.0f);
    } catch (const std::bad_alloc&) {
        powerSpectrum.clear();
        mixBuffer.clear();
        capacity = 0;
        return false;
    }
    return true;
}

void SpectrumNode::computePowerSpectrum() {
    if (frame == nullptr || frameLength == 0) return;
    const std::uint32_t n = frameLength;
    const std::uint32_t half = n / 2;
    if (powerSpectrum.size() < half + 1) {
        try {
            powerSpectrum.assign(half + 1, 0.0f);
        } catch (const std::bad_alloc&) {
            return;
        }
        capacity = n;
    }
    const float* x = frame;
    float* power = powerSpectrum.data();
    power[0] = x[0] * x[0];
    std::uint32_t k = 1;
    // Four bins at a time: the imaginary parts lie backwards from the end.
    for (; k + 3 < half; k += 4) {
        Lanes re;
        Lanes im;
        std::memcpy(&re, x + k, sizeof re);
        std::memcpy(&im, x + n - k - 3, sizeof im);
        im = __builtin_shufflevector(im, im, 3, 2, 1, 0);
        const Lanes p = re * re + im * im;
        std::memcpy(power + k, &p, sizeof p);
    }
    for (; k < half; ++k) power[k] = x[k] * x[k] + x[n - k] * x[n - k];
    power[half] = x[half] * x[half];
}
