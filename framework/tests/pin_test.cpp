// Output pins: the connection protocol against a hand-written downstream pin,
// allocator negotiation with the peer's and the platform's own allocator,
// delivery, the IPin rules and the media type enumerator.
#include <objbase.h>
#include <mmreg.h>
#include <strmif.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <string>
#include <vector>

#include "framework/tests/filter_test_fixture.h"

using namespace filtertest;
using fakepeer::CFakeInputPin;
using fakepeer::Guids;
using qbxtest::RefCountOf;

namespace {

// Subtypes made up for the negotiation tables.
const GUID kSubA = {0x1a2b3c01, 0x0001, 0x4000, {0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71}};
const GUID kSubB = {0x1a2b3c02, 0x0001, 0x4000, {0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71}};
const GUID kSubC = {0x1a2b3c03, 0x0001, 0x4000, {0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71}};
const GUID kSubD = {0x1a2b3c04, 0x0001, 0x4000, {0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71}};

Guids Audio(const GUID& sub) { return {MEDIATYPE_Audio, sub, FORMAT_WaveFormatEx}; }

Guids Video(const GUID& sub) { return {MEDIATYPE_Video, sub, FORMAT_VideoInfo}; }

char SubName(const GUID& g)
{
    if (IsEqualGUID(g, kSubA))
        return 'A';
    if (IsEqualGUID(g, kSubB))
        return 'B';
    if (IsEqualGUID(g, kSubC))
        return 'C';
    if (IsEqualGUID(g, kSubD))
        return 'D';
    if (IsEqualGUID(g, MEDIASUBTYPE_PCM))
        return 'P';
    // Any other id, GUID_NULL included, gives a question mark; the case of a full type without a
    // subtype relies on this.
    return '?';
}

// The subtypes the test stream was asked to accept, as letters.
std::string Seen(const StreamScript& s)
{
    // The letters come in the order of the questions and repeats are kept, so one string
    // comparison checks which types were tried, in which order, and that no others were.
    std::string text;
    for (int i = 0; i < s.seenCount; ++i)
        text += SubName(s.seenSubtypes[i]);
    return text;
}

// Loads one table row into the stream's script. An empty accepted list makes the stream accept
// every type; otherwise a type outside the list is refused with the given code.
void ScriptOwnTypes(StreamScript& s, const std::vector<Guids>& own, const std::vector<GUID>& accepted, HRESULT refusal)
{
    s.ownTypeCount = static_cast<int>(own.size());
    for (size_t i = 0; i < own.size(); ++i)
        s.ownTypes[i] = {own[i].major, own[i].sub, own[i].format};
    s.acceptCount = static_cast<int>(accepted.size());
    for (size_t i = 0; i < accepted.size(); ++i)
        s.acceptSubtypes[i] = accepted[i];
    s.refusal = refusal;
    // The filter and its script live on from row to row, so the record of questions has to be
    // emptied here or Seen would also show those of earlier rows.
    s.seenCount = 0;
}

IMemAllocator* NewPlatformAllocator()
{
    IMemAllocator* allocator = nullptr;
    // The caller owns the one reference returned. A fatal assertion is not possible in a function
    // that returns a value, so a failure is only recorded and null comes back.
    EXPECT_HR(S_OK, CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                     reinterpret_cast<void**>(&allocator)));
    return allocator;
}

bool SameRequirements(const ALLOCATOR_PROPERTIES& a, const ALLOCATOR_PROPERTIES& b)
{
    return a.cBuffers == b.cBuffers && a.cbBuffer == b.cbBuffer && a.cbAlign == b.cbAlign && a.cbPrefix == b.cbPrefix;
}

class PinTest : public FilterModuleTest {
protected:
    // The pin is unconnected and holds nothing of the peer.
    void ExpectUnconnected(int stream, CFakeInputPin* peer)
    {
        // Starts as a non-null junk value, so the check below shows that ConnectedTo clears its
        // output when it fails.
        IPin* connected = reinterpret_cast<IPin*>(0x1);
        EXPECT_HR(VFW_E_NOT_CONNECTED, Pin(stream)->ConnectedTo(&connected));
        EXPECT_EQ(nullptr, connected);
        EXPECT_EQ(nullptr, Stream(stream).Allocator());
        EXPECT_EQ(nullptr, peer->Connector());
        EXPECT_EQ(1, peer->Refs());  // only the test's own reference is left
    }
};

// ---------------------------------------------------------------------------
// Connection with a given type and allocator negotiation

