// The block encoder: linear PCM to codes in one call, for the encoders'
// callers inside the project. Not part of the codec's public interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/adpcm_coder.h"

namespace adpcm_block {

// Encodes count 16-bit linear samples with the coder of codeBits bits (3,
// 4 or 5): codes[n] receives what Encode24/32/40 with Linear input returns
// for pcm[n], one code per byte. Identical in results and state to calling
// the per-sample encoder count times, only faster. Returns false, touching
// nothing, when codeBits is not 3, 4 or 5.
bool EncodeLinear(int codeBits, const int16_t* pcm, size_t count, uint8_t* codes, AdpcmCoderState& state);

}  // namespace adpcm_block
