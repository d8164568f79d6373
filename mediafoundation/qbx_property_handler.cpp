// The shell's property handler for .qbx files: the length of a recording,
// its rate, channels, bit rate and format, read from the stream the shell
// hands over and never written.
#include <objbase.h>
#include <propsys.h>
#include <shobjidl.h>
#include "framework/com_ptr.h"

#include <cstring>
#include <memory>
#include <new>

#include "framework/sync.h"
#include "mediafoundation/com_file_source.h"
#include "mediafoundation/mf_classes.h"
#include "mediafoundation/mf_com.h"
#include "mediafoundation/mf_declarations.h"
#include "mediafoundation/qbx_recording.h"

// {4F8B2E61-9D37-4C5A-B2E8-1A6F3D9C7E54}
const CLSID CLSID_QbxPropertyHandler = {0x4f8b2e61, 0x9d37, 0x4c5a, {0xb2, 0xe8, 0x1a, 0x6f, 0x3d, 0x9c, 0x7e, 0x54}};

namespace qbxmf {

namespace {

    // The format of the voice data, as the shell names audio formats: the
    // media subtype of its wave format tag, G.726 ADPCM (0x0064), whatever
    // the code-word width (the bit rate tells the three apart).
    const wchar_t kAudioFormat[] = L"{00000064-0000-0010-8000-00AA00389B71}";

    // Initialize turns the recording into five key and value pairs, and from then on the property
    // store answers from these arrays alone. Until one Initialize has succeeded, GetCount, GetAt
    // and GetValue return E_UNEXPECTED.
    class CQbxPropertyHandler final : public CStandaloneObject,
                                      public IPropertyStore,
                                      public IPropertyStoreCapabilities,
                                      public IInitializeWithStream {
    public:
        ~CQbxPropertyHandler() override
        {
            // Frees the format string. Values that were never filled are still VT_EMPTY, for which
            // PropVariantClear has nothing to free, so a handler that was not initialised can be
            // destroyed the same way.
            for (PROPVARIANT& value : values_)
                PropVariantClear(&value);
        }

        QBX_DELEGATING_IUNKNOWN

        HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** out) override
        {
            if (!out)
                return E_POINTER;
            if (IsEqualIID(iid, __uuidof(IPropertyStore)))
                return ReturnInterface(static_cast<IPropertyStore*>(this), out);
            if (IsEqualIID(iid, __uuidof(IPropertyStoreCapabilities)))
                return ReturnInterface(static_cast<IPropertyStoreCapabilities*>(this), out);
            if (IsEqualIID(iid, __uuidof(IInitializeWithStream)))
                return ReturnInterface(static_cast<IInitializeWithStream*>(this), out);
            return CStandaloneObject::InnerQueryInterface(iid, out);
        }

        // IInitializeWithStream: reads everything at once and keeps nothing
        // of the stream.
        HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, DWORD mode) override
        {
            if (!stream)
                return E_POINTER;
            // Read only: a request to write is refused as the shell expects.
            if (mode & (STGM_WRITE | STGM_READWRITE))
                return STG_E_ACCESSDENIED;
            ScopedLock lock(lock_);
            // Only a success sets initialized_, so a handler whose Initialize failed may be given
            // another stream, while a filled one keeps its values.
            if (initialized_)
                return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
            auto reader = std::unique_ptr<CStreamReader>(new (std::nothrow) CStreamReader);
            if (!reader)
                return E_OUTOFMEMORY;
            // The file source gets the address of the reader's error field, so the reader must
            // live at least as long as the source. OpenRecording takes the source into the reader
            // and uses that field for the HRESULT of a failed read.
            std::unique_ptr<FileSource> file = IStreamFileSource(stream, reader->ErrorSlot());
            if (!file)
                return E_OUTOFMEMORY;
            RecordingFacts facts;
            const HRESULT hr = OpenRecording(*reader, std::move(file), facts);
            // The facts are plain numbers that do not refer to the reader, so it can go before the
            // result is looked at, on success and failure alike.
            reader.reset();
            if (FAILED(hr))
                return hr;
            // Allocated before any key or value is stored, so that running out of memory leaves
            // the handler as it was. It has to be CoTaskMemAlloc because PropVariantClear frees a
            // VT_LPWSTR with the matching function. The size counts bytes and includes the
            // terminating null.
            wchar_t* format = static_cast<wchar_t*>(CoTaskMemAlloc(sizeof kAudioFormat));
            if (!format)
                return E_OUTOFMEMORY;
            std::memcpy(format, kAudioFormat, sizeof kAudioFormat);
            // The duration is in 100 ns units: 24000 frames at 8000 per second are stored as
            // 30000000.
            SetU8(0, kKeyMediaDuration, facts.duration);
            SetU4(1, kKeyAudioSampleRate, facts.sampleRate);
            SetU4(2, kKeyAudioChannelCount, facts.channels);
            SetU4(3, kKeyAudioEncodingBitrate, facts.bitrate);
            keys_[4] = kKeyAudioFormat;
            values_[4].vt = VT_LPWSTR;
            values_[4].pwszVal = format;
            // Set last, under the lock, once all five entries are complete.
            initialized_ = true;
            return S_OK;
        }