TEST_F(PinTest, ConnectsWithAGivenTypeAndThePeersAllocator)
{
    MakeFilter(1);
    IMemAllocator* allocator = NewPlatformAllocator();
    CFakeInputPin* peer = NewPeer();
    peer->script.allocator = allocator;
    peer->script.hasRequirements = true;
    // Three buffers of 2048 bytes, aligned to 4, with no prefix. The same numbers are looked for
    // later, first in what the stream was asked to satisfy and then in the allocator itself.
    peer->script.requirements = {3, 2048, 4, 0};
    peer->script.types = {Audio(kSubA)};  // not consulted: the type is given

    AM_MEDIA_TYPE mt = TypeOf(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx);
    ASSERT_HR(S_OK, Pin(0)->Connect(peer, &mt));
    // A full type is tried alone: the stream is asked about PCM and nothing else, although the
    // peer lists another subtype.
    EXPECT_EQ("P", Seen(Stream(0).Script()));
    EXPECT_EQ(1, peer->calls.receiveConnection);
    EXPECT_EQ(Pin(0), peer->Connector());

    IPin* connected = nullptr;
    ASSERT_HR(S_OK, Pin(0)->ConnectedTo(&connected));
    EXPECT_EQ(static_cast<IPin*>(peer), connected);
    // ConnectedTo hands out a reference of its own. Kept, it would spoil the check at the end that
    // the test holds the last reference to the peer.
    connected->Release();
    AM_MEDIA_TYPE current = {};
    ASSERT_HR(S_OK, Pin(0)->ConnectionMediaType(&current));
    EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_PCM, current.subtype));
    EXPECT_TRUE(IsEqualGUID(FORMAT_WaveFormatEx, current.formattype));

    // The peer's allocator, sized from the peer's requirements, and told to it.
    const StreamScript& s = Stream(0).Script();
    EXPECT_EQ(1, s.chooseCalls);
    EXPECT_TRUE(SameRequirements({3, 2048, 4, 0}, s.seenRequirements[0]));
    EXPECT_EQ(allocator, s.chosenAllocators[0]);
    EXPECT_EQ(allocator, Stream(0).Allocator());
    EXPECT_EQ(1, peer->calls.notifyAllocator);
    EXPECT_EQ(allocator, peer->notified);
    EXPECT_EQ(FALSE, peer->notifiedReadOnly);
    // Read from the platform allocator itself, so this shows that the sizes were really set on it
    // and not only passed through the stream.
    ALLOCATOR_PROPERTIES props = {};
    ASSERT_HR(S_OK, allocator->GetProperties(&props));
    EXPECT_EQ(3, props.cBuffers);
    EXPECT_EQ(2048, props.cbBuffer);

    PIN_INFO info = {};
    ASSERT_HR(S_OK, Pin(0)->QueryPinInfo(&info));
    EXPECT_STREQ(L"Test Stream 1", info.achName);
    EXPECT_EQ(PINDIR_OUTPUT, info.dir);
    EXPECT_EQ(filter_, info.pFilter);
    EXPECT_EQ(3u, RefCountOf(filter_));  // the test, the peer's connector and the info
    // QueryPinInfo returns the filter with a reference that the caller has to release.
    info.pFilter->Release();

    // Disconnecting gives back the peer and the allocator; the type is kept
    // but reported only while connected.
    ULONG allocatorRefs = RefCountOf(allocator);
    ASSERT_HR(S_OK, Pin(0)->Disconnect());
    EXPECT_EQ(allocatorRefs - 1, RefCountOf(allocator));
    EXPECT_EQ(0, peer->calls.disconnect);  // the graph disconnects the other end
    // The test plays the part of the graph here and disconnects the other end itself, which drops
    // the peer's reference to the pin.
    ASSERT_HR(S_OK, peer->Disconnect());
    ExpectUnconnected(0, peer);
    AM_MEDIA_TYPE empty;
    // Cleared to zero, which differs from the empty type in two fields. The failed call must
    // therefore write the output: the fixed-size flag and the sample size of 1 can only come from
    // it.
    ZeroMemory(&empty, sizeof empty);
    EXPECT_HR(VFW_E_NOT_CONNECTED, Pin(0)->ConnectionMediaType(&empty));
    EXPECT_TRUE(IsEqualGUID(GUID_NULL, empty.majortype));
    EXPECT_TRUE(IsEqualGUID(GUID_NULL, empty.formattype));
    EXPECT_EQ(TRUE, empty.bFixedSizeSamples);
    EXPECT_EQ(1u, empty.lSampleSize);
    EXPECT_EQ(0u, empty.cbFormat);
    // Disconnecting an unconnected pin is not an error, but the success code tells that there was
    // nothing to do.
    EXPECT_HR(S_FALSE, Pin(0)->Disconnect());
    allocator->Release();
}

TEST_F(PinTest, OwnAllocatorCarriesSamplesWhileActive)
{
    MakeFilter(1);
    Stream(0).Script().hookMode = HookMode::OutputPin;  // activation commits, deactivation decommits
    // The peer asks for nothing in this test, so these minimums of the stream decide the size of
    // the buffers.
    Stream(0).Script().minBuffers = 2;
    Stream(0).Script().minBufferSize = 512;
    CFakeInputPin* peer = NewPeer();  // no allocator, no requirements
    AM_MEDIA_TYPE mt = TypeOf(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx);
    ASSERT_HR(S_OK, Pin(0)->Connect(peer, &mt));

    const StreamScript& s = Stream(0).Script();
    EXPECT_EQ(1, peer->calls.getAllocator);
    EXPECT_EQ(1, peer->calls.getRequirements);
    EXPECT_EQ(1, s.chooseCalls);
    // What the stream sees when the peer states no requirements: all zero except an alignment of
    // 1.
    EXPECT_TRUE(SameRequirements({0, 0, 1, 0}, s.seenRequirements[0]));
    EXPECT_EQ(1, peer->calls.notifyAllocator);
    ASSERT_NE(nullptr, peer->notified);
    // The peer must be told of the same allocator the pin draws its buffers from.
    EXPECT_EQ(peer->notified, Stream(0).Allocator());
    EXPECT_EQ(peer->notified, s.chosenAllocators[0]);

    // Not committed yet: no buffers.
    IMediaSample* sample = nullptr;
    // The connection has chosen an allocator, but its memory exists only between commit and
    // decommit, and so far nothing has activated the pin.
    EXPECT_HR(VFW_E_NOT_COMMITTED, Stream(0).AcquireBuffer(&sample));
    // Pausing activates the connected pin, which commits the allocator, so the same request
    // succeeds on the next line.
    ASSERT_HR(S_OK, filter_->Pause());
    ASSERT_HR(S_OK, Stream(0).AcquireBuffer(&sample));
    ASSERT_NE(nullptr, sample);
    // The size comes from the minimum the stream was given above.
    EXPECT_EQ(512, sample->GetSize());
    EXPECT_HR(S_OK, Stream(0).PushSample(sample));
    peer->script.receiveResult = S_FALSE;
    // The peer's answer is returned as it is. S_FALSE must reach the source, since downstream uses
    // it to say that it wants no more samples.
    EXPECT_HR(S_FALSE, Stream(0).PushSample(sample));
    EXPECT_EQ(2, peer->calls.receive);
    // The buffer goes back before the filter stops. The platform allocator cannot free its memory
    // on decommit while a sample is still out.
    sample->Release();

    // The three values must arrive at the peer unchanged and in this order.
    EXPECT_HR(S_OK, Stream(0).SendNewSegment(100, 900, 1.5));
    EXPECT_EQ(100, peer->segmentStart);
    EXPECT_EQ(900, peer->segmentStop);
    EXPECT_EQ(1.5, peer->segmentRate);
    EXPECT_HR(S_OK, Stream(0).SendBeginFlush());
    EXPECT_HR(S_OK, Stream(0).SendEndFlush());
    EXPECT_HR(S_OK, Stream(0).SendEndOfStream());
    EXPECT_EQ(1, peer->calls.newSegment);
    EXPECT_EQ(1, peer->calls.beginFlush);
    EXPECT_EQ(1, peer->calls.endFlush);
    EXPECT_EQ(1, peer->calls.endOfStream);

    // Stopping decommits: the allocator gives no more buffers.
    ASSERT_HR(S_OK, filter_->Stop());
    EXPECT_HR(VFW_E_NOT_COMMITTED, Stream(0).AcquireBuffer(&sample));
}

