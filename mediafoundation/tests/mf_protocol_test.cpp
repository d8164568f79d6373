// The media source's side of the Media Foundation protocol, driven the way
// a pipeline drives it: the events of start, pause, seek, stop and the end,
// in order on the source's and the stream's queues; Shutdown; cancelling a
// creation; and a file that shrinks while it plays.
#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "filter/tests/qbx_test_files.h"
#include "framework/tests/test_support.h"
#include "mediafoundation/tests/mf_test_support.h"

using namespace qbxmftest;
using qbxtest::Widen;

namespace {

constexpr LONGLONG kSecond = 10000000;
constexpr LONGLONG kSampleTime = kSecond / 10;  // 800 frames at 8000 samples/s

// A 3 s recording at 8000 samples/s: 30 samples of 100 ms.
std::vector<uint8_t> ThreeSeconds()
{
    // The format is left at the defaults of FormatFields. 24000 samples at 800 to a sample of 100
    // ms make exactly 30, so no test meets a shorter last one.
    qbxformat::FormatFields f;
    return qbxtest::BuildQbxFile(f, qbxtest::EncodeVoiceData(f.coding, qbxtest::VoiceSignal(24000, 3)));
}

// A start position in 100 ns units, as VT_I8, the one type of explicit position Start takes.
// Negative values pass through unchanged, which the refusal test relies on.
PROPVARIANT At(LONGLONG position)
{
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_I8;
    value.hVal.QuadPart = position;
    return value;
}

// An empty start position: Start goes on from where the source is, which is the beginning at first
// and again after a stop.
PROPVARIANT Here()
{
    PROPVARIANT value;
    PropVariantInit(&value);
    return value;
}

// The events that arrive on a queue, with the times they carry.
struct Seen {
    MediaEventType type;
    HRESULT status;
    VARTYPE vt;
    // It is -1 when the event carries neither.
    LONGLONG time;  // a VT_I8 value, or a sample's time
};

// Waits up to 3 s for each of the count expected events, then keeps collecting until the queue has
// been quiet for quietMs. Surplus events are added to the list, so a comparison of Names fails on
// them, and a timeout leaves the list short. With count 0 the call only checks for silence.
std::vector<Seen> Events(IMFMediaEventGenerator* generator, size_t count, DWORD quietMs = 50)
{
    std::vector<Seen> seen;
    Event e;
    while (seen.size() < count && NextEvent(generator, e, 3000)) {
        LONGLONG time = e.value.vt == VT_I8 ? e.value.hVal.QuadPart : -1;
        // A sample event carries the sample as an object, so its time has to be asked of the
        // sample.
        if (e.type == MEMediaSample && e.value.vt == VT_UNKNOWN) {
            ComPtr<IMFSample> sample;
            ComPtr<IUnknown>(e.value.punkVal).As(&sample);
            if (sample)
                sample->GetSampleTime(&time);
        }
        seen.push_back({e.type, e.status, e.value.vt, time});
    }
    // And nothing more.
    while (NextEvent(generator, e, quietMs))
        seen.push_back({e.type, e.status, e.value.vt, -1});
    return seen;
}

// Joins the event names with spaces, so one comparison checks kind, number and order together. No
// events give an empty string, which is how the tests state that a queue stayed silent.
std::string Names(const std::vector<Seen>& seen)
{
    std::string text;
    for (const Seen& s : seen)
        text += (text.empty() ? "" : " ") + EventName(s.type);
    return text;
}

// Gives each test a fresh source on a recording in memory, created through the byte stream handler
// but not yet started. TearDown then checks that the source and its work let go of everything, so
// a leaked reference fails the test that caused it.
class MfProtocolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        handler_ = CreateHandler();
        ASSERT_TRUE(handler_);
        stream_ = decltype(stream_)::Adopt(new MemoryByteStream(ThreeSeconds()));
        Created created = CreateSource(handler_.Get(), stream_.Get());
        ASSERT_HR(S_OK, created.end);
        source_ = created.source;
        ASSERT_HR(S_OK, source_->CreatePresentationDescriptor(descriptor_.Put()));
    }
    void TearDown() override
    {
        // The result is ignored because a test may have shut the source down already, which makes
        // this call return MF_E_SHUTDOWN. The source is null if SetUp gave up early.
        if (source_)
            source_->Shutdown();
        // The test's own references go first, for the module cannot report itself unloadable while
        // they are held. The stream's references are the source's, so media_ alone would keep the
        // source alive.
        media_.Reset();
        source_.Reset();
        descriptor_.Reset();
        handler_.Reset();
        // Nothing of the module outlives its users.
        EXPECT_TRUE(WaitFor([] { return ModuleCanUnloadNow() == S_OK; }));
        // stream_ itself still holds its reference here; the count is of those held by others.
        EXPECT_EQ(0, stream_->OtherReferences());
    }

    // Starts and takes the stream from its MENewStream.
    void StartFirst()
    {
        PROPVARIANT here = Here();
        ASSERT_HR(S_OK, source_->Start(descriptor_.Get(), nullptr, &here));
        Event e;
        ASSERT_TRUE(NextEvent(source_.Get(), e));
        ASSERT_EQ(MENewStream, e.type);
        ASSERT_EQ(VT_UNKNOWN, e.value.vt);
        // The stream object reaches a client only through this event, so later requests depend on
        // having taken it from here.
        ASSERT_HR(S_OK, ComPtr<IUnknown>(e.value.punkVal).As(&media_));
        ASSERT_TRUE(NextEvent(source_.Get(), e));
        EXPECT_EQ(MESourceStarted, e.type);
        EXPECT_EQ(VT_I8, e.value.vt);
        EXPECT_EQ(0, e.value.hVal.QuadPart);
        // Source and stream have separate queues. The order is checked within each, while nothing
        // is said about the order between the two.
        const auto started = Events(media_.Get(), 1);
        ASSERT_EQ("MEStreamStarted", Names(started));
        EXPECT_EQ(0, started[0].time);
    }

    ComPtr<IMFByteStreamHandler> handler_;
    ComPtr<MemoryByteStream> stream_;
    ComPtr<IMFMediaSource> source_;
    ComPtr<IMFPresentationDescriptor> descriptor_;
    ComPtr<IMFMediaStream> media_;
};

