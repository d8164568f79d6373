/*
 * Converts between PCM samples and raw ADPCM codes as a stream, in either direction. RunG726 reads
 * fixed-size chunks and hands each to a StreamEncoder or a StreamDecoder, which works through it
 * in slices and writes the result at once. Both keep the coder state between calls, along with any
 * input cut by a chunk boundary: half a linear sample when encoding, the bits of a partial code
 * when decoding. Results therefore do not depend on where the chunks fall. After the last chunk
 * the encoder must be finished before the output is committed; the decoder has nothing to flush.
 */
#include <algorithm>
#include <bit>
#include <cstring>
#include <ostream>

#include "codec/adpcm_coder.h"
#include "codec/adpcm_packing.h"
#include "codec/adpcm_rates.h"
#include "reader/qbx_format.h"
#include "tools/qbx/cli_args.h"
#include "tools/qbx/command_util.h"
#include "tools/qbx/commands.h"
#include "tools/qbx/file_io.h"
#include "tools/qbx/qbx_writer.h"
#include "tools/wav/wav_writer.h"

namespace qbx {

namespace {

    std::string G726Help()
    {
        return "usage: qbx g726 encode|decode --bits " + CodeBitsChoices() +
               " --law linear|alaw|ulaw [--packed] IN OUT\n"
               "Encodes PCM samples to raw ADPCM codes or decodes them back, with a coder\n"
               "starting from its reset state.\n"
               "  --bits N     code-word width: " +
               CodeBitsInWords() + " (" + BitRatesInWords() +
               " kbit/s)\n"
               "  --law L      PCM samples: linear (16-bit little-endian), alaw or ulaw\n"
               "               (G.711, one byte each)\n"
               "  --packed     codes packed least significant bit first, as in QBX voice\n"
               "               data; without it, one code per byte in the low bits\n"
               "IN and OUT may be - for standard input and output; a named IN must be a\n"
               "regular file (a pipe is read as standard input). Packed codes that end\n"
               "inside a byte are completed with zero bits. The streams go through in\n"
               "constant memory. OUT replaces an existing file only once complete; a\n"
               "device or a pipe is written into, and OUT may not be IN.\n";
    }

    // Matches the exact lower-case names and leaves *law untouched when it returns false.
    bool ParseLaw(const std::string& text, PcmCoding* law)
    {
        if (text == "linear")
            *law = PcmCoding::Linear;
        else if (text == "alaw")
            *law = PcmCoding::ALaw;
        else if (text == "ulaw")
            *law = PcmCoding::MuLaw;
        else
            return false;
        return true;
    }

    // Bytes read at a time: the streams go through in constant memory.
    constexpr size_t kChunk = size_t {256} * 1024;
    // Samples coded at a time, between the input and the output.
    constexpr size_t kSlice = size_t {128} * 1024;

    // PCM samples to codes, one per byte or packed, with the block encoder
    // (companded samples are expanded first, as the per-sample encoder does).
    class StreamEncoder {
    public:
        // The packer is given the address of packedBytes_ and puts its output there, so the two
        // belong to the same object for its whole life.
        StreamEncoder(int bits, PcmCoding law, bool packed)
            : bits_(bits), law_(law), packed_(packed), packer_(bits, &packedBytes_)
        {
            AdpcmCoder::ResetState(state_);
            pcm_.resize(kSlice);
            codes_.resize(kSlice);
        }
        // Encodes whole samples of input (an odd byte of linear PCM waits
        // for the next call) and writes the codes to out.
        void Put(const uint8_t* input, size_t size, OutputFile& out)
        {
            size_t i = 0;
            // Each pass fills pcm_ with at most one slice and encodes it. A full chunk of linear
            // PCM is 131072 samples, exactly one slice; the same chunk of companded bytes holds
            // 262144 samples and takes two passes.
            while (i < size) {
                size_t count = 0;
                if (law_ == PcmCoding::Linear) {
                    if (halfSample_) {
                        // Joins the low byte kept from the last call with the first byte of this
                        // one: 0x34 followed by 0x12 gives 0x1234.
                        pcm_[count++] = static_cast<int16_t>(low_ | input[i++] << 8);
                        halfSample_ = false;
                    }
                    // Leaves room for the joined sample, which already takes the first place in
                    // the slice.
                    const size_t n = std::min((size - i) / 2, kSlice - count);
                    // The input is little-endian, so a host of the same order can copy it whole;
                    // others assemble each sample from its bytes.
                    if constexpr (std::endian::native == std::endian::little) {
                        std::memcpy(pcm_.data() + count, input + i, 2 * n);
                    } else {
                        for (size_t k = 0; k < n; ++k)
                            pcm_[count + k] = static_cast<int16_t>(qbxformat::LoadLe16(input + i + 2 * k));
                    }
                    count += n;
                    i += 2 * n;
                    // The first half of a sample whose second half is in the next chunk. If the
                    // call brought only this byte, count is 0 and Encode runs on no samples.
                    if (size - i == 1) {
                        low_ = input[i++];
                        halfSample_ = true;
                    }
                } else {
                    count = std::min(size - i, kSlice);
                    for (size_t k = 0; k < count; ++k, ++i)
                        pcm_[k] = static_cast<int16_t>(law_ == PcmCoding::ALaw ? AdpcmCoder::ALawToLinear(input[i])
                                                                               : AdpcmCoder::MuLawToLinear(input[i]));
                }
                Encode(count, out);
            }
        }
        void Finish(OutputFile& out)
        {
            // The bytes of the last Encode are still in the buffer and already written; without
            // clearing they would go out a second time ahead of the flushed bits.
            packedBytes_.clear();
            packer_.Flush();
            out.Write(packedBytes_.data(), packedBytes_.size());
        }
        // True after an odd number of linear PCM bytes. Ask once the input has ended, since
        // between calls a waiting byte is normal.
        bool HalfSampleLeft() const { return halfSample_; }