TEST_F(PinTest, AllocatorNegotiationFallsBackToAnOwnAllocatorOrFails)
{
    struct Row {
        const char* what;
        bool peerAllocator;
        bool failFirstChoice;
        HRESULT chooseResult;
        HRESULT notifyResult;
        HRESULT expected;
        LONG chooseCalls, notifyCalls, peerDisconnects;
        bool ownAllocatorChosen;  // the second choice was the pin's own allocator
    };
    // The first row sizes two allocators but announces only the second, as the peer's own could
    // not be sized. In the second row both can be sized and both are refused, hence 2 and 2. The
    // last two rows have no peer allocator to start with, so there is one attempt. Each failure
    // disconnects the peer once, since it had already accepted the connection.
    const Row rows[] = {
        {"peer's allocator cannot be sized", true, true, S_OK, S_OK, S_OK, 2, 1, 0, true},
        {"peer refuses every allocator", true, false, S_OK, VFW_E_BADALIGN, VFW_E_BADALIGN, 2, 2, 1, true},
        {"no allocator can be sized", false, false, E_OUTOFMEMORY, S_OK, E_OUTOFMEMORY, 1, 0, 1, true},
        {"no peer allocator, own refused", false, false, S_OK, VFW_E_BADALIGN, VFW_E_BADALIGN, 1, 1, 1, true},
    };
    MakeFilter(1);
    IMemAllocator* peerAllocator = NewPlatformAllocator();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        StreamScript& s = Stream(0).Script();
        // The counters belong to the script, which outlives the row, while the peer and its
        // counters are new each time.
        s.chooseCalls = 0;
        s.chosenAllocators[0] = s.chosenAllocators[1] = nullptr;
        s.failFirstChoice = row.failFirstChoice;
        s.chooseResult = row.chooseResult;
        CFakeInputPin* peer = NewPeer();
        peer->script.allocator = row.peerAllocator ? peerAllocator : nullptr;
        peer->script.notifyResult = row.notifyResult;
        // Read after the peer's script has been given the allocator and before the connection, so
        // the difference later is only what connecting has left behind.
        ULONG peerAllocatorRefs = RefCountOf(peerAllocator);

        AM_MEDIA_TYPE mt = TypeOf(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx);
        EXPECT_HR(row.expected, Pin(0)->Connect(peer, &mt));
        EXPECT_EQ(row.chooseCalls, s.chooseCalls);
        EXPECT_EQ(row.notifyCalls, peer->calls.notifyAllocator);
        EXPECT_EQ(row.peerDisconnects, peer->calls.disconnect);
        // The last allocator tried is at index 1 after two choices and at index 0 after one.
        int last = row.chooseCalls - 1;
        EXPECT_EQ(row.ownAllocatorChosen, s.chosenAllocators[last] != peerAllocator);
        if (row.failFirstChoice) {
            // The second choice works on what the first left in the requirements.
            EXPECT_EQ(7, s.seenRequirements[1].cBuffers);
        }
        // Only a successful connection is taken down by hand. After a failed one the pin must
        // already have released everything, which the check below then confirms.
        if (SUCCEEDED(row.expected)) {
            EXPECT_EQ(peer->notified, Stream(0).Allocator());
            EXPECT_NE(peerAllocator, Stream(0).Allocator());
            ASSERT_HR(S_OK, Pin(0)->Disconnect());
            ASSERT_HR(S_OK, peer->Disconnect());
        }
        ExpectUnconnected(0, peer);
        // What the pin took of the peer's allocator it has given back (the
        // peer's record of the last notified allocator aside).
        ULONG heldByPeer = peer->notified == peerAllocator ? 1 : 0;
        EXPECT_EQ(peerAllocatorRefs + heldByPeer, RefCountOf(peerAllocator));
    }
    Stream(0).Script().failFirstChoice = false;
    Stream(0).Script().chooseResult = S_OK;
    peerAllocator->Release();
}

// ---------------------------------------------------------------------------
// Type negotiation

