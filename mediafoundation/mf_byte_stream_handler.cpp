// The byte-stream handler: the source resolver hands it the byte stream of a
// .qbx file (or of audio/x-qbx content), and it answers with a media source,
// asynchronously. The file is opened and judged on the platform's work
// queue, never on the caller's thread.
#include <mfapi.h>
#include <mferror.h>
#include "framework/com_ptr.h"

#include <atomic>
#include <memory>
#include <new>

#include "framework/sync.h"
#include "mediafoundation/com_file_source.h"
#include "mediafoundation/mf_classes.h"
#include "mediafoundation/mf_com.h"
#include "mediafoundation/mf_declarations.h"
#include "mediafoundation/mf_media_source.h"
#include "mediafoundation/mf_platform.h"
#include "mediafoundation/qbx_recording.h"
#include "reader/qbx_format.h"

// {E5A1C2D7-3B84-4F6E-9A15-7C2D8E4B6F31}
const CLSID CLSID_QbxByteStreamHandler = {0xe5a1c2d7, 0x3b84, 0x4f6e, {0x9a, 0x15, 0x7c, 0x2d, 0x8e, 0x4b, 0x6f, 0x31}};

namespace qbxmf {

namespace {

    // Identifies this handler's requests among the objects a caller passes
    // back. {8D3E61B2-47C9-4A05-9E2B-C41F07A6D358}
    const IID kIidOpenRequest = {0x8d3e61b2, 0x47c9, 0x4a05, {0x9e, 0x2b, 0xc4, 0x1f, 0x07, 0xa6, 0xd3, 0x58}};

    // One BeginCreateObject: the work item that opens the recording, the
    // object of its asynchronous result and its cancel cookie.
    class COpenRequest final : public CCountedObject, public IMFAsyncCallback {
    public:
        explicit COpenRequest(IMFByteStream* stream) : stream_(stream) {}

        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
        {
            if (!out)
                return E_POINTER;
            // The private IID is answered with the same IMFAsyncCallback pointer that RequestOf
            // casts back to COpenRequest.
            if (IsEqualIID(iid, kIidOpenRequest) || IsEqualIID(iid, __uuidof(IMFAsyncCallback)) ||
                IsEqualIID(iid, IID_IUnknown))
                return ReturnInterface(static_cast<IMFAsyncCallback*>(this), out);
            *out = nullptr;
            return E_NOINTERFACE;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
        ULONG STDMETHODCALLTYPE Release() override
        {
            const long left = --refs_;
            if (left == 0)
                delete this;
            return static_cast<ULONG>(left);
        }

        HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }

        // The work item.
        HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult*) override
        {
            // Runs on a work-queue thread: opens the recording, parks the source, then fires the
            // caller's callback. A failure travels as the status of the result, so the work item
            // itself returns S_OK.
            ComPtr<CQbxMediaSource> source;
            HRESULT hr = cancelled_ ? MF_E_OPERATION_CANCELLED : Open(&source);
            // Cancelled while it opened: the source goes again.
            if (SUCCEEDED(hr) && cancelled_) {
                // Dropping the reference alone is not enough: a media source has to be shut down
                // to let go of its resources.
                source->Shutdown();
                source.Reset();
                hr = MF_E_OPERATION_CANCELLED;
            }
            stream_.Reset();
            ComPtr<IMFAsyncResult> result;
            {
                ScopedLock lock(lock_);
                // Parked before the callback fires, since the callback may call EndCreateObject at
                // once. After a failure source is null, and the failed status makes
                // EndCreateObject return before it asks for one.
                source_ = source;
                result = std::move(result_);
            }
            // The result holds this request as its object; the request lets
            // go of the result before the caller gets it.
            result->SetStatus(hr);
            Mf()->InvokeCallback(result.Get());
            return S_OK;
        }

        // Takes no lock: BeginCreateObject calls it only while no work item is queued.
        void SetResult(IMFAsyncResult* result) { result_ = ComPtr<IMFAsyncResult>(result); }
        // Open() does not look at the flag, so a cancel that arrives during it takes effect once
        // it has returned.
        void Cancel() { cancelled_ = true; }

