/*
 * Adapts two kinds of COM stream to the reader's file interface through one class template.
 * Overloads of ReadAt and LengthOf hide what differs, picked at compile time by the stream type. A
 * seek only records an offset; the next read sets the stream to it and then advances it by the
 * bytes that arrived. Every HRESULT passes through one check that turns it into a bool and stores
 * a failure in the caller's slot.
 */
#include "mediafoundation/com_file_source.h"

#include <mferror.h>
#include "framework/com_ptr.h"

#include <new>

namespace qbxmf {

namespace {

    // What differs between the two streams: how to read at a position and
    // how to learn the length.
    HRESULT ReadAt(IMFByteStream* stream, uint64_t position, uint8_t* buffer, uint32_t count, ULONG* read)
    {
        const HRESULT hr = stream->SetCurrentPosition(position);
        return FAILED(hr) ? hr : stream->Read(buffer, count, read);
    }

    HRESULT ReadAt(IStream* stream, uint64_t position, uint8_t* buffer, uint32_t count, ULONG* read)
    {
        LARGE_INTEGER to;
        to.QuadPart = static_cast<LONGLONG>(position);
        const HRESULT hr = stream->Seek(to, STREAM_SEEK_SET, nullptr);
        // S_FALSE: fewer bytes than asked for, at the end of the stream.
        return FAILED(hr) ? hr : stream->Read(buffer, count, read);
    }

    HRESULT LengthOf(IMFByteStream* stream, uint64_t* size)
    {
        QWORD length = 0;
        const HRESULT hr = stream->GetLength(&length);
        if (FAILED(hr))
            return hr;
        // A stream of unknown length says -1.
        if (length == ~QWORD {0})
            return MF_E_BYTESTREAM_UNKNOWN_LENGTH;
        *size = length;
        return S_OK;
    }

    HRESULT LengthOf(IStream* stream, uint64_t* size)
    {
        STATSTG stat = {};
        // STATFLAG_NONAME leaves the name out, so there is no string to free with CoTaskMemFree.
        const HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
        if (FAILED(hr))
            return hr;
        *size = stat.cbSize.QuadPart;
        return S_OK;
    }

    template <class Stream>
    class CStreamSource final : public FileSource {
    public:
        CStreamSource(Stream* stream, HRESULT* errorSlot) : stream_(stream), error_(errorSlot) {}

        bool Read(uint8_t* buffer, uint32_t count, uint32_t& got) override
        {
            got = 0;
            ULONG read = 0;
            if (!Succeeded(ReadAt(stream_.Get(), position_, buffer, count, &read)))
                return false;
            // A count above the request would push position_ past what the buffer can hold;
            // Succeeded() stores E_UNEXPECTED and yields false.
            if (read > count)
                return Succeeded(E_UNEXPECTED);
            got = read;
            // A short read moves on by what came: 100 bytes asked at 40 with 24 delivered puts the
            // next read at 64.
            position_ += read;
            return true;
        }

        bool SeekTo(uint32_t offset) override
        {
            // No stream call is made here, so a bad offset can show up only at the next read.
            position_ = offset;
            return true;
        }

        bool GetSize(uint64_t& size) override { return Succeeded(LengthOf(stream_.Get(), &size)); }

    private:
        bool Succeeded(HRESULT hr)
        {
            if (FAILED(hr))
                *error_ = hr;
            return SUCCEEDED(hr);
        }

        ComPtr<Stream> stream_;
        // Not owned: the slot must outlive this source.
        HRESULT* const error_;
        uint64_t position_ = 0;
    };

}  // namespace

std::unique_ptr<FileSource> ByteStreamFileSource(IMFByteStream* stream, HRESULT* errorSlot)
{
    return std::unique_ptr<FileSource>(new (std::nothrow) CStreamSource<IMFByteStream>(stream, errorSlot));
}

std::unique_ptr<FileSource> IStreamFileSource(IStream* stream, HRESULT* errorSlot)
{
    return std::unique_ptr<FileSource>(new (std::nothrow) CStreamSource<IStream>(stream, errorSlot));
}

}  // namespace qbxmf
