#include "mediafoundation/com_file_source.h"

#include <mferror.h>
#include "framework/com_ptr.h"

#include <new>

namespace qbxmf {

namespace {

    class CByteStreamSource final : public FileSource {
    public:
        CByteStreamSource(IMFByteStream* stream, HRESULT* errorSlot) : stream_(stream), error_(errorSlot) {}

        bool Read(uint8_t* buffer, uint32_t count, uint32_t& got) override
        {
            got = 0;
            ULONG read = 0;
            if (!Succeeded(stream_->SetCurrentPosition(position_)) || !Succeeded(stream_->Read(buffer, count, &read)))
                return false;
            if (read > count)
                return Succeeded(E_UNEXPECTED);
            got = read;
            position_ += read;
            return true;
        }

        bool SeekTo(uint32_t offset) override
        {
            position_ = offset;
            return true;
        }

        bool GetSize(uint64_t& size) override
        {
            QWORD length = 0;
            if (!Succeeded(stream_->GetLength(&length)))
                return false;
            // A stream of unknown length says -1.
            if (length == ~QWORD {0})
                return Succeeded(MF_E_BYTESTREAM_UNKNOWN_LENGTH);
            size = length;
            return true;
        }

    private:
        bool Succeeded(HRESULT hr)
        {
            if (FAILED(hr))
                *error_ = hr;
            return SUCCEEDED(hr);
        }

        ComPtr<IMFByteStream> stream_;
        HRESULT* const error_;
        QWORD position_ = 0;
    };

    class CIStreamSource final : public FileSource {
    public:
        CIStreamSource(IStream* stream, HRESULT* errorSlot) : stream_(stream), error_(errorSlot) {}

        bool Read(uint8_t* buffer, uint32_t count, uint32_t& got) override
        {
            got = 0;
            LARGE_INTEGER to;
            to.QuadPart = static_cast<LONGLONG>(position_);
            if (!Succeeded(stream_->Seek(to, STREAM_SEEK_SET, nullptr)))
                return false;
            ULONG read = 0;
            // S_FALSE: fewer bytes than asked for, at the end of the stream.
            if (!Succeeded(stream_->Read(buffer, count, &read)))
                return false;
            if (read > count)
                return Succeeded(E_UNEXPECTED);
            got = read;
            position_ += read;
            return true;
        }

        bool SeekTo(uint32_t offset) override
        {
            position_ = offset;
            return true;
        }

        bool GetSize(uint64_t& size) override
        {
            STATSTG stat = {};
            if (!Succeeded(stream_->Stat(&stat, STATFLAG_NONAME)))
                return false;
            size = stat.cbSize.QuadPart;
            return true;
        }

    private:
        bool Succeeded(HRESULT hr)
        {
            if (FAILED(hr))
                *error_ = hr;
            return SUCCEEDED(hr);
        }

        ComPtr<IStream> stream_;
        HRESULT* const error_;
        uint64_t position_ = 0;
    };

}  // namespace

std::unique_ptr<FileSource> ByteStreamFileSource(IMFByteStream* stream, HRESULT* errorSlot)
{
    return std::unique_ptr<FileSource>(new (std::nothrow) CByteStreamSource(stream, errorSlot));
}

std::unique_ptr<FileSource> IStreamFileSource(IStream* stream, HRESULT* errorSlot)
{
    return std::unique_ptr<FileSource>(new (std::nothrow) CIStreamSource(stream, errorSlot));
}

}  // namespace qbxmf
