/*
 * Serves one PCM audio stream, decoded by a CStreamReader, as a Media Foundation source. Client
 * calls check their arguments, queue an Operation under lock_ and return; a single work item, the
 * pump, takes the operations in order, does the seeking and decoding, and reports through two
 * event queues. State is therefore held twice: state_ and streamActive_ follow the calls as they
 * are accepted, pumpState_ and streamStarted_ follow the work as it is done. The decoding fields
 * belong to the pump and are used without the lock. One answer is kept prepared ahead of the
 * requests, be it a sample, the end or an error. Create and its Init come first, and Shutdown ends
 * all work.
 */
#include "mediafoundation/mf_media_source.h"

#include <mfapi.h>
#include <mferror.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "mediafoundation/mf_declarations.h"
#include "mediafoundation/mf_platform.h"

namespace qbxmf {

namespace {

    // Bytes decoded at a time while positioning and filling samples.
    constexpr uint32_t kDecodeBytes = 16384;

    const wchar_t kMimeType[] = L"audio/x-qbx";

    // Each step runs only if the ones before it succeeded, and *type is written only at the end,
    // so a failure leaves the caller's pointer as it was.
    HRESULT MakeMediaType(const RecordingFacts& facts, IMFMediaType** type)
    {
        ComPtr<IMFMediaType> t;
        HRESULT hr = Mf()->CreateMediaType(t.Put());
        if (SUCCEEDED(hr))
            hr = t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
        if (SUCCEEDED(hr))
            hr = t->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
        if (SUCCEEDED(hr))
            hr = t->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, facts.channels);
        if (SUCCEEDED(hr))
            hr = t->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, facts.sampleRate);
        // Fixed at 16 because the decoder delivers two bytes per sample; Produce counts samples as
        // bytes / 2 on the same ground.
        if (SUCCEEDED(hr))
            hr = t->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
        if (SUCCEEDED(hr))
            hr = t->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, facts.blockAlignment);
        // At 44100 Hz and a block alignment of 4 this is 176400 bytes per second.
        if (SUCCEEDED(hr))
            hr = t->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, facts.sampleRate * facts.blockAlignment);
        if (SUCCEEDED(hr))
            hr = t->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
        if (SUCCEEDED(hr))
            *type = t.Detach();
        return hr;
    }

}  // namespace

// ---------------------------------------------------------------------------
// Creation and identity.

CQbxMediaSource::CQbxMediaSource(std::unique_ptr<CStreamReader> reader, const RecordingFacts& facts)
    : facts_(facts), framesPerSample_(std::max<uint64_t>(1, facts.sampleRate / 10)), stream_(this), pump_(this),
      reader_(std::move(reader))
{
}

// The queue pointers are still null when Init failed before creating them, hence the checks.
CQbxMediaSource::~CQbxMediaSource()
{
    // Released without Shutdown: nothing runs any more (the pump holds a
    // reference while it works), so only the queues are left to close.
    if (sourceEvents_)
        sourceEvents_->Shutdown();
    if (streamEvents_)
        streamEvents_->Shutdown();
}

// Takes the reader over whether or not it succeeds: after a failure the file is closed along with
// the parameter or the half-made object.
HRESULT CQbxMediaSource::Create(std::unique_ptr<CStreamReader> reader, const RecordingFacts& facts,
                                CQbxMediaSource** source)
{
    *source = nullptr;
    if (!Mf())
        return MfAvailable();
    auto* created = new (std::nothrow) CQbxMediaSource(std::move(reader), facts);
    if (!created)
        return E_OUTOFMEMORY;
    // Init runs with this reference held. On success it becomes the caller's; on failure
    // InnerRelease gives it up, so there is no separate delete.
    created->InnerAddRef();
    const HRESULT hr = created->Init();
    if (FAILED(hr)) {
        created->InnerRelease();
        return hr;
    }
    *source = created;
    return S_OK;
}