TEST_F(MfProtocolTest, EventsComeInOrderForStartPauseSeekStopAndTheEnd)
{
    // An ASSERT inside StartFirst returns only from StartFirst. Without this wrapper the test
    // would go on with a null media_.
    ASSERT_NO_FATAL_FAILURE(StartFirst());

    // One sample per request, each with the token it was asked with.
    ComPtr<IMFAttributes> token;
    ASSERT_HR(S_OK, MFCreateAttributes(token.Put(), 0));
    ASSERT_HR(S_OK, media_->RequestSample(token.Get()));
    Event e;
    ASSERT_TRUE(NextEvent(media_.Get(), e));
    ASSERT_EQ(MEMediaSample, e.type);
    ComPtr<IMFSample> sample;
    ASSERT_HR(S_OK, ComPtr<IUnknown>(e.value.punkVal).As(&sample));
    ComPtr<IUnknown> carried;
    ASSERT_HR(S_OK, sample->GetUnknown(MFSampleExtension_Token, IID_PPV_ARGS(carried.Put())));
    ComPtr<IUnknown> tokenIdentity;
    // COM identity is compared through IUnknown, since pointers to different interfaces of one
    // object may differ.
    token.As(&tokenIdentity);
    EXPECT_EQ(tokenIdentity.Get(), carried.Get());
    // The first sample after a start is marked as a discontinuity.
    EXPECT_EQ(1u, MFGetAttributeUINT32(sample.Get(), MFSampleExtension_Discontinuity, 0));
    ASSERT_HR(S_OK, media_->RequestSample(nullptr));
    auto seen = Events(media_.Get(), 1);
    ASSERT_EQ("MEMediaSample", Names(seen));
    EXPECT_EQ(kSampleTime, seen[0].time);

    // Paused, a request waits for the restart.
    ASSERT_HR(S_OK, source_->Pause());
    EXPECT_EQ("MEStreamPaused", Names(Events(media_.Get(), 1)));
    EXPECT_EQ("MESourcePaused", Names(Events(source_.Get(), 1)));
    // The request is accepted while paused but stays pending, and the stream's queue must be
    // silent for 50 ms.
    ASSERT_HR(S_OK, media_->RequestSample(nullptr));
    EXPECT_EQ("", Names(Events(media_.Get(), 0)));
    PROPVARIANT here = Here();
    // An empty position resumes where the pause left off. The stream is known by now, so it is
    // announced as updated and not as new, and the start first reports itself and then answers the
    // waiting request with the third sample, at 2000000 units. A sample prepared before the pause
    // must not get lost.
    ASSERT_HR(S_OK, source_->Start(descriptor_.Get(), nullptr, &here));
    seen = Events(source_.Get(), 2);
    EXPECT_EQ("MEUpdatedStream MESourceStarted", Names(seen));
    seen = Events(media_.Get(), 2);
    ASSERT_EQ("MEStreamStarted MEMediaSample", Names(seen));
    EXPECT_EQ(2 * kSampleTime, seen[1].time);

    // Seeking while running.
    PROPVARIANT at = At(25 * kSampleTime);
    // Position 25000000 is 2.5 s, frame 20000. Because the source is running and a position is
    // given, both queues report a seek where the resume above reported a start.
    ASSERT_HR(S_OK, source_->Start(descriptor_.Get(), nullptr, &at));
    seen = Events(source_.Get(), 2);
    ASSERT_EQ("MEUpdatedStream MESourceSeeked", Names(seen));
    EXPECT_EQ(25 * kSampleTime, seen[1].time);
    seen = Events(media_.Get(), 1);
    ASSERT_EQ("MEStreamSeeked", Names(seen));
    EXPECT_EQ(25 * kSampleTime, seen[0].time);

    // The rest, five samples; the end only once a request finds no data.
    for (int i = 25; i < 30; ++i) {
        ASSERT_HR(S_OK, media_->RequestSample(nullptr));
        // The last sample covers frames 23200 to 23999. The longer quiet time after it shows that
        // the end is not announced on its own.
        seen = Events(media_.Get(), 1, i == 29 ? 200 : 0);
        ASSERT_EQ("MEMediaSample", Names(seen));
        EXPECT_EQ(i * kSampleTime, seen[0].time);
    }
    EXPECT_EQ("", Names(Events(source_.Get(), 0)));
    // This request is accepted and answered by the end of the stream instead of a sample. Once
    // that has gone out, the next request is refused by the call itself.
    ASSERT_HR(S_OK, media_->RequestSample(nullptr));
    EXPECT_EQ("MEEndOfStream", Names(Events(media_.Get(), 1)));
    EXPECT_EQ("MEEndOfPresentation", Names(Events(source_.Get(), 1)));
    EXPECT_HR(MF_E_END_OF_STREAM, media_->RequestSample(nullptr));

    // Stopped, nothing is requested; a start begins again at 0.
    ASSERT_HR(S_OK, source_->Stop());
    EXPECT_EQ("MEStreamStopped", Names(Events(media_.Get(), 1)));
    EXPECT_EQ("MESourceStopped", Names(Events(source_.Get(), 1)));
    // While stopped, requests and pauses are refused at once with an error of their own and queue
    // no event.
    EXPECT_HR(MF_E_MEDIA_SOURCE_WRONGSTATE, media_->RequestSample(nullptr));
    EXPECT_HR(MF_E_INVALID_STATE_TRANSITION, source_->Pause());
    ASSERT_HR(S_OK, source_->Start(descriptor_.Get(), nullptr, &here));
    seen = Events(source_.Get(), 2);
    ASSERT_EQ("MEUpdatedStream MESourceStarted", Names(seen));
    EXPECT_EQ(0, seen[1].time);
    // Requested without waiting for the start's events. Operations run in the order of the calls,
    // so MEStreamStarted still comes before the sample.
    ASSERT_HR(S_OK, media_->RequestSample(nullptr));
    seen = Events(media_.Get(), 2);
    ASSERT_EQ("MEStreamStarted MEMediaSample", Names(seen));
    EXPECT_EQ(0, seen[1].time);
}