TEST_F(PinTest, ConnectWithAFullTypeTriesOnlyThatType)
{
    struct Row {
        const char* what;
        // S_FALSE counts as a refusal although it is a success code, so the pin may not test the
        // answer with SUCCEEDED alone.
        HRESULT ownRefusal;   // the pin refuses the type with this (S_OK: accepts)
        HRESULT peerRefusal;  // the peer refuses it with this (S_OK: accepts)
        HRESULT expected;
        LONG receiveConnectionCalls;
    };
    // General codes from the pin itself, E_FAIL, S_FALSE and E_INVALIDARG, are turned into
    // VFW_E_TYPE_NOT_ACCEPTED, while a more specific one is passed on. The peer's answer is
    // returned unchanged even when it is E_FAIL. The peer is not called at all when the pin has
    // already refused.
    const Row rows[] = {
        {"accepted by both", S_OK, S_OK, S_OK, 1},
        {"pin refuses with E_FAIL", E_FAIL, S_OK, VFW_E_TYPE_NOT_ACCEPTED, 0},
        {"pin refuses with S_FALSE", S_FALSE, S_OK, VFW_E_TYPE_NOT_ACCEPTED, 0},
        {"pin refuses with E_INVALIDARG", E_INVALIDARG, S_OK, VFW_E_TYPE_NOT_ACCEPTED, 0},
        {"pin refuses with a telling code", VFW_E_INVALIDMEDIATYPE, S_OK, VFW_E_INVALIDMEDIATYPE, 0},
        {"peer refuses", S_OK, VFW_E_TYPE_NOT_ACCEPTED, VFW_E_TYPE_NOT_ACCEPTED, 1},
        {"peer refuses with E_FAIL", S_OK, E_FAIL, E_FAIL, 1},
    };
    MakeFilter(1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        StreamScript& s = Stream(0).Script();
        // To refuse subtype A the stream is made to accept D only; to accept it, the list stays
        // empty.
        ScriptOwnTypes(s, {Audio(kSubB)}, row.ownRefusal == S_OK ? std::vector<GUID> {} : std::vector<GUID> {kSubD},
                       row.ownRefusal);
        CFakeInputPin* peer = NewPeer();
        peer->script.types = {Audio(kSubB), Audio(kSubC)};
        if (row.peerRefusal != S_OK) {
            peer->script.acceptedSubtypes = {kSubD};
            peer->script.refusal = row.peerRefusal;
        }
        AM_MEDIA_TYPE mt = TypeOf(MEDIATYPE_Audio, kSubA, FORMAT_WaveFormatEx);
        EXPECT_HR(row.expected, Pin(0)->Connect(peer, &mt));
        // Both sides list other types, but with a full type given neither list may be consulted,
        // not even after a refusal.
        EXPECT_EQ("A", Seen(s));
        EXPECT_EQ(row.receiveConnectionCalls, peer->calls.receiveConnection);
        if (row.expected == S_OK) {
            ASSERT_HR(S_OK, Pin(0)->Disconnect());
            ASSERT_HR(S_OK, peer->Disconnect());
        }
        ExpectUnconnected(0, peer);
    }
}

TEST_F(PinTest, ATypeThatCannotBeKeptFailsTheConnectionWithTheReason)
{
    // A type that claims a format block it does not have passes the stream's
    // own test (which accepts any type here) but cannot be copied as the
    // connection type: the connection fails with why, and nothing stays.
    MakeFilter(1);
    AM_MEDIA_TYPE claimsBlock = TypeOf(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx);
    // The size promises a structure that the null pointer on the next line does not deliver.
    claimsBlock.cbFormat = sizeof(WAVEFORMATEX);
    claimsBlock.pbFormat = nullptr;

    CFakeInputPin* peer = NewPeer();
    EXPECT_HR(E_INVALIDARG, Pin(0)->Connect(peer, &claimsBlock));
    // The pin makes its own copy of the type before it calls the peer, so the peer never learns of
    // a connection that could not be kept.
    EXPECT_EQ(0, peer->calls.receiveConnection);
    ExpectUnconnected(0, peer);

    CFakeInputPin* connector = NewPeer();
    // The receiving half must copy the type as well, and has to fail in the same way without
    // keeping the connector.
    EXPECT_HR(E_INVALIDARG, Pin(0)->ReceiveConnection(connector, &claimsBlock));
    ExpectUnconnected(0, connector);
}