        // IPropertyStore
        HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override
        {
            if (!count)
                return E_POINTER;
            ScopedLock lock(lock_);
            *count = initialized_ ? kCount : 0;
            return initialized_ ? S_OK : E_UNEXPECTED;
        }

        HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) override
        {
            if (!key)
                return E_POINTER;
            ScopedLock lock(lock_);
            if (!initialized_)
                return E_UNEXPECTED;
            if (index >= kCount)
                return E_INVALIDARG;
            *key = keys_[index];
            return S_OK;
        }

        HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override
        {
            if (!value)
                return E_POINTER;
            // Emptied before the state is checked, so the caller can clear the value whatever this
            // call returns.
            PropVariantInit(value);
            ScopedLock lock(lock_);
            if (!initialized_)
                return E_UNEXPECTED;
            // A linear search over five entries. PropVariantCopy duplicates the format string, so
            // the caller clears its own copy and the handler's stays valid for the next call.
            for (DWORD i = 0; i < kCount; ++i) {
                if (SameKey(keys_[i], key))
                    return PropVariantCopy(value, &values_[i]);
            }
            // A property the file does not have is empty.
            return S_OK;
        }

        HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, REFPROPVARIANT) override { return STG_E_ACCESSDENIED; }
        HRESULT STDMETHODCALLTYPE Commit() override { return STG_E_ACCESSDENIED; }

        // IPropertyStoreCapabilities
        HRESULT STDMETHODCALLTYPE IsPropertyWritable(REFPROPERTYKEY) override { return S_FALSE; }

    private:
        // Must match the indices 0 to 4 that Initialize fills, since the arrays, GetCount and the
        // search all go by it.
        static constexpr DWORD kCount = 5;

        static bool SameKey(const PROPERTYKEY& a, const PROPERTYKEY& b)
        {
            // Both parts have to match: properties of one group share the fmtid and differ only in
            // the pid.
            return a.pid == b.pid && IsEqualGUID(a.fmtid, b.fmtid);
        }
        void SetU4(DWORD i, const PROPERTYKEY& key, uint32_t number)
        {
            keys_[i] = key;
            values_[i].vt = VT_UI4;
            values_[i].ulVal = number;
        }
        void SetU8(DWORD i, const PROPERTYKEY& key, uint64_t number)
        {
            keys_[i] = key;
            values_[i].vt = VT_UI8;
            values_[i].uhVal.QuadPart = number;
        }

        // Guards the flag and both arrays, which the shell may ask for from several threads.
        CriticalSection lock_;
        bool initialized_ = false;
        PROPERTYKEY keys_[kCount] = {};
        PROPVARIANT values_[kCount] = {};
    };

}  // namespace

}  // namespace qbxmf

// Writes *hr only when it returns null; on success *hr keeps what the caller put there.
// Aggregation is refused before anything is allocated.
CUnknownCore* CreatePropertyHandler(IUnknown* outer, HRESULT* hr)
{
    if (outer) {
        *hr = CLASS_E_NOAGGREGATION;
        return nullptr;
    }
    auto* handler = new (std::nothrow) qbxmf::CQbxPropertyHandler;
    if (!handler)
        *hr = E_OUTOFMEMORY;
    return handler;
}