    private:
        void Encode(size_t count, OutputFile& out)
        {
            // state_ runs on from slice to slice, so cutting the input into slices does not change
            // the codes.
            AdpcmCoder::EncodeLinear(bits_, pcm_.data(), count, codes_.data(), state_);
            if (!packed_) {
                out.Write(codes_.data(), count);
                return;
            }
            packedBytes_.clear();
            // Codes that do not fill a byte stay in the packer: three 3-bit codes are 9 bits, so
            // one byte comes out and one bit waits for the next Put or for Flush.
            packer_.Put(codes_.data(), count);
            out.Write(packedBytes_.data(), packedBytes_.size());
        }

        int bits_;
        PcmCoding law_;
        bool packed_;
        // Declared ahead of packer_ because members are built in this order and the packer's
        // constructor receives its address.
        std::vector<uint8_t> packedBytes_;
        CodePacker packer_;
        AdpcmCoderState state_;
        std::vector<int16_t> pcm_;
        std::vector<uint8_t> codes_;
        // Has a meaning only while halfSample_ is true.
        uint8_t low_ = 0;
        bool halfSample_ = false;
    };

    // Codes, one per byte or packed, to PCM samples: a slice at a time,
    // unpacked into a small buffer, decoded, written as it is.
    class StreamDecoder {
    public:
        // The per-sample decoder for this width is looked up once here; only companded output uses
        // it, linear output goes through the block decoder.
        StreamDecoder(int bits, PcmCoding law, bool packed)
            : bits_(bits), decode_(AdpcmCoder::DecoderOf(bits)), law_(law), packed_(packed)
        {
            AdpcmCoder::ResetState(state_);
            codes_.resize(kSlice);
            pcm_.resize(kSlice);
        }
        // Input size that keeps the packed codes of every full read starting
        // on a byte: a whole number of code-word groups.
        size_t ChunkSize() const
        {
            // With a group of 3 bytes, 262144 is cut to 262143. Starting each chunk on a code
            // boundary lets Unpack use whole runs from the first byte; pending bits are carried
            // anyway, so this is for speed, not correctness.
            const uint32_t group = adpcm::RateOfBits(bits_)->GroupBytes();
            return kChunk - kChunk % group;
        }
        void Put(const uint8_t* input, size_t size, OutputFile& out)
        {
            if (!packed_) {
                // Codes that already have a byte each are decoded straight from the input, a slice
                // at a time to fit pcm_.
                for (size_t done = 0; done < size;) {
                    const size_t n = std::min(size - done, kSlice);
                    Decode(input + done, n, out);
                    done += n;
                }
                return;
            }
            // Bits of a code cut by the end of input wait for the next call.
            while (size > 0) {
                size_t n = 0;
                // Turns the width known at run time into a template argument, so the unpacking
                // loops are compiled for each width. Unpack takes at least one byte while size is
                // not zero, so the loop ends.
                adpcm::WithCodeBits(bits_, [&]<int Bits>() { n = Unpack<Bits>(input, size); });
                Decode(codes_.data(), n, out);
            }
        }