TEST_F(PinTest, ConnectWithoutAFullTypeTriesThePeersTypesThenItsOwn)
{
    struct Row {
        const char* what;
        const AM_MEDIA_TYPE* pattern;  // null: no type given
        std::vector<Guids> peerTypes;
        bool peerEnumFails;
        // An empty list accepts everything, so the refusal code in the next field matters only
        // when there are entries here.
        std::vector<GUID> peerAccepts;  // empty: all
        HRESULT peerRefusal;
        std::vector<Guids> ownTypes;
        std::vector<GUID> ownAccepts;  // empty: all
        HRESULT ownRefusal;
        // When all types fail, plain codes such as E_FAIL are summed up as
        // VFW_E_NO_ACCEPTABLE_TYPES. A more specific refusal, from the peer or from the pin, is
        // reported instead and is not lost when a later type is refused too.
        HRESULT expected;
        char connectedAs;     // subtype letter of the connection
        // Comparing this with the next field shows who refused. A letter found here but not there
        // was refused by the pin, which is asked first; the peer hears only of types the pin has
        // accepted.
        const char* seen;     // subtypes the pin was asked about, in order
        const char* offered;  // subtypes the peer was offered, in order
    };
    // A type is partial when its major or format type is GUID_NULL; a missing
    // subtype alone leaves it a full type, tried as it is.
    static const AM_MEDIA_TYPE anyAudio = TypeOf(MEDIATYPE_Audio, GUID_NULL, GUID_NULL);
    // With a format type given this is a full type, so it goes to both sides with its null subtype
    // and neither list is read.
    static const AM_MEDIA_TYPE noSubtype = TypeOf(MEDIATYPE_Audio, GUID_NULL, FORMAT_WaveFormatEx);
    static const AM_MEDIA_TYPE audioC = TypeOf(MEDIATYPE_Audio, kSubC, GUID_NULL);
    static const AM_MEDIA_TYPE nothing = TypeOf(GUID_NULL, GUID_NULL, GUID_NULL);
    // In the first row the pin refuses A and takes B, so its own C is never tried. A refusal by
    // either side only moves the search on, through the peer's list and then the pin's own. A
    // partial type filters both lists before anybody is asked: the pattern for any audio drops the
    // video entry, so the pin sees B and C but not A, and a pattern that fits no entry leaves both
    // records empty.
    const Row rows[] = {
        {"peer's list comes first",
         nullptr,
         {Audio(kSubA), Audio(kSubB)},
         false,
         {},
         S_OK,
         {Audio(kSubC)},
         {kSubB, kSubC},
         E_FAIL,
         S_OK,
         'B',
         "AB",
         "B"},
        {"peer without an enumerator", nullptr, {}, true, {}, S_OK, {Audio(kSubC)}, {}, E_FAIL, S_OK, 'C', "C", "C"},
        {"peer's types refused, own type taken",
         nullptr,
         {Audio(kSubA)},
         false,
         {},
         S_OK,
         {Audio(kSubC)},
         {kSubC},
         E_FAIL,
         S_OK,
         'C',
         "AC",
         "C"},
        {"peer refuses, own type taken",
         nullptr,
         {Audio(kSubA)},
         false,
         {kSubC},
         E_FAIL,
         {Audio(kSubC)},
         {},
         E_FAIL,
         S_OK,
         'C',
         "AC",
         "AC"},
        {"nothing fits",
         nullptr,
         {Audio(kSubA)},
         false,
         {},
         S_OK,
         {Audio(kSubB)},
         {kSubD},
         E_FAIL,
         VFW_E_NO_ACCEPTABLE_TYPES,
         0,
         "AB",
         ""},
        {"empty lists", nullptr, {}, false, {}, S_OK, {}, {}, E_FAIL, VFW_E_NO_ACCEPTABLE_TYPES, 0, "", ""},
        {"plain peer refusals stay plain",
         nullptr,
         {Audio(kSubA)},
         false,
         {kSubD},
         E_FAIL,
         {Audio(kSubB)},
         {},
         E_FAIL,
         VFW_E_NO_ACCEPTABLE_TYPES,
         0,
         "AB",
         "AB"},
        {"a telling peer refusal is reported",
         nullptr,
         {Audio(kSubA)},
         false,
         {kSubD},
         VFW_E_INVALIDMEDIATYPE,
         {Audio(kSubB)},
         {},
         E_FAIL,
         VFW_E_INVALIDMEDIATYPE,
         0,
         "AB",
         "AB"},
        {"a telling refusal of the pin is reported",
         nullptr,
         {Audio(kSubA)},
         false,
         {},
         S_OK,
         {Audio(kSubB)},
         {kSubD},
         VFW_E_INVALIDMEDIATYPE,
         VFW_E_INVALIDMEDIATYPE,
         0,
         "AB",
         ""},
        {"partial type without subtype",
         &anyAudio,
         {Video(kSubA), Audio(kSubB), Audio(kSubC)},
         false,
         {},
         S_OK,
         {Audio(kSubD)},
         {kSubC},
         E_FAIL,
         S_OK,
         'C',
         "BC",
         "C"},
        {"partial type naming a subtype",
         &audioC,
         {Audio(kSubB), Audio(kSubC)},
         false,
         {},
         S_OK,
         {Audio(kSubC)},
         {},
         E_FAIL,
         S_OK,
         'C',
         "C",
         "C"},
        {"pattern that fits nothing",
         &audioC,
         {Audio(kSubA)},
         false,
         {},
         S_OK,
         {Audio(kSubB)},
         {},
         E_FAIL,
         VFW_E_NO_ACCEPTABLE_TYPES,
         0,
         "",
         ""},
        {"a type without subtype but with a format is full",
         &noSubtype,
         {Audio(kSubA)},
         false,
         {},
         S_OK,
         {Audio(kSubB)},
         {},
         E_FAIL,
         S_OK,
         '?',
         "?",
         "?"},
        {"all-null pattern fits everything",
         &nothing,
         {Video(kSubA)},
         false,
         {},
         S_OK,
         {},
         {},
         E_FAIL,
         S_OK,
         'A',
         "A",
         "A"},
    };
    MakeFilter(1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        StreamScript& s = Stream(0).Script();
        ScriptOwnTypes(s, row.ownTypes, row.ownAccepts, row.ownRefusal);
        // A new peer for each row, so its record of offered subtypes starts empty.
        CFakeInputPin* peer = NewPeer();
        peer->script.types = row.peerTypes;
        peer->script.enumFails = row.peerEnumFails;
        peer->script.acceptedSubtypes = row.peerAccepts;
        peer->script.refusal = row.peerRefusal;

        EXPECT_HR(row.expected, Pin(0)->Connect(peer, row.pattern));
        EXPECT_EQ(row.seen, Seen(s));
        std::string offered;
        for (const GUID& g : peer->offeredSubtypes)
            offered += SubName(g);
        EXPECT_EQ(row.offered, offered);
        if (row.expected == S_OK) {
            AM_MEDIA_TYPE current = {};
            ASSERT_HR(S_OK, Pin(0)->ConnectionMediaType(&current));
            // Checks the type the pin has kept, which must be the one that succeeded and not the
            // pattern or a candidate refused earlier.
            EXPECT_EQ(row.connectedAs, SubName(current.subtype));
            // Both ends are taken down before the next row, because the pin would otherwise answer
            // that it is already connected.
            ASSERT_HR(S_OK, Pin(0)->Disconnect());
            ASSERT_HR(S_OK, peer->Disconnect());
        }
        ExpectUnconnected(0, peer);
    }
}