        // The source, handed out once.
        ComPtr<CQbxMediaSource> TakeSource()
        {
            ScopedLock lock(lock_);
            return std::move(source_);
        }

    private:
        ~COpenRequest() = default;

        // Tests the stream's capabilities first, then builds reader, file and source in the order
        // they depend on each other. Invoke makes the returned HRESULT the status of the result.
        HRESULT Open(ComPtr<CQbxMediaSource>* source)
        {
            DWORD capabilities = 0;
            HRESULT hr = stream_->GetCapabilities(&capabilities);
            if (FAILED(hr))
                return hr;
            if (!(capabilities & MFBYTESTREAM_IS_READABLE))
                return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
            // The format chunk is found, and positions are reached, by seeking.
            if (!(capabilities & MFBYTESTREAM_IS_SEEKABLE))
                return MF_E_BYTESTREAM_NOT_SEEKABLE;
            auto reader = std::unique_ptr<CStreamReader>(new (std::nothrow) CStreamReader);
            if (!reader)
                return E_OUTOFMEMORY;
            // The file writes platform errors into a slot obtained from reader, so reader has to
            // exist first and stay alive as long as the file does.
            std::unique_ptr<FileSource> file = ByteStreamFileSource(stream_.Get(), reader->ErrorSlot());
            if (!file)
                return E_OUTOFMEMORY;
            RecordingFacts facts;
            hr = OpenRecording(*reader, std::move(file), facts);
            if (FAILED(hr))
                return hr;
            return CQbxMediaSource::Create(std::move(reader), facts, source->Put());
        }

        std::atomic<long> refs_ {1};
        // Set by the cancelling thread while the work-queue thread reads it, hence atomic.
        std::atomic<bool> cancelled_ {false};
        ComPtr<IMFByteStream> stream_;
        CriticalSection lock_;
        ComPtr<IMFAsyncResult> result_;
        ComPtr<CQbxMediaSource> source_;
    };

    // Turns an object passed back by a caller into its request, or null when it is none. The
    // downcast is valid because COpenRequest answers kIidOpenRequest with its own IMFAsyncCallback
    // base; an object of another class does not know this IID.
    ComPtr<COpenRequest> RequestOf(IUnknown* object)
    {
        ComPtr<IMFAsyncCallback> request;
        if (!object || FAILED(object->QueryInterface(kIidOpenRequest, reinterpret_cast<void**>(request.Put()))))
            return nullptr;
        return ComPtr<COpenRequest>(static_cast<COpenRequest*>(request.Get()));
    }

    // Adds no fields of its own: each BeginCreateObject makes a separate COpenRequest, so several
    // openings can overlap.
    class CQbxByteStreamHandler final : public CStandaloneObject, public IMFByteStreamHandler {
    public:
        QBX_DELEGATING_IUNKNOWN

        HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** out) override
        {
            if (!out)
                return E_POINTER;
            if (IsEqualIID(iid, __uuidof(IMFByteStreamHandler)))
                return ReturnInterface(static_cast<IMFByteStreamHandler*>(this), out);
            return CStandaloneObject::InnerQueryInterface(iid, out);
        }