    private:
        // Unpacks codes from the front of input into codes_, at most a
        // slice; advances input and size past the bytes taken.
        template <int Bits>
        size_t Unpack(const uint8_t*& input, size_t& size)
        {
            size_t n = 0;
            // Eight free places are required because either branch may store that many codes: a
            // run is eight, and one byte completes no more than eight.
            while (size > 0 && n + 8 <= kSlice) {
                // Eight codes of Bits bits fill exactly Bits bytes. For 100 bytes of 3-bit codes
                // this gives 33 runs: 264 codes from 99 bytes. The last byte then goes through
                // TakeByte, which yields two codes and leaves 2 bits pending. Pending bits rule
                // runs out, since the next code would not start on a byte.
                const size_t runs = have_ == 0 ? std::min(size / Bits, (kSlice - n) / 8) : 0;
                if (runs > 0) {
                    // Whole runs of eight while the codes start on a byte.
                    adpcm::UnpackRuns<Bits>(input, runs, codes_.data() + n);
                    n += 8 * runs;
                    input += runs * Bits;
                    size -= runs * Bits;
                } else {
                    // A byte at a time where bits are pending or the input ends.
                    n += TakeByte<Bits>(*input++, n);
                    --size;
                }
            }
            return n;
        }
        template <int Bits>
        size_t TakeByte(uint8_t byte, size_t at)
        {
            // The new byte goes above the pending bits, which are older and must come out first.
            // With 2 bits pending and 3-bit codes there are now 10 bits: three codes are taken and
            // 1 bit remains.
            buffer_ |= static_cast<uint32_t>(byte) << have_;
            have_ += 8;
            size_t taken = 0;
            for (; have_ >= Bits; have_ -= Bits, buffer_ >>= Bits)
                codes_[at + taken++] = static_cast<uint8_t>(buffer_ & ((1u << Bits) - 1));
            return taken;
        }
        // Decodes and writes at most one slice, the size of pcm_; both branches of Put keep to
        // that limit. The state advances with each code, so calls must follow stream order.
        void Decode(const uint8_t* codes, size_t count, OutputFile& out)
        {
            if (law_ == PcmCoding::Linear) {
                AdpcmCoder::DecodeToLinear(bits_, codes, count, pcm_.data(), state_);
                wav::WriteSamples(out, pcm_.data(), count);
                return;
            }
            bytes_.resize(count);
            for (size_t i = 0; i < count; ++i)
                bytes_[i] = static_cast<uint8_t>(decode_(codes[i], law_, state_));
            out.Write(bytes_.data(), count);
        }

        int bits_;
        AdpcmSampleDecoder decode_;
        PcmCoding law_;
        bool packed_;
        AdpcmCoderState state_;
        // The have_ low bits of buffer_ are input not yet decoded, fewer than one code between
        // calls. What remains there when the stream ends makes no code and is not written.
        uint32_t buffer_ = 0;
        int have_ = 0;
        std::vector<uint8_t> codes_;
        std::vector<int16_t> pcm_;
        std::vector<uint8_t> bytes_;
    };

}  // namespace

int RunG726(const std::vector<std::string>& args, Console& io)
{
    ParsedArgs a;
    std::string error;
    if (!ParseArgs(args, {{"--bits", true}, {"--law", true}, {"--packed", false}, {"--help", false}, {"-h", false}}, &a,
                   &error))
        return UsageError(io, "g726", error);
    if (a.Has("--help") || a.Has("-h")) {
        io.out << G726Help();
        return kExitOk;
    }
    if (a.operands.empty() || (a.operands[0] != "encode" && a.operands[0] != "decode"))
        return UsageError(io, "g726", "expected encode or decode");
    // The direction word is the first operand, so three are expected below: it, IN and OUT.
    const bool encoding = a.operands[0] == "encode";
    int bits = 0;
    if (const int status = ParseCodeBits(io, "g726", a, &bits); status != kExitOk)
        return status;
    PcmCoding law {};
    if (!a.Has("--law"))
        return UsageError(io, "g726", "--law is required");
    if (!ParseLaw(a.values["--law"], &law))
        return UsageError(io, "g726", "--law must be linear, alaw or ulaw");
    if (a.operands.size() != 3)
        return UsageError(io, "g726", "expected IN and OUT");
    const std::string& inPath = a.operands[1];
    const std::string& outPath = a.operands[2];
    const bool packed = a.Has("--packed");

    InputStream in;
    if (!in.Open(inPath, io.in, &error))
        return FileError(io, inPath, error);
    const std::string oddCount = "odd byte count: not a stream of 16-bit samples";
    // Set only if the input can tell its size; a pipe is checked for an odd end after the loop
    // instead.
    uint64_t size = 0;
    // A file's size is known: an odd one is refused before anything is written.
    if (encoding && law == PcmCoding::Linear && in.KnownSize(&size) && size % 2 != 0)
        return FileError(io, inPath, oddCount);
    OutputFile out;
    if (!OpenOutputFor(in, outPath, io, &out, &error))
        return FileError(io, OutputName(outPath), error);

    StreamEncoder encoder(bits, law, packed);
    StreamDecoder decoder(bits, law, packed);
    // The chunk length also marks the end of input below, so the decoder's rounded size must be
    // used for the buffer itself, not just for the read.
    std::vector<uint8_t> chunk(encoding ? kChunk : decoder.ChunkSize());
    for (;;) {
        size_t got = 0;
        if (!in.Read(chunk.data(), chunk.size(), &got, &error))
            return FileError(io, inPath, error);
        if (encoding)
            encoder.Put(chunk.data(), got, out);
        else
            decoder.Put(chunk.data(), got, out);
        // Tested after Put, so the last short chunk is still processed. When the input is an exact
        // multiple of the chunk size, one more read returns no bytes and Put does nothing with it.
        if (got < chunk.size())
            break;
    }
    if (encoding) {
        // Standard input ends where it ends: an odd end is found only now.
        if (encoder.HalfSampleLeft())
            return FileError(io, inPath, oddCount);
        // Comes after the odd-end check, so a stream refused there is neither flushed nor
        // committed.
        encoder.Finish(out);
    }
    // Errors above return without reaching this, so a failed run does not replace an existing OUT
    // file.
    if (!out.Commit(&error))
        return FileError(io, OutputName(outPath), error);
    return kExitOk;
}

}  // namespace qbx