TEST_F(MfProtocolTest, StartRefusesWhatItCannotDoAndADeselectedStreamIsNotPlayed)
{
    PROPVARIANT here = Here();
    // Stands for some time format the source does not know; the other calls pass null, which
    // selects 100 ns units.
    const GUID otherFormat = {0x1, 0x2, 0x3, {0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xa, 0xb}};
    EXPECT_HR(MF_E_UNSUPPORTED_TIME_FORMAT, source_->Start(descriptor_.Get(), &otherFormat, &here));
    PROPVARIANT seconds;
    PropVariantInit(&seconds);
    // The time format is the accepted one here, but the position has the wrong type. The -1 below
    // has the right type and lies before the beginning, hence its different error.
    seconds.vt = VT_R8;
    seconds.dblVal = 1.0;
    EXPECT_HR(MF_E_UNSUPPORTED_TIME_FORMAT, source_->Start(descriptor_.Get(), nullptr, &seconds));
    PROPVARIANT before = At(-1);
    EXPECT_HR(MF_E_INVALIDREQUEST, source_->Start(descriptor_.Get(), nullptr, &before));
    // Another source's descriptor.
    ComPtr<IMFMediaType> type;
    ASSERT_HR(S_OK, MFCreateMediaType(type.Put()));
    IMFMediaType* types[] = {type.Get()};
    ComPtr<IMFStreamDescriptor> foreignStream;
    // Stream identifier 7 differs from the source's own, kStreamId, which is 1.
    ASSERT_HR(S_OK, MFCreateStreamDescriptor(7, 1, types, foreignStream.Put()));
    IMFStreamDescriptor* streams[] = {foreignStream.Get()};
    ComPtr<IMFPresentationDescriptor> foreign;
    ASSERT_HR(S_OK, MFCreatePresentationDescriptor(1, streams, foreign.Put()));
    EXPECT_HR(E_INVALIDARG, source_->Start(foreign.Get(), nullptr, &here));
    // A refused Start returns its error and leaves no trace on the queue.
    EXPECT_EQ("", Names(Events(source_.Get(), 0)));

    // Without its stream the presentation has nothing to play.
    ASSERT_HR(S_OK, descriptor_->DeselectStream(0));
    // With no stream selected the start still succeeds. No stream is announced, and the
    // presentation ends right after it has started.
    ASSERT_HR(S_OK, source_->Start(descriptor_.Get(), nullptr, &here));
    EXPECT_EQ("MESourceStarted MEEndOfPresentation", Names(Events(source_.Get(), 2)));
    ComPtr<IMFStreamDescriptor> ours;
    // Preset to TRUE, so that the check below passes only if the descriptor really reports the
    // stream as deselected, and Start has not selected it again.
    BOOL selected = TRUE;
    ASSERT_HR(S_OK, descriptor_->GetStreamDescriptorByIndex(0, &selected, ours.Put()));
    EXPECT_FALSE(selected);
}

