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
// at a time. The rates' tables (decision levels for the synchronous coding
// adjustment among them) are in codec/adpcm_tables.h.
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

class AdpcmCoder {
public:
    // ---- state ---------------------------------------------------------------

    // Puts every field of the state at its reset value.
    static void ResetState(AdpcmCoderState& state);

    // ---- per-sample building blocks --------------------------------------------

    // Index of the first level greater than value, or count if there is none.
    static int LevelIndex(int32_t value, const int16_t* table, int count);

    // Product of a quarter coefficient an (a 16-bit coefficient >> 2, so
    // -8192..8191) and a packed floating value, on the signal scale.
    static int32_t FloatMultiply(int32_t an, int16_t srn);

    // Sum of the six zero-section products / the two pole products.
    static int32_t ZeroPrediction(const AdpcmCoderState& state);
    static int32_t PolePrediction(const AdpcmCoderState& state);

    // Quantizer scale factor y of the current sample (log2, unit 2^-9).
    static int16_t CurrentStepSize(const AdpcmCoderState& state);

    // Code for the difference d given y and a rate's ascending decision table
    // of count levels (7, 3 or 15). Never returns 0.
    static int QuantizeDifference(int16_t d, int16_t y, const int16_t* table, int count);

    // Quantized difference in sign-magnitude form (bit 15 = sign) for a log
    // level dqln of the rate's table; sign non-zero means negative.
    static int16_t DequantizeDifference(int sign, int16_t dqln, int16_t y);

    // Adapts the state once after a sample; codeBits is 3, 4 or 5, wi is the
    // scale-factor multiplier in unit 2^-9 (up to 35904 at 32 kbit/s, so it
    // is wider than 16 bits), fi the transition value.
    static void AdaptState(int codeBits, int16_t y, int32_t wi, int16_t fi, int16_t dq, int16_t sr, int16_t dqsez,
                           AdpcmCoderState& state);

    // ---- rate-specific coders --------------------------------------------------

    // Encode one sample of the given input coding. Returns the code (never 0),
    // or -1 for an unknown coding, in which case the state is untouched.
    static int32_t Encode32(int32_t sample, PcmCoding inputCoding, AdpcmCoderState& state);
    static int32_t Encode24(int32_t sample, PcmCoding inputCoding, AdpcmCoderState& state);
    static int32_t Encode40(int32_t sample, PcmCoding inputCoding, AdpcmCoderState& state);

    // Decode one code (bits above the code width are ignored). Linear output
    // is the reconstructed signal times 4, not clipped; companded output is an
    // 8-bit code after synchronous coding adjustment. An unknown coding gives
    // -1; the state has advanced by the sample all the same.
    static int32_t Decode32(int32_t code, PcmCoding outputCoding, AdpcmCoderState& state);
    static int32_t Decode24(int32_t code, PcmCoding outputCoding, AdpcmCoderState& state);
    static int32_t Decode40(int32_t code, PcmCoding outputCoding, AdpcmCoderState& state);

    // Decodes count codes of codeBits bits (3, 4 or 5; one code per byte, bits
    // above the width ignored) to linear PCM: pcm[n] receives the low 16 bits
    // of what Decode24/32/40 with Linear output would return, in host byte
    // order. Identical in results and state to calling the per-sample decoder
    // count times, only faster. Returns false, touching nothing, when codeBits
    // is not 3, 4 or 5.
    static bool DecodeToLinear(int codeBits, const uint8_t* codes, size_t count, int16_t* pcm, AdpcmCoderState& state);

    // ---- synchronous coding adjustment ---------------------------------------

    // Re-quantizes the companded code of sr and moves it one step toward the
    // received code i when the two differ. sign is the rate's code sign bit,
    // levels its decision table (sign - 1 levels).
    static int32_t SyncAdjustALaw(int16_t sr, int16_t se, int16_t y, int i, int sign, const int16_t* levels);
    static int32_t SyncAdjustMuLaw(int16_t sr, int16_t se, int16_t y, int i, int sign, const int16_t* levels);

    // ---- G.711 -----------------------------------------------------------------

    // Linear values are on the 16-bit scale; codes are the transmitted bytes
    // (A-law with its even bits inverted).
    static int32_t LinearToALaw(int32_t linear);
    static int32_t LinearToMuLaw(int32_t linear);
    static int32_t ALawToLinear(uint8_t code);
    static int32_t MuLawToLinear(uint8_t code);
    static int32_t ALawToMuLaw(uint8_t code);
    static int32_t MuLawToALaw(uint8_t code);

    // Index of the first entry greater than or equal to value, or count.
    static int SegmentIndex(int32_t value, const int16_t* table, int count);
};