TEST_F(PinTest, NegotiationStopsAtTheFirstConnectionWhateverItsSuccessCode)
{
    MakeFilter(1);
    // Makes the stream end a successful connection with a success code other than S_OK.
    Stream(0).Script().finishSuccess = S_FALSE;
    CFakeInputPin* peer = NewPeer();
    peer->script.types = {Audio(kSubA), Audio(kSubB)};
    EXPECT_HR(S_OK, Pin(0)->Connect(peer, nullptr));
    // A negotiation loop that compared with S_OK would go on to B while the pin was already
    // connected to the peer. The loop has to stop at any success, and the caller is given S_OK.
    EXPECT_EQ("A", Seen(Stream(0).Script()));
    EXPECT_EQ(1, peer->calls.receiveConnection);
    IPin* connected = nullptr;
    ASSERT_HR(S_OK, Pin(0)->ConnectedTo(&connected));
    EXPECT_EQ(static_cast<IPin*>(peer), connected);
    connected->Release();
    Stream(0).Script().finishSuccess = S_OK;
}

// ---------------------------------------------------------------------------
// The IPin rules

TEST_F(PinTest, ConnectionRulesAndStateGuards)
{
    MakeFilter(2);
    AM_MEDIA_TYPE mt = TypeOf(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx);
    EXPECT_HR(E_POINTER, Pin(0)->Connect(nullptr, &mt));

    CFakeInputPin* outputPeer = NewPeer();
    // An output pin can only be joined to an input pin, so the peer's direction is checked and a
    // wrong one leaves no trace on either side.
    outputPeer->script.direction = PINDIR_OUTPUT;
    EXPECT_HR(VFW_E_INVALID_DIRECTION, Pin(0)->Connect(outputPeer, &mt));
    ExpectUnconnected(0, outputPeer);
    CFakeInputPin* noTransport = NewPeer();
    // Without the memory transport interface no sample could ever be delivered, so the connection
    // is refused before the peer is asked to receive it.
    noTransport->script.memInput = false;
    EXPECT_HR(E_NOINTERFACE, Pin(0)->Connect(noTransport, &mt));
    EXPECT_EQ(0, noTransport->calls.receiveConnection);
    ExpectUnconnected(0, noTransport);

    CFakeInputPin* peer = ConnectStream(0);
    CFakeInputPin* other = NewPeer();
    // The refused attempt must not disturb the existing connection: the peer keeps its connector
    // and the stream its allocator.
    EXPECT_HR(VFW_E_ALREADY_CONNECTED, Pin(0)->Connect(other, &mt));
    EXPECT_EQ(0, other->calls.receiveConnection);
    EXPECT_EQ(Pin(0), peer->Connector());
    EXPECT_NE(nullptr, Stream(0).Allocator());

    // While the filter runs, connections do not change.
    ASSERT_HR(S_OK, filter_->Pause());
    // Paused already counts as not stopped. Stream 1 has no connection, so only the state of the
    // filter can be the reason here.
    EXPECT_HR(VFW_E_NOT_STOPPED, Pin(1)->Connect(other, &mt));
    EXPECT_HR(VFW_E_NOT_STOPPED, Pin(0)->Disconnect());
    EXPECT_HR(VFW_E_NOT_STOPPED, Pin(1)->ReceiveConnection(other, &mt));
    EXPECT_EQ(Pin(0), peer->Connector());
    ASSERT_HR(S_OK, filter_->Stop());
    // Only the connected pin takes part when the filter leaves the stopped state; the unconnected
    // one is not activated.
    EXPECT_EQ(1, Stream(0).Script().activateCalls);
    EXPECT_EQ(0, Stream(1).Script().activateCalls);

    // The receiving half, as an output pin answers it.
    CFakeInputPin* connector = NewPeer();
    connector->script.direction = PINDIR_OUTPUT;
    EXPECT_HR(E_POINTER, Pin(1)->ReceiveConnection(nullptr, &mt));
    EXPECT_HR(E_POINTER, Pin(1)->ReceiveConnection(connector, nullptr));
    // For an output pin the connector has to be an input pin, so this one has the wrong direction.
    EXPECT_HR(VFW_E_INVALID_DIRECTION, Pin(1)->ReceiveConnection(connector, &mt));
    // The connector still has the wrong direction, yet the answer names the existing connection,
    // so that test comes first.
    EXPECT_HR(VFW_E_ALREADY_CONNECTED, Pin(0)->ReceiveConnection(connector, &mt));
    // None of the refused calls may have kept a reference to the connector.
    EXPECT_EQ(1, connector->Refs());
}