TEST_F(MfProtocolTest, AfterShutdownEveryCallSaysShutDownAndTheStreamIsLetGo)
{
    ASSERT_NO_FATAL_FAILURE(StartFirst());
    ASSERT_HR(S_OK, media_->RequestSample(nullptr));
    ASSERT_HR(S_OK, media_->RequestSample(nullptr));
    // Shut down once its work is done, with nothing left to do.
    ASSERT_EQ("MEMediaSample MEMediaSample", Names(Events(media_.Get(), 2)));
    ASSERT_HR(S_OK, source_->Shutdown());

    DWORD characteristics = 0;
    ComPtr<IMFPresentationDescriptor> descriptor;
    PROPVARIANT here = Here();
    ComPtr<IMFMediaEvent> event;
    ComPtr<CompletionCallback> callback;
    // Passed to BeginGetEvent on both objects. As both calls are refused, it must not be called
    // back, which the count of 0 at the end confirms.
    callback = decltype(callback)::Adopt(new CompletionCallback);
    EXPECT_HR(MF_E_SHUTDOWN, source_->GetCharacteristics(&characteristics));
    EXPECT_HR(MF_E_SHUTDOWN, source_->CreatePresentationDescriptor(descriptor.Put()));
    EXPECT_HR(MF_E_SHUTDOWN, source_->Start(descriptor_.Get(), nullptr, &here));
    EXPECT_HR(MF_E_SHUTDOWN, source_->Pause());
    EXPECT_HR(MF_E_SHUTDOWN, source_->Stop());
    EXPECT_HR(MF_E_SHUTDOWN, source_->Shutdown());
    EXPECT_HR(MF_E_SHUTDOWN, source_->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put()));
    EXPECT_HR(MF_E_SHUTDOWN, source_->BeginGetEvent(callback.Get(), nullptr));
    EXPECT_HR(MF_E_SHUTDOWN, source_->QueueEvent(MEUnknown, GUID_NULL, S_OK, nullptr));
    ComPtr<IMFMediaSource> back;
    ComPtr<IMFStreamDescriptor> streamDescriptor;
    EXPECT_HR(MF_E_SHUTDOWN, media_->GetMediaSource(back.Put()));
    EXPECT_HR(MF_E_SHUTDOWN, media_->GetStreamDescriptor(streamDescriptor.Put()));
    EXPECT_HR(MF_E_SHUTDOWN, media_->RequestSample(nullptr));
    EXPECT_HR(MF_E_SHUTDOWN, media_->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put()));
    EXPECT_HR(MF_E_SHUTDOWN, media_->BeginGetEvent(callback.Get(), nullptr));
    EXPECT_HR(MF_E_SHUTDOWN, media_->QueueEvent(MEUnknown, GUID_NULL, S_OK, nullptr));
    EXPECT_EQ(0, callback->Calls());
    // Shut down, the source holds the stream no longer, though it is still
    // referenced itself.
    EXPECT_TRUE(WaitFor([this] { return stream_->OtherReferences() == 0; }));
}