HRESULT CQbxMediaSource::Init()
{
    try {
        // A whole number of frames, at least one, whatever the alignment: 4 gives 16384 - 0 + 4 =
        // 16388 bytes, 6 gives 16384 - 4 + 6 = 16386.
        block_.resize(kDecodeBytes - kDecodeBytes % facts_.blockAlignment + facts_.blockAlignment);
        // Produce adds a block only while decoded_ holds less than one sample's bytes, so this
        // capacity covers the largest fill and the buffer need not grow during playback.
        decoded_.reserve(block_.size() + framesPerSample_ * facts_.blockAlignment);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = Mf()->CreateEventQueue(sourceEvents_.Put());
    if (SUCCEEDED(hr))
        hr = Mf()->CreateEventQueue(streamEvents_.Put());
    ComPtr<IMFMediaType> type;
    if (SUCCEEDED(hr))
        hr = MakeMediaType(facts_, type.Put());
    if (SUCCEEDED(hr)) {
        IMFMediaType* types[] = {type.Get()};
        hr = Mf()->CreateStreamDescriptor(kStreamId, 1, types, streamDescriptor_.Put());
    }
    ComPtr<IMFMediaTypeHandler> handler;
    if (SUCCEEDED(hr))
        hr = streamDescriptor_->GetMediaTypeHandler(handler.Put());
    // Clients read the format from the handler's current type, so it is set before the descriptor
    // is handed to anyone.
    if (SUCCEEDED(hr))
        hr = handler->SetCurrentMediaType(type.Get());
    if (SUCCEEDED(hr)) {
        IMFStreamDescriptor* streams[] = {streamDescriptor_.Get()};
        hr = Mf()->CreatePresentationDescriptor(1, streams, descriptor_.Put());
    }
    // Selected in the template, so that a client passing its copy to Start unchanged gets the
    // stream.
    if (SUCCEEDED(hr))
        hr = descriptor_->SelectStream(0);
    // The same value is the upper limit for positions in Start.
    if (SUCCEEDED(hr))
        hr = descriptor_->SetUINT64(MF_PD_DURATION, facts_.duration);
    if (SUCCEEDED(hr))
        hr = descriptor_->SetString(kPdMimeType, kMimeType);
    if (SUCCEEDED(hr))
        hr = descriptor_->SetUINT32(kPdAudioEncodingBitrate, facts_.bitrate);
    return hr;
}

HRESULT STDMETHODCALLTYPE CQbxMediaSource::InnerQueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    // IMFMediaSource derives from IMFMediaEventGenerator, so one pointer answers for both.
    // IUnknown goes to the base class, which keeps the object's identity.
    if (IsEqualIID(iid, __uuidof(IMFMediaSource)) || IsEqualIID(iid, __uuidof(IMFMediaEventGenerator)))
        return ReturnInterface(static_cast<IMFMediaSource*>(this), out);
    return CStandaloneObject::InnerQueryInterface(iid, out);
}

// The pump has an IUnknown of its own and does not lead back to the source's interfaces; only its
// reference count is shared.
HRESULT STDMETHODCALLTYPE CQbxMediaSource::CPump::QueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    if (IsEqualIID(iid, __uuidof(IMFAsyncCallback)) || IsEqualIID(iid, IID_IUnknown))
        return ReturnInterface(static_cast<IMFAsyncCallback*>(this), out);
    *out = nullptr;
    return E_NOINTERFACE;
}

// A reference to the callback is a reference to the source. The platform holds one while the work
// item is pending or running, which keeps the source alive until RunOperations returns.
ULONG STDMETHODCALLTYPE CQbxMediaSource::CPump::AddRef() { return source_->AddRef(); }

ULONG STDMETHODCALLTYPE CQbxMediaSource::CPump::Release() { return source_->Release(); }

// The result carries nothing of use, as the work item was put with a null state; what to do stands
// in operations_.
HRESULT STDMETHODCALLTYPE CQbxMediaSource::CPump::Invoke(IMFAsyncResult*)
{
    source_->RunOperations();
    return S_OK;
}

// ---------------------------------------------------------------------------
// Events. The queues are thread-safe and never call back from inside a call,
// so events are queued under the lock, in the order the work happens.

void CQbxMediaSource::Queue(IMFMediaEventQueue* queue, MediaEventType type, HRESULT status, const PROPVARIANT* value)
{
    // Fails only once the queue is shut down, when nobody is listening.
    queue->QueueEventParamVar(type, GUID_NULL, status, value);
}