TEST_F(PinTest, PlainPinCallsAndDeliveryWithoutAPeer)
{
    MakeFilter(1);
    IPin* pin = Pin(0);
    struct Grant {
        const IID* iid;
        HRESULT expected;
    };
    // An output pin sends samples, so it does not offer the receiving interface. The filter is a
    // separate object and cannot be reached by querying its pin.
    const Grant grants[] = {{&IID_IUnknown, S_OK},
                            {&IID_IPin, S_OK},
                            {&IID_IQualityControl, S_OK},
                            {&IID_IMemInputPin, E_NOINTERFACE},
                            {&IID_IBaseFilter, E_NOINTERFACE},
                            {&IID_IMediaSeeking, E_NOINTERFACE}};
    for (const Grant& g : grants) {
        // The junk value shows that a refused query sets its output to null, as COM requires.
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_HR(g.expected, pin->QueryInterface(*g.iid, &out));
        if (SUCCEEDED(g.expected)) {
            static_cast<IUnknown*>(out)->Release();
        } else {
            EXPECT_EQ(nullptr, out);
        }
    }

    AM_MEDIA_TYPE pcm = TypeOf(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx);
    AM_MEDIA_TYPE other = TypeOf(MEDIATYPE_Audio, kSubA, FORMAT_WaveFormatEx);
    StreamScript& s = Stream(0).Script();
    // The stream accepts PCM and nothing else, so the second type below is refused with whatever
    // code the script holds at that moment.
    ScriptOwnTypes(s, {PcmGuids()}, {MEDIASUBTYPE_PCM}, E_FAIL);
    EXPECT_HR(S_OK, pin->QueryAccept(&pcm));
    // QueryAccept answers yes or no. Three different refusals of the stream, E_FAIL here and two
    // more below, must all come out as S_FALSE.
    EXPECT_HR(S_FALSE, pin->QueryAccept(&other));
    s.refusal = VFW_E_INVALIDMEDIATYPE;
    EXPECT_HR(S_FALSE, pin->QueryAccept(&other));
    s.refusal = S_FALSE;
    EXPECT_HR(S_FALSE, pin->QueryAccept(&other));
    EXPECT_HR(E_POINTER, pin->QueryAccept(nullptr));

    EXPECT_HR(E_POINTER, pin->ConnectedTo(nullptr));
    EXPECT_HR(E_POINTER, pin->ConnectionMediaType(nullptr));
    EXPECT_HR(E_POINTER, pin->QueryPinInfo(nullptr));
    EXPECT_HR(E_POINTER, pin->QueryDirection(nullptr));
    EXPECT_HR(E_POINTER, pin->EnumMediaTypes(nullptr));
    EXPECT_HR(E_NOTIMPL, pin->QueryInternalConnections(nullptr, nullptr));
    // Input-side calls on an output pin.
    EXPECT_HR(E_UNEXPECTED, pin->EndOfStream());
    EXPECT_HR(E_UNEXPECTED, pin->BeginFlush());
    EXPECT_HR(E_UNEXPECTED, pin->EndFlush());
    // Unlike the three calls before it, this one is accepted on an output pin and has no effect on
    // delivery that the test could see.
    EXPECT_HR(S_OK, pin->NewSegment(0, 10, 1.0));
    IQualityControl* quality = nullptr;
    ASSERT_HR(S_OK, pin->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&quality)));
    Quality q = {};
    // The pin offers the interface but does not handle quality messages itself, while setting or
    // clearing a sink succeeds.
    EXPECT_HR(E_NOTIMPL, quality->Notify(filter_, q));
    EXPECT_HR(S_OK, quality->SetSink(quality));
    EXPECT_HR(S_OK, quality->SetSink(nullptr));
    quality->Release();

    ITestStreamControl& stream = Stream(0);
    IMediaSample* sample = reinterpret_cast<IMediaSample*>(0x1);
    // Without a connection there is no allocator to ask. This call reports that with a different
    // code than commit and decommit do at the end of the test.
    EXPECT_HR(E_NOINTERFACE, stream.AcquireBuffer(&sample));
    // The connection is tested before the sample is used, so even a null sample gets the
    // not-connected answer.
    EXPECT_HR(VFW_E_NOT_CONNECTED, stream.PushSample(nullptr));
    EXPECT_HR(VFW_E_NOT_CONNECTED, stream.SendEndOfStream());
    EXPECT_HR(VFW_E_NOT_CONNECTED, stream.SendBeginFlush());
    EXPECT_HR(VFW_E_NOT_CONNECTED, stream.SendEndFlush());
    EXPECT_HR(VFW_E_NOT_CONNECTED, stream.SendNewSegment(0, 1, 1.0));
    EXPECT_HR(VFW_E_NO_ALLOCATOR, stream.CommitAllocator());
    EXPECT_HR(VFW_E_NO_ALLOCATOR, stream.DecommitAllocator());
}

// ---------------------------------------------------------------------------
// The media type enumerator

struct TypeStep {
    EnumOp op;
    // How many types to ask for or to skip; it has no meaning for a reset or a clone.
    ULONG count;
    HRESULT expected;
    ULONG fetched;
    const char* types;  // subtype letters of the types returned
};

struct TypeEnumCase {
    // The steps of a case run on the same enumerator, each starting at the position the one before
    // it left.
    const char* what;
    std::vector<Guids> own;
    std::vector<TypeStep> steps;
};

