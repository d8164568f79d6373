// The Media Foundation source of one QBX recording: one audio stream of
// 16-bit PCM at the recording's rate and channels, in samples of about
// 100 ms, with pause, stop and sample-exact seeking.
//
// Every call returns at once. The work a call asks for (starting, pausing,
// stopping, answering a sample request) is queued as an operation and done
// on the platform's standard work queue, one operation after the other in
// the order the calls were made; its results go out as events on the
// platform's event queues of the source and the stream. After Shutdown every
// call returns MF_E_SHUTDOWN.
//
// Only operations touch the reader, one at a time, without the lock; the
// lock guards what calls and operations share, and is never held while
// reading the file.
#pragma once

#include <objbase.h>
#include <mfidl.h>
#include "framework/com_ptr.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "framework/sync.h"
#include "mediafoundation/mf_com.h"
#include "mediafoundation/qbx_recording.h"

namespace qbxmf {

class CQbxMediaSource;

// The source's stream. It has an identity of its own but no reference count:
// its references are the source's, so that neither outlives the other.
class CQbxMediaStream final : public IMFMediaStream {
public:
    explicit CQbxMediaStream(CQbxMediaSource* source) : source_(source) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IMFMediaEventGenerator
    HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) override;
    HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override;
    HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override;
    HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                                         const PROPVARIANT* value) override;

    // IMFMediaStream
    HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource** source) override;
    HRESULT STDMETHODCALLTYPE GetStreamDescriptor(IMFStreamDescriptor** descriptor) override;
    HRESULT STDMETHODCALLTYPE RequestSample(IUnknown* token) override;

private:
    CQbxMediaSource* const source_;
};

class CQbxMediaSource final : public CStandaloneObject, public IMFMediaSource {
public:
    // A source for the recording that reader has open, described by facts;
    // it takes the reader. The source is returned with one reference.
    static HRESULT Create(std::unique_ptr<CStreamReader> reader, const RecordingFacts& facts, CQbxMediaSource** source);

    QBX_DELEGATING_IUNKNOWN
    HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** out) override;

    // IMFMediaEventGenerator
    HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) override;
    HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override;
    HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override;
    HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                                         const PROPVARIANT* value) override;

    // IMFMediaSource
    HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* characteristics) override;
    HRESULT STDMETHODCALLTYPE CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) override;
    HRESULT STDMETHODCALLTYPE Start(IMFPresentationDescriptor* descriptor, const GUID* timeFormat,
                                    const PROPVARIANT* startPosition) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Shutdown() override;

    // The stream's identifier in the presentation descriptor.
    static constexpr DWORD kStreamId = 1;

private:
    friend class CQbxMediaStream;

    // The work-queue callback that runs the queued operations; its
    // references are the source's.
    class CPump final : public IMFAsyncCallback {
    public:
        explicit CPump(CQbxMediaSource* source) : source_(source) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;
        HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override;

    private:
        CQbxMediaSource* const source_;
    };

    enum class RunState { Stopped, Paused, Running };

    struct Operation {
        enum class Kind { Start, Pause, Stop, Serve } kind = Kind::Serve;
        // Start: what the call found and asked for.
        bool selected = false;     // the stream is selected in the descriptor
        bool wasActive = false;    // it was selected at the previous start
        bool hasPosition = false;  // a position was given (VT_I8)
        uint64_t position = 0;     // 100 ns units, within the duration
    };

    // The answer ready for the next request: a sample, the end of the data,
    // or the error that cut the data short.
    struct Prepared {
        enum class Kind { None, Sample, Ended, Failed } kind = Kind::None;
        ComPtr<IMFSample> sample;
        HRESULT error = S_OK;
    };

    CQbxMediaSource(std::unique_ptr<CStreamReader> reader, const RecordingFacts& facts);
    ~CQbxMediaSource() override;
    HRESULT Init();

    // Queues an operation and makes sure the pump runs. Under lock_.
    HRESULT Enqueue(const Operation& op);
    // Queues a pause or a stop and, once queued, enters next. Under lock_.
    HRESULT EnqueueChange(Operation::Kind kind, RunState next);
    // The pump: runs operations until none is left, or the source is shut down.
    void RunOperations();
    void DoStart(const Operation& op);
    void DoPause();
    void DoStop();
    // Answers the pending requests while running and answers are ready.
    void Serve();

    // Pump side, without the lock: positions at frame and decodes the next sample.
    void SeekToFrame(uint64_t frame);
    Prepared Produce();
    Prepared ProduceOrFail();
    HRESULT MakeSample(const uint8_t* pcm, uint32_t bytes, uint64_t frames, IMFSample** sample);

    // Stream calls.
    HRESULT RequestSample(IUnknown* token);

    static void Queue(IMFMediaEventQueue* queue, MediaEventType type, HRESULT status, const PROPVARIANT* value);
    static void QueueTime(IMFMediaEventQueue* queue, MediaEventType type, const uint64_t* time);

    const RecordingFacts facts_;
    const uint64_t framesPerSample_;
    CQbxMediaStream stream_;
    CPump pump_;
    // Made once by Init and never replaced.
    ComPtr<IMFMediaEventQueue> sourceEvents_;
    ComPtr<IMFMediaEventQueue> streamEvents_;
    ComPtr<IMFPresentationDescriptor> descriptor_;
    ComPtr<IMFStreamDescriptor> streamDescriptor_;

    CriticalSection lock_;
    // Under lock_: the state as the calls made so far leave it ...
    bool shutdown_ = false;
    RunState state_ = RunState::Stopped;
    bool streamActive_ = false;
    int startsQueued_ = 0;  // Start calls whose operation has not run yet
    // ... the operations not yet run and the pump ...
    std::deque<Operation> operations_;
    bool pumpActive_ = false;
    // ... and what the operations leave.
    RunState pumpState_ = RunState::Stopped;
    bool streamStarted_ = false;             // selected at the last start the pump ran
    std::deque<ComPtr<IUnknown>> requests_;  // tokens of the pending requests (null allowed)
    Prepared prepared_;
    bool endSent_ = false;  // the end of the stream went out
    bool errorEventSent_ = false;

    // Pump side only.
    std::unique_ptr<CStreamReader> reader_;
    std::vector<uint8_t> decoded_;  // PCM decoded and not yet in a sample, whole 16-bit samples
    std::vector<uint8_t> block_;    // one DecodeBlock's worth
    uint64_t nextFrame_ = 0;        // the frame the next sample starts with
    uint64_t skipCodeWords_ = 0;    // decoded samples still to drop before nextFrame_
    bool readerEnded_ = false;      // the reader has no more voice data
    bool discontinuity_ = false;    // the next sample follows a new position
};

}  // namespace qbxmf