// A null time leaves the value at VT_EMPTY, which tells the client that playback goes on from
// where it was. VT_I8 owns no memory, so the value needs no clearing.
void CQbxMediaSource::QueueTime(IMFMediaEventQueue* queue, MediaEventType type, const uint64_t* time)
{
    PROPVARIANT value;
    PropVariantInit(&value);
    if (time) {
        value.vt = VT_I8;
        value.hVal.QuadPart = static_cast<LONGLONG>(*time);
    }
    Queue(queue, type, S_OK, &value);
}

HRESULT STDMETHODCALLTYPE CQbxMediaSource::GetEvent(DWORD flags, IMFMediaEvent** event)
{
    // Not under the lock: a blocking GetEvent waits for the next event.
    return sourceEvents_->GetEvent(flags, event);
}

// No check of shutdown_ is needed in the event methods: a queue that was shut down answers
// MF_E_SHUTDOWN itself, and the queue pointers stay set after Init for as long as the object
// lives.
HRESULT STDMETHODCALLTYPE CQbxMediaSource::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state)
{
    return sourceEvents_->BeginGetEvent(callback, state);
}

HRESULT STDMETHODCALLTYPE CQbxMediaSource::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event)
{
    return sourceEvents_->EndGetEvent(result, event);
}

HRESULT STDMETHODCALLTYPE CQbxMediaSource::QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                                                      const PROPVARIANT* value)
{
    return sourceEvents_->QueueEventParamVar(type, extendedType, status, value);
}

// ---------------------------------------------------------------------------
// IMFMediaSource

HRESULT STDMETHODCALLTYPE CQbxMediaSource::GetCharacteristics(DWORD* characteristics)
{
    if (!characteristics)
        return E_POINTER;
    ScopedLock lock(lock_);
    if (shutdown_)
        return MF_E_SHUTDOWN;
    *characteristics = MFMEDIASOURCE_CAN_SEEK | MFMEDIASOURCE_CAN_PAUSE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CQbxMediaSource::CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor)
{
    if (!descriptor)
        return E_POINTER;
    *descriptor = nullptr;
    ScopedLock lock(lock_);
    if (shutdown_)
        return MF_E_SHUTDOWN;
    // Each caller gets its own copy, so selecting or deselecting the stream there does not alter
    // the template.
    return descriptor_->Clone(descriptor);
}