// Three requests are left unanswered by the pause. Shutdown has to drop them and free the reader
// all the same, without a restart that would serve them.
TEST_F(MfProtocolTest, AShutdownWhileRequestsArePendingLetsGoOfTheStreamToo)
{
    ASSERT_NO_FATAL_FAILURE(StartFirst());
    ASSERT_HR(S_OK, source_->Pause());
    for (int i = 0; i < 3; ++i)
        ASSERT_HR(S_OK, media_->RequestSample(nullptr));
    ASSERT_HR(S_OK, source_->Shutdown());
    EXPECT_TRUE(WaitFor([this] { return stream_->OtherReferences() == 0; }));
    EXPECT_HR(MF_E_SHUTDOWN, media_->RequestSample(nullptr));
}

TEST_F(MfProtocolTest, ARecordingThatShrinksWhilePlayingEndsWithAnError)
{
    ASSERT_NO_FATAL_FAILURE(StartFirst());
    for (int i = 0; i < 3; ++i) {
        ASSERT_HR(S_OK, media_->RequestSample(nullptr));
        ASSERT_EQ("MEMediaSample", Names(Events(media_.Get(), 1, 0)));
    }
    // Cut to half a second's voice data: what was read ahead still plays.
    stream_->Shrink(ThreeSeconds().size() / 6);
    HRESULT refused = S_OK;
    std::vector<Seen> seen;
    // After three samples at most 27 are left, so 40 rounds are more than enough to reach the
    // refusal, and the limit only keeps a faulty source from looping forever.
    for (int i = 0; i < 40 && SUCCEEDED(refused); ++i) {
        refused = media_->RequestSample(nullptr);
        if (SUCCEEDED(refused)) {
            // Every request accepted is answered.
            const auto got = Events(media_.Get(), 1, 0);
            // Exactly one event per accepted request: a lost answer would leave a pipeline
            // waiting, and a second one would count as unasked.
            ASSERT_EQ(1u, got.size()) << "request " << i;
            seen.insert(seen.end(), got.begin(), got.end());
        }
    }
    // Refused at the request itself, with the reason, and reported as an
    // error event too; never as the end of the stream.
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_HANDLE_EOF), refused);
    const auto after = Events(media_.Get(), 1);
    ASSERT_EQ("MEError", Names(after));
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_HANDLE_EOF), after[0].status);
    for (const Seen& s : seen)
        EXPECT_EQ(MEMediaSample, s.type);
    // The failure is lasting: another request gets the same error, and the source's queue reports
    // no end of the presentation.
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_HANDLE_EOF), media_->RequestSample(nullptr));
    EXPECT_EQ("", Names(Events(source_.Get(), 0)));
}