        // Checks the arguments, queues a COpenRequest and returns without reading the stream.
        // MF_RESOLUTION_MEDIASOURCE with MF_RESOLUTION_READ passes; adding MF_RESOLUTION_WRITE
        // gives E_INVALIDARG. After S_OK the outcome arrives through callback.
        HRESULT STDMETHODCALLTYPE BeginCreateObject(IMFByteStream* stream, LPCWSTR, DWORD flags, IPropertyStore*,
                                                    IUnknown** cancelCookie, IMFAsyncCallback* callback,
                                                    IUnknown* state) override
        {
            // Cleared before the other checks, so that a failure leaves the caller a null cookie.
            if (cancelCookie)
                *cancelCookie = nullptr;
            if (!stream || !callback)
                return E_POINTER;
            // A source, read only: the handler writes nothing.
            if (!(flags & MF_RESOLUTION_MEDIASOURCE) || (flags & MF_RESOLUTION_WRITE))
                return E_INVALIDARG;
            const MfPlatform* mf = Mf();
            if (!mf)
                return MfAvailable();
            ComPtr<COpenRequest> request;
            request = decltype(request)::Adopt(new (std::nothrow) COpenRequest(stream));
            if (!request)
                return E_OUTOFMEMORY;
            ComPtr<IMFAsyncResult> result;
            // The request becomes the result's object, which is how EndCreateObject finds it
            // again; state is carried along for the caller.
            HRESULT hr =
                mf->CreateAsyncResult(static_cast<IMFAsyncCallback*>(request.Get()), callback, state, result.Put());
            if (FAILED(hr))
                return hr;
            // Has to come before PutWorkItem: Invoke may run on another thread before that call
            // returns, and it uses the result.
            request->SetResult(result.Get());
            hr = mf->PutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, request.Get(), nullptr);
            if (FAILED(hr)) {
                // No Invoke will come to break the cycle of result and request holding each other,
                // so it is broken here; otherwise both would leak.
                request->SetResult(nullptr);
                return hr;
            }
            // The cookie gets this function's own reference. Without a cookie that reference goes
            // on return, and the cycle of request and result keeps both alive until Invoke.
            if (cancelCookie)
                *cancelCookie = static_cast<IMFAsyncCallback*>(request.Detach());
            return S_OK;
        }

        HRESULT STDMETHODCALLTYPE EndCreateObject(IMFAsyncResult* result, MF_OBJECT_TYPE* objectType,
                                                  IUnknown** object) override
        {
            if (objectType)
                *objectType = MF_OBJECT_INVALID;
            if (object)
                *object = nullptr;
            if (!result || !objectType || !object)
                return E_POINTER;
            ComPtr<IUnknown> carried;
            HRESULT hr = result->GetObject(carried.Put());
            if (FAILED(hr))
                return E_INVALIDARG;
            ComPtr<COpenRequest> request = RequestOf(carried.Get());
            if (!request)
                return E_INVALIDARG;
            hr = result->GetStatus();
            if (FAILED(hr))
                return hr;
            ComPtr<CQbxMediaSource> source = request->TakeSource();
            if (!source)
                return MF_E_INVALIDREQUEST;  // already handed out
            *objectType = MF_OBJECT_MEDIASOURCE;
            *object = static_cast<IMFMediaSource*>(source.Detach());
            return S_OK;
        }

        // Raises a flag and neither waits nor suppresses the callback, which still comes, with
        // MF_E_OPERATION_CANCELLED if Invoke saw the flag in time.
        HRESULT STDMETHODCALLTYPE CancelObjectCreation(IUnknown* cancelCookie) override
        {
            ComPtr<COpenRequest> request = RequestOf(cancelCookie);
            if (!request)
                return E_INVALIDARG;
            // A request that has already answered keeps its answer.
            request->Cancel();
            return S_OK;
        }

        HRESULT STDMETHODCALLTYPE GetMaxNumberOfBytesRequiredForResolution(QWORD* bytes) override
        {
            if (!bytes)
                return E_POINTER;
            // The file header says whether it is a QBX file.
            *bytes = qbxformat::kFileHeaderSize;
            return S_OK;
        }
    };

}  // namespace

}  // namespace qbxmf

// Returns a new handler, or null with the reason in *hr. On success *hr is not written.
CUnknownCore* CreateByteStreamHandler(IUnknown* outer, HRESULT* hr)
{
    if (outer) {
        *hr = CLASS_E_NOAGGREGATION;
        return nullptr;
    }
    const HRESULT available = qbxmf::MfAvailable();
    if (FAILED(available)) {
        *hr = available;
        return nullptr;
    }
    auto* handler = new (std::nothrow) qbxmf::CQbxByteStreamHandler;
    if (!handler)
        *hr = E_OUTOFMEMORY;
    return handler;
}
