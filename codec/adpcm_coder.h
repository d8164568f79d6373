// ADPCM voice coder at 24, 32 and 40 kbit/s (G.726 family) with G.711
// A-law and mu-law companding.
//
// The arithmetic is fixed bit for bit: every quantity has the width given
// here, stores into 16-bit quantities keep the low 16 bits, and right shifts
// are arithmetic. A decoder stays in step with the encoder that produced the
// codes only when both start from the reset state and see the same codes.
//
// AdpcmCoder holds no data: its operations are static and may be called
// through an instance or the class alike. All state lives in an
// AdpcmCoderState that the caller owns; one state must be used by one thread
// at a time. The codings are the rows of codec/adpcm_rates.h; the building
// blocks of the arithmetic are in codec/adpcm_kernel.h, which is not part of
// this interface.
#pragma once

#include <cstddef>
#include <cstdint>

// Coding of one PCM sample as passed to the encoders and returned by the
// decoders. Any other value is rejected with -1.
enum class PcmCoding : int32_t {
    MuLaw = 1,   // 8-bit G.711 mu-law code in the low 8 bits
    ALaw = 2,    // 8-bit G.711 A-law code in the low 8 bits
    Linear = 3,  // 16-bit two's complement linear sample
};

// Per-stream coder state. Packed floating values (the histories) hold a sign,
// a 4-bit exponent in bits 6-9 and a 6-bit mantissa in bits 0-5; a negative
// value is stored minus 0x400, and a zero magnitude as 0x20 (or 0xFC20 when
// negative).
struct AdpcmCoderState {
    int32_t slowScale;        // locked scale factor, log2, unit 2^-15
    int16_t fastScale;        // unlocked scale factor, log2, unit 2^-9, 544..5120
    int16_t shortMean;        // short-term mean of the transition values
    int16_t longMean;         // long-term mean, four times shortMean's scale
    int16_t speed;            // adaptation speed control, unit 2^-8
    int16_t pole[2];          // pole coefficients, unit 2^-14
    int16_t zero[6];          // zero coefficients, unit 2^-14
    int16_t signHistory[2];   // 1 where dqsez of the last / second last sample was negative
    int16_t diffHistory[6];   // last six quantized differences, packed, newest first
    int16_t reconHistory[2];  // last two reconstructed signals, packed, newest first
    uint8_t toneFlag;         // 1 while a tone is detected
};

// A per-sample coder: Encode takes a sample of the input coding and returns
// its code (never 0), or -1 for an unknown coding, leaving the state
// untouched. Decode takes a code (bits above the code width are ignored)
// and returns the linear sample (the reconstructed signal times 4, not
// clipped) or, companded, an 8-bit code after synchronous coding
// adjustment; an unknown coding gives -1, the state having advanced by the
// sample all the same.
using AdpcmSampleEncoder = int32_t (*)(int32_t sample, PcmCoding inputCoding, AdpcmCoderState& state);
using AdpcmSampleDecoder = int32_t (*)(int32_t code, PcmCoding outputCoding, AdpcmCoderState& state);

// The code widths are those of the rate table, codec/adpcm_rates.h (3, 4
// and 5 bits: 24, 32 and 40 kbit/s); each call below refuses any other.
class AdpcmCoder {
public:
    // Puts every field of the state at its reset value.
    static void ResetState(AdpcmCoderState& state);

    // The per-sample coders of each rate, by name: 24 kbit/s (3-bit codes),
    // 32 kbit/s (4-bit codes) and 40 kbit/s (5-bit codes).
    static int32_t Encode24(int32_t sample, PcmCoding inputCoding, AdpcmCoderState& state);
    static int32_t Encode32(int32_t sample, PcmCoding inputCoding, AdpcmCoderState& state);
    static int32_t Encode40(int32_t sample, PcmCoding inputCoding, AdpcmCoderState& state);
    static int32_t Decode24(int32_t code, PcmCoding outputCoding, AdpcmCoderState& state);
    static int32_t Decode32(int32_t code, PcmCoding outputCoding, AdpcmCoderState& state);
    static int32_t Decode40(int32_t code, PcmCoding outputCoding, AdpcmCoderState& state);

    // The same coders by code width; nullptr for a width without a row in
    // the rate table.
    static AdpcmSampleEncoder EncoderOf(int codeBits);
    static AdpcmSampleDecoder DecoderOf(int codeBits);

    // Decodes count codes (one per byte, bits above the width ignored) to
    // linear PCM: pcm[n] receives the low 16 bits of what the per-sample
    // decoder with Linear output returns, in host byte order. Identical in
    // results and state to calling the per-sample decoder count times, only
    // faster. Returns false, touching nothing, for an unknown width.
    static bool DecodeToLinear(int codeBits, const uint8_t* codes, size_t count, int16_t* pcm, AdpcmCoderState& state);

    // Encodes count 16-bit linear samples: codes[n] receives what the
    // per-sample encoder with Linear input returns for pcm[n], one code per
    // byte. Identical in results and state to calling the per-sample
    // encoder count times, only faster. Returns false, touching nothing, for
    // an unknown width.
    static bool EncodeLinear(int codeBits, const int16_t* pcm, size_t count, uint8_t* codes, AdpcmCoderState& state);

    // ---- G.711 -----------------------------------------------------------------

    // Linear values are on the 16-bit scale; codes are the transmitted bytes
    // (A-law with its even bits inverted).
    static int32_t LinearToALaw(int32_t linear);
    static int32_t LinearToMuLaw(int32_t linear);
    static int32_t ALawToLinear(uint8_t code);
    static int32_t MuLawToLinear(uint8_t code);
    static int32_t ALawToMuLaw(uint8_t code);
    static int32_t MuLawToALaw(uint8_t code);
};
