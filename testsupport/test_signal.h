// Test signals for every test and benchmark: deterministic for a seed, the
// same on every host for the integer parts (the tones come from the host's
// sine, so compare a signal only with what the same process makes of it).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace qbxtest {

// Pseudo-random bytes (xorshift).
inline std::vector<uint8_t> NoiseBytes(size_t count, uint32_t seed)
{
    std::vector<uint8_t> out(count);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

// Speech-like 16-bit PCM of every loudness, for coders and the files made
// with them: a sweeping tone whose level steps from near silence to full
// scale and back (transitions out of tones among them), stretches of
// noise, of digital silence, and now and then the extreme sample values.
inline std::vector<int16_t> LoudnessSweep(size_t count, uint32_t seed = 1)
{
    std::mt19937 rng(seed);
    std::vector<int16_t> pcm(count);
    double phase = 0;
    for (size_t n = 0; n < count; ++n) {
        phase += 0.05 + 0.00003 * static_cast<double>(n % 10000);
        const double level = std::array {40.0, 3000.0, 32000.0, 500.0}[n / 1700 % 4];
        double v = level * std::sin(phase);
        if (n / 5000 % 3 == 1)
            v += static_cast<double>(static_cast<int>(rng() % 2001) - 1000);
        pcm[n] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
        if (n / 3000 % 7 == 3)
            pcm[n] = 0;
        if (rng() % 400 == 0)
            pcm[n] = rng() % 2 ? int16_t {32767} : int16_t {-32768};
    }
    return pcm;
}

// A steady tone of cyclesPerSample (frequency / sample rate) whose level
// steps through levels, samplesPerLevel samples each, round and round: a
// held tone, and a transition out of it at every step up.
inline std::vector<int16_t> SteppedTone(size_t count, double cyclesPerSample, const std::vector<double>& levels,
                                        size_t samplesPerLevel)
{
    std::vector<int16_t> pcm(count);
    for (size_t n = 0; n < count; ++n) {
        const double level = levels[n / samplesPerLevel % levels.size()];
        const double v = level * std::sin(2 * 3.14159265358979 * cyclesPerSample * static_cast<double>(n));
        pcm[n] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    return pcm;
}

// A voiced sound that a coder follows closely: two tones (the lower one's
// pitch set by the seed) and a little noise, 8000 samples per second.
inline std::vector<int16_t> VoiceSignal(size_t count, uint32_t seed = 1)
{
    std::vector<int16_t> pcm(count);
    uint32_t noise = seed * 2654435761u + 1;
    for (size_t i = 0; i < count; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / 8000.0;
        const double v = 9000.0 * std::sin(2 * 3.14159265358979 * (180.0 + 40.0 * seed) * t) +
                         4000.0 * std::sin(2 * 3.14159265358979 * 1270.0 * t) +
                         static_cast<double>(static_cast<int32_t>(noise >> 20) - 2048);
        pcm[i] = static_cast<int16_t>(v);
    }
    return pcm;
}

// Little-endian bytes of 16-bit samples, as files hold them, and back.
inline std::vector<uint8_t> LittleEndianBytes(const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> out;
    out.reserve(2 * samples.size());
    for (int16_t s : samples) {
        out.push_back(static_cast<uint8_t>(s));
        out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    return out;
}

inline std::vector<int16_t> SamplesOf(const uint8_t* bytes, size_t count)
{
    std::vector<int16_t> out(count / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    return out;
}

}  // namespace qbxtest