// ---------------------------------------------------------------------------

TEST(MfCreation, BeginCreateObjectReturnsAtOnceAndCanBeCancelled)
{
    ComPtr<IMFByteStreamHandler> handler = CreateHandler();
    ASSERT_TRUE(handler);
    ComPtr<MemoryByteStream> stream;
    stream = decltype(stream)::Adopt(new MemoryByteStream(ThreeSeconds()));
    // Holds the background read inside the stream, so the cancellation below is certain to arrive
    // before the creation is done and the test does not depend on timing.
    stream->HoldReads();
    ComPtr<CompletionCallback> callback;
    callback = decltype(callback)::Adopt(new CompletionCallback);
    ComPtr<IUnknown> cookie;
    // The file is read on a work queue while the caller goes on.
    ASSERT_HR(S_OK, handler->BeginCreateObject(stream.Get(), nullptr, MF_RESOLUTION_MEDIASOURCE, nullptr, cookie.Put(),
                                               callback.Get(), nullptr));
    ASSERT_TRUE(cookie);
    EXPECT_TRUE(WaitFor([&] { return stream->ReadEntered(); }));
    EXPECT_EQ(0, callback->Calls());
    EXPECT_HR(S_OK, handler->CancelObjectCreation(cookie.Get()));
    stream->ReleaseReads();
    ASSERT_TRUE(callback->Wait(5000));
    // Preset to the success value, to prove that EndCreateObject overwrites it with
    // MF_OBJECT_INVALID on failure.
    MF_OBJECT_TYPE type = MF_OBJECT_MEDIASOURCE;
    ComPtr<IUnknown> object;
    EXPECT_HR(MF_E_OPERATION_CANCELLED, handler->EndCreateObject(callback->Result(), &type, object.Put()));
    EXPECT_EQ(MF_OBJECT_INVALID, type);
    EXPECT_FALSE(object);
    callback->Clear();
    EXPECT_TRUE(WaitFor([&] { return stream->OtherReferences() == 0; }));

    // Cancelled once done, a creation keeps its source.
    ComPtr<MemoryByteStream> second;
    second = decltype(second)::Adopt(new MemoryByteStream(ThreeSeconds()));
    ComPtr<CompletionCallback> done;
    done = decltype(done)::Adopt(new CompletionCallback);
    ASSERT_HR(S_OK, handler->BeginCreateObject(second.Get(), nullptr, MF_RESOLUTION_MEDIASOURCE, nullptr, cookie.Put(),
                                               done.Get(), nullptr));
    ASSERT_TRUE(done->Wait(5000));
    // Too late to have an effect, but still S_OK: a caller cannot know whether the work has just
    // finished.
    EXPECT_HR(S_OK, handler->CancelObjectCreation(cookie.Get()));
    ASSERT_HR(S_OK, handler->EndCreateObject(done->Result(), &type, object.Put()));
    EXPECT_EQ(MF_OBJECT_MEDIASOURCE, type);
    // Handed out once.
    ComPtr<IUnknown> again;
    EXPECT_HR(MF_E_INVALIDREQUEST, handler->EndCreateObject(done->Result(), &type, again.Put()));
    done->Clear();
    ComPtr<IMFMediaSource> source;
    ASSERT_HR(S_OK, object.As(&source));
    EXPECT_HR(S_OK, source->Shutdown());
    // Not one of its requests.
    EXPECT_HR(E_INVALIDARG, handler->CancelObjectCreation(second.Get()));

    // Every reference to the module's objects has to go before it can report that it may be
    // unloaded.
    source.Reset();
    object.Reset();
    cookie.Reset();
    handler.Reset();
    EXPECT_TRUE(WaitFor([] { return ModuleCanUnloadNow() == S_OK; }));
    EXPECT_EQ(0, second->OtherReferences());
}