HRESULT STDMETHODCALLTYPE CQbxMediaSource::Start(IMFPresentationDescriptor* descriptor, const GUID* timeFormat,
                                                 const PROPVARIANT* startPosition)
{
    if (!descriptor || !startPosition)
        return E_INVALIDARG;
    {
        // An early check, so that a source already shut down says so before it judges the other
        // arguments. The lock is then dropped while the client's descriptor is called, which is
        // why shutdown_ is tested again before queuing.
        ScopedLock lock(lock_);
        if (shutdown_)
            return MF_E_SHUTDOWN;
    }
    if (timeFormat && !IsEqualGUID(*timeFormat, GUID_NULL))
        return MF_E_UNSUPPORTED_TIME_FORMAT;
    Operation op;
    op.kind = Operation::Kind::Start;
    // VT_I8 is an absolute time in 100 ns units; VT_EMPTY leaves hasPosition unset, and DoStart
    // decides between the beginning and the current position.
    if (startPosition->vt == VT_I8) {
        // Tested before the cast, which would turn -1 into a huge number and then into the end of
        // the file.
        if (startPosition->hVal.QuadPart < 0)
            return MF_E_INVALIDREQUEST;
        // Past the end is the end: the first request then meets it.
        op.hasPosition = true;
        // With a duration of 1,800,000,000 (three minutes), a request for 2,000,000,000 becomes
        // 1,800,000,000.
        op.position = std::min<uint64_t>(static_cast<uint64_t>(startPosition->hVal.QuadPart), facts_.duration);
    } else if (startPosition->vt != VT_EMPTY) {
        return MF_E_UNSUPPORTED_TIME_FORMAT;
    }
    // The descriptor must be one of this source's: one stream, ours.
    DWORD count = 0;
    HRESULT hr = descriptor->GetStreamDescriptorCount(&count);
    if (FAILED(hr))
        return hr;
    if (count != 1)
        return E_INVALIDARG;
    BOOL selected = FALSE;
    ComPtr<IMFStreamDescriptor> stream;
    hr = descriptor->GetStreamDescriptorByIndex(0, &selected, stream.Put());
    if (FAILED(hr))
        return hr;
    DWORD id = 0;
    hr = stream->GetStreamIdentifier(&id);
    if (FAILED(hr))
        return hr;
    if (id != kStreamId)
        return E_INVALIDARG;
    op.selected = selected != FALSE;

    // One hold of the lock covers everything from here on. The pump needs the lock to take the
    // operation, so it cannot act on it before the fields below are set.
    ScopedLock lock(lock_);
    if (shutdown_)
        return MF_E_SHUTDOWN;
    // Read before streamActive_ is overwritten: it decides in DoStart whether the client hears of
    // a new stream or of an updated one.
    op.wasActive = streamActive_;
    hr = Enqueue(op);
    if (FAILED(hr))
        return hr;
    state_ = RunState::Running;
    streamActive_ = op.selected;
    // Until DoStart counts this down, RequestSample does not judge by prepared_ and endSent_,
    // which still describe the time before this start.
    ++startsQueued_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CQbxMediaSource::Pause()
{
    ScopedLock lock(lock_);
    if (shutdown_)
        return MF_E_SHUTDOWN;
    // Judged by the accepted calls, not by the pump's progress: Start followed at once by Pause is
    // valid even if the start has not been carried out yet.
    if (state_ != RunState::Running)
        return MF_E_INVALID_STATE_TRANSITION;
    return EnqueueChange(Operation::Kind::Pause, RunState::Paused);
}

HRESULT STDMETHODCALLTYPE CQbxMediaSource::Stop()
{
    ScopedLock lock(lock_);
    if (shutdown_)
        return MF_E_SHUTDOWN;
    // Accepted in every run state; a source that is already stopped reports MESourceStopped once
    // more.
    return EnqueueChange(Operation::Kind::Stop, RunState::Stopped);
}

HRESULT STDMETHODCALLTYPE CQbxMediaSource::Shutdown()
{
    // Declared outside the locked block so that its destructor runs after the lock is released.
    std::unique_ptr<CStreamReader> reader;
    {
        ScopedLock lock(lock_);
        if (shutdown_)
            return MF_E_SHUTDOWN;
        shutdown_ = true;
        sourceEvents_->Shutdown();
        streamEvents_->Shutdown();
        operations_.clear();
        requests_.clear();
        prepared_ = Prepared();
        // A working pump lets go of the file when it sees the shutdown.
        if (!pumpActive_)
            reader = std::move(reader_);
    }
    // The file is closed here, outside the lock.
    return S_OK;
}

// ---------------------------------------------------------------------------
// The operations.

HRESULT CQbxMediaSource::EnqueueChange(Operation::Kind kind, RunState next)
{
    // The caller holds lock_. The state moves on only when the operation was queued, so a failed
    // call leaves the source as it was.
    Operation op;
    op.kind = kind;
    const HRESULT hr = Enqueue(op);
    if (SUCCEEDED(hr))
        state_ = next;
    return hr;
}

// Called with lock_ held. At most one work item is outstanding: while pumpActive_ is set the
// running pump will find the new operation itself, and this is what keeps the operations in order
// and the decoding on one thread at a time.
HRESULT CQbxMediaSource::Enqueue(const Operation& op)
{
    try {
        operations_.push_back(op);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (pumpActive_)
        return S_OK;
    const HRESULT hr = Mf()->PutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, &pump_, nullptr);
    if (FAILED(hr)) {
        // Still the operation added above, since the lock was held throughout. Left in the queue,
        // it would be carried out later although the caller was told it failed.
        operations_.pop_back();
        return hr;
    }
    pumpActive_ = true;
    return S_OK;
}

// Takes one operation at a time and drops the lock while carrying it out, so clients can queue
// more in the meantime.
void CQbxMediaSource::RunOperations()
{
    for (;;) {
        Operation op;
        std::unique_ptr<CStreamReader> reader;
        {
            ScopedLock lock(lock_);
            // Seeing the queue empty and clearing pumpActive_ must happen in the same hold of the
            // lock. With a gap between them, Enqueue could add an operation, find the pump still
            // active and start none, and the operation would be left lying.
            if (shutdown_ || operations_.empty()) {
                pumpActive_ = false;
                // Shutdown left the reader to the pump because it might have been decoding. It is
                // moved out here and closed once the lock is released.
                if (shutdown_)
                    reader = std::move(reader_);
                break;
            }
            op = operations_.front();
            operations_.pop_front();
        }
        switch (op.kind) {
        case Operation::Kind::Start: DoStart(op); break;
        case Operation::Kind::Pause: DoPause(); break;
        case Operation::Kind::Stop: DoStop(); break;
        // Has no work of its own: it only wakes the pump, as Serve follows every operation.
        case Operation::Kind::Serve: break;
        }
        Serve();
    }
}

// Three cases: from stopped without a position, seek to 0 and report started with time 0; from
// paused without one, keep the prepared answer and report started without a time; when running or
// paused with one, seek there and report seeked with that time.
void CQbxMediaSource::DoStart(const Operation& op)
{
    bool reposition = false;
    bool seek = false;
    uint64_t position = op.position;
    {
        ScopedLock lock(lock_);
        if (shutdown_)
            return;
        // From stopped the stream starts over, at the beginning unless a
        // position is given; once started, only a position moves it.
        reposition = op.hasPosition || pumpState_ == RunState::Stopped;
        seek = op.hasPosition && pumpState_ != RunState::Stopped;
        if (!op.hasPosition)
            position = 0;
    }
    Prepared first;
    if (reposition) {
        // Done without the lock because decoding can be slow. Preparing the first answer now lets
        // a request that follows the start be refused at once if the data cannot be read.
        SeekToFrame(FrameAt(position, facts_.sampleRate));
        first = ProduceOrFail();
    }

    ScopedLock lock(lock_);
    if (shutdown_)
        return;
    // Goes down in the same hold of the lock that replaces prepared_ and clears the flags, so
    // RequestSample sees either the old state with a start pending or the new state complete.
    --startsQueued_;
    pumpState_ = RunState::Running;
    streamStarted_ = op.selected;
    if (reposition) {
        prepared_ = std::move(first);
        endSent_ = false;
        errorEventSent_ = false;
    }
    const uint64_t* time = reposition ? &position : nullptr;
    if (op.selected) {
        sourceEvents_->QueueEventParamUnk(op.wasActive ? MEUpdatedStream : MENewStream, GUID_NULL, S_OK,
                                          static_cast<IMFMediaStream*>(&stream_));
        QueueTime(streamEvents_.Get(), seek ? MEStreamSeeked : MEStreamStarted, time);
    }
    QueueTime(sourceEvents_.Get(), seek ? MESourceSeeked : MESourceStarted, time);
    // Nothing selected, nothing to play.
    if (!op.selected)
        Queue(sourceEvents_.Get(), MEEndOfPresentation, S_OK, nullptr);
}

void CQbxMediaSource::DoPause()
{
    ScopedLock lock(lock_);
    if (shutdown_)
        return;
    // prepared_ is kept, so a later start without a position goes on with the very sample that was
    // due next.
    pumpState_ = RunState::Paused;
    if (streamStarted_)
        Queue(streamEvents_.Get(), MEStreamPaused, S_OK, nullptr);
    Queue(sourceEvents_.Get(), MESourcePaused, S_OK, nullptr);
}

void CQbxMediaSource::DoStop()
{
    ScopedLock lock(lock_);
    if (shutdown_)
        return;
    pumpState_ = RunState::Stopped;
    requests_.clear();
    // Nothing is lost by dropping the answer: a start from the stopped state seeks and prepares a
    // new one.
    prepared_ = Prepared();
    if (streamStarted_)
        Queue(streamEvents_.Get(), MEStreamStopped, S_OK, nullptr);
    Queue(sourceEvents_.Get(), MESourceStopped, S_OK, nullptr);
}

// Pairs waiting requests with prepared answers, oldest first, until no request is left.
void CQbxMediaSource::Serve()
{
    for (;;) {
        ComPtr<IUnknown> token;
        ComPtr<IMFSample> sample;
        {
            ScopedLock lock(lock_);
            // Requests made while paused stay in the queue and are met after the next start, when
            // this is called again.
            if (shutdown_ || pumpState_ != RunState::Running || requests_.empty())
                return;
            switch (prepared_.kind) {
            case Prepared::Kind::None:
                // Every start prepares an answer; should one be missing, it
                // is made below, outside the lock.
                break;
            case Prepared::Kind::Sample:
                token = std::move(requests_.front());
                requests_.pop_front();
                sample = std::move(prepared_.sample);
                prepared_ = Prepared();
                break;
            case Prepared::Kind::Ended:
                // In answer to a request made when no data was left: the
                // stream's end, and with its only stream the presentation's.
                requests_.pop_front();
                // If several requests were waiting at the end, the first brings the two events and
                // the rest are dropped silently. A later request gets MF_E_END_OF_STREAM from
                // RequestSample.
                if (!endSent_) {
                    endSent_ = true;
                    Queue(streamEvents_.Get(), MEEndOfStream, S_OK, nullptr);
                    Queue(sourceEvents_.Get(), MEEndOfPresentation, S_OK, nullptr);
                }
                continue;
            case Prepared::Kind::Failed:
                requests_.pop_front();
                // The flag is shared with RequestSample, so the error is announced once until a
                // start repositions the stream.
                if (!errorEventSent_) {
                    errorEventSent_ = true;
                    Queue(streamEvents_.Get(), MEError, prepared_.error, nullptr);
                }
                continue;
            }
        }
        // The token goes back on the sample so that the client can match it to its request; a
        // request with a null token gets a sample without the attribute.
        if (sample && token)
            sample->SetUnknown(MFSampleExtension_Token, token.Get());
        // The answer to the next request is known before this sample goes
        // out, so that a request made after it can be refused at once with
        // the error that cut the data short.
        Prepared next = ProduceOrFail();
        // Shutdown may have come during the decoding, in which case the finished sample is
        // dropped. Otherwise the next answer is stored before the sample is queued, within one
        // hold of the lock.
        ScopedLock lock(lock_);
        if (shutdown_)
            return;
        prepared_ = std::move(next);
        if (sample)
            streamEvents_->QueueEventParamUnk(MEMediaSample, GUID_NULL, S_OK, sample.Get());
    }
}

// ---------------------------------------------------------------------------
// Decoding, on the pump without the lock.

void CQbxMediaSource::SeekToFrame(uint64_t frame)
{
    // The reader positions by whole percent: start from the last one at or
    // before the frame's first code word and drop what lies between.
    const int bits = qbxformat::CodeWordBits(facts_.coding);
    // A frame has one code word per channel: frame 44100 of a stereo file begins at code word
    // 88200.
    const uint64_t target = frame * facts_.channels;
    int percent = 100;
    while (percent > 0 && PercentCodeWord(reader_->DataSize(), bits, percent) > target)
        --percent;
    reader_->SeekPercent(percent);
    // If 42 percent lay at code word 88000 and 43 percent at 90100, target 88200 would give
    // percent 42 and 200 code words to skip. The values are unsigned, so zero percent has to mean
    // a code word no later than the target.
    skipCodeWords_ = target - PercentCodeWord(reader_->DataSize(), bits, percent);
    nextFrame_ = frame;
    // Leftovers from the old position must go, or they would be played under the new times.
    // discontinuity_ stays set until a sample has actually been made.
    decoded_.clear();
    readerEnded_ = false;
    discontinuity_ = true;
}

// Turns a failed allocation into an ordinary Failed answer, which travels the same way as a read
// error, instead of letting the exception leave the pump's callback.
CQbxMediaSource::Prepared CQbxMediaSource::ProduceOrFail()
{
    try {
        return Produce();
    } catch (const std::bad_alloc&) {
        Prepared failed;
        failed.kind = Prepared::Kind::Failed;
        failed.error = E_OUTOFMEMORY;
        return failed;
    }
}

CQbxMediaSource::Prepared CQbxMediaSource::Produce()
{
    Prepared out;
    // The comparison keeps the unsigned difference from wrapping when the position lies at or past
    // the last frame.
    const uint64_t framesLeft = facts_.frames > nextFrame_ ? facts_.frames - nextFrame_ : 0;
    if (framesLeft == 0) {
        out.kind = Prepared::Kind::Ended;
        return out;
    }
    // A tenth of a second, or what is left: at 44100 Hz 4410 frames, which is 17640 bytes at an
    // alignment of 4. With blocks of 16388 bytes the loop then decodes twice, and 32776 - 17640 =
    // 15136 bytes remain for the next sample.
    const uint64_t wanted = std::min(framesPerSample_, framesLeft);
    const size_t wantedBytes = static_cast<size_t>(wanted * facts_.blockAlignment);
    while (decoded_.size() < wantedBytes && !readerEnded_) {
        const uint32_t capacity = static_cast<uint32_t>(block_.size());
        uint32_t produced = 0;
        reader_->DecodeBlock(block_.data(), capacity, produced);
        // The reader fills whole blocks until its data runs out (its end
        // flag stays set after a new position, so the count is what tells).
        if (produced < capacity - capacity % facts_.blockAlignment)
            readerEnded_ = true;
        const uint64_t samples = produced / 2;
        // The skip may span blocks. With 10000 to skip and 8194 samples per block, the first block
        // is dropped whole and 1806 samples go from the second.
        const uint64_t dropped = std::min(skipCodeWords_, samples);
        skipCodeWords_ -= dropped;
        decoded_.insert(decoded_.end(), block_.begin() + static_cast<ptrdiff_t>(dropped * 2),
                        block_.begin() + static_cast<ptrdiff_t>(samples * 2));
    }
    const size_t available = decoded_.size() - decoded_.size() % facts_.blockAlignment;
    // When the data runs out early, the whole frames still at hand go out as a shorter sample
    // first. The next call then finds none and reports the failure; a partial frame is not
    // delivered.
    const size_t bytes = std::min(wantedBytes, available);
    if (bytes == 0) {
        // The data ran out before the length the file had when it was
        // opened: it shrank, or a read failed.
        out.kind = Prepared::Kind::Failed;
        out.error = FAILED(reader_->LastError()) ? reader_->LastError() : HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
        return out;
    }
    const uint64_t frames = bytes / facts_.blockAlignment;
    const HRESULT hr = MakeSample(decoded_.data(), static_cast<uint32_t>(bytes), frames, out.sample.Put());
    if (FAILED(hr)) {
        out.kind = Prepared::Kind::Failed;
        out.error = hr;
        return out;
    }
    // Consumed only after the sample was made. MakeSample takes its start time from nextFrame_, so
    // the frame count must not advance before that call.
    decoded_.erase(decoded_.begin(), decoded_.begin() + static_cast<ptrdiff_t>(bytes));
    nextFrame_ += frames;
    discontinuity_ = false;
    out.kind = Prepared::Kind::Sample;
    return out;
}

HRESULT CQbxMediaSource::MakeSample(const uint8_t* pcm, uint32_t bytes, uint64_t frames, IMFSample** sample)
{
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = Mf()->CreateMemoryBuffer(bytes, buffer.Put());
    BYTE* data = nullptr;
    if (SUCCEEDED(hr))
        hr = buffer->Lock(&data, nullptr, nullptr);
    if (SUCCEEDED(hr)) {
        std::memcpy(data, pcm, bytes);
        buffer->Unlock();
        // A new buffer has a current length of zero; without this the sample would look empty.
        hr = buffer->SetCurrentLength(bytes);
    }
    ComPtr<IMFSample> s;
    if (SUCCEEDED(hr))
        hr = Mf()->CreateSample(s.Put());
    if (SUCCEEDED(hr))
        hr = s->AddBuffer(buffer.Get());
    // Times from the frame count, so that samples join without a gap.
    const uint64_t start = FrameTime(nextFrame_, facts_.sampleRate);
    // The duration is the difference of two computed times, not a converted length. At 11025 Hz
    // 1102 frames last about 999546.49 units, and rounding each length by itself would add up to a
    // drift.
    const uint64_t end = FrameTime(nextFrame_ + frames, facts_.sampleRate);
    if (SUCCEEDED(hr))
        hr = s->SetSampleTime(static_cast<LONGLONG>(start));
    if (SUCCEEDED(hr))
        hr = s->SetSampleDuration(static_cast<LONGLONG>(end - start));
    if (SUCCEEDED(hr) && discontinuity_)
        hr = s->SetUINT32(MFSampleExtension_Discontinuity, TRUE);
    if (SUCCEEDED(hr))
        *sample = s.Detach();
    return hr;
}

// ---------------------------------------------------------------------------
// The stream.

HRESULT CQbxMediaSource::RequestSample(IUnknown* token)
{
    ScopedLock lock(lock_);
    if (shutdown_)
        return MF_E_SHUTDOWN;
    // Looks at state_, so a request is accepted right after Start returns, before the pump has
    // carried the start out.
    if (state_ == RunState::Stopped)
        return MF_E_MEDIA_SOURCE_WRONGSTATE;
    if (!streamActive_)
        return MF_E_INVALIDREQUEST;
    // What the operations left stands for this request only when nothing
    // queued before it is still to change that.
    if (startsQueued_ == 0 && requests_.empty()) {
        if (endSent_)
            return MF_E_END_OF_STREAM;
        if (prepared_.kind == Prepared::Kind::Failed) {
            // Refused here, where every caller sees it; an error event as
            // well for those that listen to the stream.
            if (!errorEventSent_) {
                errorEventSent_ = true;
                Queue(streamEvents_.Get(), MEError, prepared_.error, nullptr);
            }
            return prepared_.error;
        }
    }
    try {
        requests_.emplace_back(token);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    Operation op;
    op.kind = Operation::Kind::Serve;
    const HRESULT hr = Enqueue(op);
    // The lock has been held since the request was added, so the last entry is this one; its token
    // must not stay behind for a request reported as failed.
    if (FAILED(hr))
        requests_.pop_back();
    return hr;
}

// The stream is a COM object separate from the source and answers IUnknown with its own pointer;
// the source is reached through GetMediaSource.
HRESULT STDMETHODCALLTYPE CQbxMediaStream::QueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    if (IsEqualIID(iid, __uuidof(IMFMediaStream)) || IsEqualIID(iid, __uuidof(IMFMediaEventGenerator)) ||
        IsEqualIID(iid, IID_IUnknown))
        return ReturnInterface(static_cast<IMFMediaStream*>(this), out);
    *out = nullptr;
    return E_NOINTERFACE;
}

// The stream is a part of the source object and has no count of its own: whoever holds the stream
// keeps the whole source alive.
ULONG STDMETHODCALLTYPE CQbxMediaStream::AddRef() { return source_->AddRef(); }

ULONG STDMETHODCALLTYPE CQbxMediaStream::Release() { return source_->Release(); }

HRESULT STDMETHODCALLTYPE CQbxMediaStream::GetEvent(DWORD flags, IMFMediaEvent** event)
{
    // The stream's own queue, apart from the source's: samples, the stream's end and errors arrive
    // here. Not under the lock, because the call may block.
    return source_->streamEvents_->GetEvent(flags, event);
}

HRESULT STDMETHODCALLTYPE CQbxMediaStream::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state)
{
    return source_->streamEvents_->BeginGetEvent(callback, state);
}