TEST_F(PinTest, MediaTypeEnumeratorFollowsItsScripts)
{
    const std::vector<Guids> one = {Audio(kSubA)};
    const std::vector<Guids> two = {Audio(kSubA), Audio(kSubB)};
    // Next past the end returns S_FALSE but still hands over what was left, so a request for 2 of
    // 1 fetches one. Leaving out the count is allowed only when asking for one type, since a short
    // result could not be told otherwise. After the skip by 0xFFFFFFFF nothing may be left: the
    // position must not wrap or turn negative and start over.
    const TypeEnumCase cases[] = {
        {"one type, then no more", one, {{EnumOp::Next, 1, S_OK, 1, "A"}, {EnumOp::Next, 1, S_FALSE, 0, ""}}},
        {"skip one, then past the end", one, {{EnumOp::Skip, 1, S_OK, 0, ""}, {EnumOp::Skip, 1, S_FALSE, 0, ""}}},
        {"skip none", one, {{EnumOp::Skip, 0, S_OK, 0, ""}, {EnumOp::Next, 1, S_OK, 1, "A"}}},
        {"ask for none", one, {{EnumOp::Next, 0, S_OK, 0, ""}}},
        {"more than there are", one, {{EnumOp::Next, 2, S_FALSE, 1, "A"}}},
        {"more than one without a count", one, {{EnumOp::NextNoCount, 2, E_INVALIDARG, 0, ""}}},
        {"one without a count", one, {{EnumOp::NextNoCount, 1, S_OK, 1, "A"}}},
        {"reset after the end",
         one,
         {{EnumOp::Next, 2, S_FALSE, 1, "A"}, {EnumOp::Reset, 0, S_OK, 0, ""}, {EnumOp::Next, 1, S_OK, 1, "A"}}},
        {"two at once", two, {{EnumOp::Next, 2, S_OK, 2, "AB"}, {EnumOp::Next, 1, S_FALSE, 0, ""}}},
        {"a clone continues",
         two,
         {{EnumOp::Next, 1, S_OK, 1, "A"},
          {EnumOp::CloneAndSwitch, 0, S_OK, 0, ""},
          {EnumOp::Next, 2, S_FALSE, 1, "B"}}},
        {"skip to the second", two, {{EnumOp::Skip, 1, S_OK, 0, ""}, {EnumOp::Next, 1, S_OK, 1, "B"}}},
        {"skip far past the end", two, {{EnumOp::Skip, 0xFFFFFFFF, S_FALSE, 0, ""}, {EnumOp::Next, 1, S_FALSE, 0, ""}}},
    };
    MakeFilter(1);
    for (const TypeEnumCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The type list has to be in place before the enumerator is created. The acceptance rules
        // play no part here, because listing types does not test them.
        ScriptOwnTypes(Stream(0).Script(), c.own, {}, E_FAIL);
        IEnumMediaTypes* e = nullptr;
        ASSERT_HR(S_OK, Pin(0)->EnumMediaTypes(&e));
        int stepNumber = 0;
        for (const TypeStep& step : c.steps) {
            SCOPED_TRACE(testing::Message() << "step " << stepNumber++);
            // Three cleared slots for requests of at most two, so unfilled ones stay null and are
            // passed over when the letters are gathered.
            AM_MEDIA_TYPE* types[3] = {};
            // A fatal failure inside the helper would only leave the helper. Without this check
            // the loop would go on with results it cannot rely on.
            ASSERT_NO_FATAL_FAILURE(ApplyEnumOp(e, step.op, step.count, step.expected, step.fetched, types));
            std::string got;
            for (AM_MEDIA_TYPE* mt : types) {
                if (!mt)
                    continue;
                got += SubName(mt->subtype);
                EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Audio, mt->majortype));
                EXPECT_TRUE(IsEqualGUID(FORMAT_WaveFormatEx, mt->formattype));
                // Each type returned is a separate block of task memory that now belongs to the
                // caller.
                fakepeer::DeleteTaskType(mt);
            }
            EXPECT_EQ(step.types, got);
        }
        e->Release();
    }
}

TEST_F(PinTest, MediaTypeEnumeratorVersionNullPointersAndLifetime)
{
    MakeFilter(1);
    IEnumMediaTypes* e = nullptr;
    ASSERT_HR(S_OK, Pin(0)->EnumMediaTypes(&e));
    EXPECT_EQ(2u, RefCountOf(filter_));  // through the pin, the enumerator holds the filter
    EXPECT_HR(E_POINTER, e->Next(1, nullptr, nullptr));
    EXPECT_HR(E_POINTER, e->Clone(nullptr));
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_HR(E_NOINTERFACE, e->QueryInterface(IID_IEnumPins, &out));
    EXPECT_EQ(nullptr, out);
    ASSERT_HR(S_OK, e->QueryInterface(IID_IEnumMediaTypes, &out));
    EXPECT_EQ(static_cast<void*>(e), out);
    // The query returned the same object with one more reference; releasing it leaves the one from
    // EnumMediaTypes.
    EXPECT_EQ(1u, e->Release());

    // A changed type list: no resynchronisation, until Reset.
    Stream(0).Script().mediaTypeVersion = 2;
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG fetched = 99;
    EXPECT_HR(VFW_E_ENUM_OUT_OF_SYNC, e->Next(1, &mt, &fetched));
    EXPECT_EQ(nullptr, mt);
    // Skipping nothing does not move the position and succeeds even out of step, while a skip by
    // one is refused.
    EXPECT_HR(S_OK, e->Skip(0));
    EXPECT_HR(VFW_E_ENUM_OUT_OF_SYNC, e->Skip(1));
    IEnumMediaTypes* clone = reinterpret_cast<IEnumMediaTypes*>(0x1);
    EXPECT_HR(VFW_E_ENUM_OUT_OF_SYNC, e->Clone(&clone));
    // The junk value set above must be replaced by null, so that a caller cannot mistake it for a
    // clone.
    EXPECT_EQ(nullptr, clone);
    // Reset takes over the current version and goes back to the start, which makes the enumerator
    // usable again.
    ASSERT_HR(S_OK, e->Reset());
    ASSERT_HR(S_OK, e->Next(1, &mt, &fetched));
    EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_PCM, mt->subtype));
    fakepeer::DeleteTaskType(mt);
    Stream(0).Script().mediaTypeVersion = 1;

    filter_->Release();
    // Cleared because the reference has just been given up here, so nothing later can use or
    // release it again.
    filter_ = nullptr;
    // The enumerator still keeps the pin and with it the filter alive, so the module must not be
    // unloaded although the test has let go of the filter.
    EXPECT_HR(S_FALSE, module_.CanUnloadNow());
    LONG destroyedBefore = destroyed_();
    EXPECT_EQ(0u, e->Release());
    // The last release of the enumerator also drops the last reference to the filter, which is
    // destroyed at once.
    EXPECT_EQ(destroyedBefore + 1, destroyed_());
}

}  // namespace