// The platform's synchronous reader on a recording that shrinks while it is
// read: the read that finds the data cut short fails, and none waits forever.
TEST(MfSourceReader, ARecordingThatShrinksWhileReadEndsWithAnErrorNotAHang)
{
    ComPtr<IMFByteStreamHandler> handler = CreateHandler();
    ASSERT_TRUE(handler);
    const std::vector<uint8_t> bytes = ThreeSeconds();
    ComPtr<MemoryByteStream> stream;
    stream = decltype(stream)::Adopt(new MemoryByteStream(bytes));
    Created created = CreateSource(handler.Get(), stream.Get());
    ASSERT_HR(S_OK, created.end);
    ComPtr<IMFSourceReader> reader;
    ASSERT_HR(S_OK, MFCreateSourceReaderFromMediaSource(created.source.Get(), nullptr, reader.Put()));
    ReadResult first = ReadAll(reader.Get(), 2);
    ASSERT_HR(S_OK, first.error);
    ASSERT_EQ(2u, first.times.size());

    stream->Shrink(bytes.size() / 6);
    // A watchdog: a read that never returns fails the test program.
    std::atomic<bool> finished {false};
    // No ASSERT may stand between here and the join: it would return from the test, and destroying
    // a thread that is still joinable ends the program.
    std::thread watchdog([&finished] {
        // 1000 waits of 10 ms make the 10 s limit, and checking the flag each time keeps the join
        // short once the reads are done.
        for (int i = 0; i < 1000 && !finished; ++i)
            Sleep(10);
        if (!finished) {
            std::fprintf(stderr, "ReadSample did not return within 10 s of the recording shrinking\n");
            // The main thread may be stuck inside ReadSample and cannot be unwound, so the whole
            // process ends, with a code that counts as failure.
            ExitProcess(3);
        }
    });
    const ReadResult rest = ReadAll(reader.Get());
    finished = true;
    watchdog.join();
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_HANDLE_EOF), rest.error);
    EXPECT_FALSE(rest.ended);
    // 28 of the 30 samples remained after the first two reads. Getting all of them would mean the
    // cut was not noticed.
    EXPECT_LT(rest.times.size(), 28u);
    reader.Reset();
    created.source->Shutdown();
}

}  // namespace