HRESULT STDMETHODCALLTYPE CQbxMediaStream::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event)
{
    return source_->streamEvents_->EndGetEvent(result, event);
}

HRESULT STDMETHODCALLTYPE CQbxMediaStream::QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                                                      const PROPVARIANT* value)
{
    return source_->streamEvents_->QueueEventParamVar(type, extendedType, status, value);
}

HRESULT STDMETHODCALLTYPE CQbxMediaStream::GetMediaSource(IMFMediaSource** source)
{
    if (!source)
        return E_POINTER;
    *source = nullptr;
    // The stream shares the source's lock and its shutdown flag, so both refuse calls from the
    // same moment on.
    ScopedLock lock(source_->lock_);
    if (source_->shutdown_)
        return MF_E_SHUTDOWN;
    *source = source_;
    source_->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CQbxMediaStream::GetStreamDescriptor(IMFStreamDescriptor** descriptor)
{
    if (!descriptor)
        return E_POINTER;
    *descriptor = nullptr;
    // Hands out the source's own descriptor with a reference added, not a copy as
    // CreatePresentationDescriptor does.
    ScopedLock lock(source_->lock_);
    if (source_->shutdown_)
        return MF_E_SHUTDOWN;
    *descriptor = source_->streamDescriptor_.Get();
    (*descriptor)->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CQbxMediaStream::RequestSample(IUnknown* token) { return source_->RequestSample(token); }

}  // namespace qbxmf
