// The object base, the class factory and the server entry points, driven
// through a test server DLL exactly as a COM client drives a server.
#include "framework/com_object.h"
#include "framework/com_ptr.h"
#include "framework/sync.h"
#include "framework/tests/test_support.h"

#include <ocidl.h>

#include <atomic>
#include <thread>
#include <vector>

using qbxtest::ComServerModule;
using qbxtest::RefCountOf;

namespace {

// {5E0C4B7A-3F21-4C8E-9D0B-6A1F2E3D4C5B}, the test module's only class.
const CLSID kTestClsid = {0x5e0c4b7a, 0x3f21, 0x4c8e, {0x9d, 0x0b, 0x6a, 0x1f, 0x2e, 0x3d, 0x4c, 0x5b}};
// A class the module does not serve.
const CLSID kOtherClsid = {0x5e0c4b7a, 0x3f21, 0x4c8e, {0x9d, 0x0b, 0x6a, 0x1f, 0x2e, 0x3d, 0x4c, 0x5c}};

// A marker address preset in out parameters, so that a test can tell a pointer that was left alone
// from one that was set to null. It is compared, not dereferenced.
void* const kUntouched = reinterpret_cast<void*>(0x1234);

// Googletest builds a new fixture for each test, so each one loads the server through its own
// module_ and steers it only through the exports. SetUp and TearDown demand the same idle state,
// so a leaked object or lock is reported by the test that caused it.
class ComServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(module_.Loaded());
        setCreateMode_ = module_.Export<void (*)(LONG)>("ComTestSetCreateMode");
        destroyed_ = module_.Export<LONG (*)()>("ComTestDestroyedObjects");
        live_ = module_.Export<LONG (*)()>("ComTestLiveObjects");
        locks_ = module_.Export<LONG (*)()>("ComTestServerLocks");
        ASSERT_TRUE(setCreateMode_ && destroyed_ && live_ && locks_);
        setCreateMode_(0);
        ASSERT_EQ(0, live_());
        ASSERT_HR(S_OK, module_.CanUnloadNow());
    }

    void TearDown() override
    {
        setCreateMode_(0);
        // Every test releases all it made: nothing may keep the module alive.
        EXPECT_EQ(0, live_());
        // Checked apart from CanUnloadNow, because a negative lock count also reads as unlocked
        // there: a test that ends at -1 would pass the next check but fails this one.
        EXPECT_EQ(0, locks_());
        EXPECT_HR(S_OK, module_.CanUnloadNow());
    }

    // Returns a new factory whose single reference belongs to the caller. A failure is recorded
    // without ending the test and out stays null unless the call wrote to it, so callers check the
    // pointer before use.
    IClassFactory* Factory()
    {
        void* out = nullptr;
        EXPECT_HR(S_OK, module_.GetClassObject(kTestClsid, IID_IClassFactory, &out));
        return static_cast<IClassFactory*>(out);
    }

    // The function pointers below lead into this DLL and are valid only while module_ keeps it
    // loaded.
    ComServerModule module_ {"com_test_module.dll"};
    void (*setCreateMode_)(LONG) = nullptr;
    LONG (*destroyed_)() = nullptr;
    LONG (*live_)() = nullptr;
    LONG (*locks_)() = nullptr;
};

// Crosses two classes with three interfaces. The last row settles the order: class and interface
// are both wrong there, and E_NOINTERFACE rather than CLASS_E_CLASSNOTAVAILABLE shows that the
// interface is looked at first.
TEST_F(ComServerTest, GetClassObjectChecksInterfaceBeforeClass)
{
    struct Case {
        const CLSID* clsid;
        const IID* iid;
        HRESULT expected;
    };
    const Case cases[] = {
        {&kTestClsid, &IID_IClassFactory, S_OK},
        {&kTestClsid, &IID_IUnknown, S_OK},
        {&kTestClsid, &IID_IPersist, E_NOINTERFACE},
        {&kOtherClsid, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {&kOtherClsid, &IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE},
        {&kOtherClsid, &IID_IPersist, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        // c refers to the array element itself, so the subtraction gives its index: a failure in
        // the third row is reported as case 2.
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        void* out = kUntouched;
        EXPECT_HR(c.expected, module_.GetClassObject(*c.clsid, *c.iid, &out));
        if (SUCCEEDED(c.expected)) {
            // Fatal on purpose: the lines below call through the pointer, which must not be the
            // marker.
            ASSERT_NE(kUntouched, out);
            // Both accepted interfaces begin with the three IUnknown methods, so the untyped
            // pointer can be used as an IUnknown in either case.
            EXPECT_EQ(1u, RefCountOf(static_cast<IUnknown*>(out)));
            EXPECT_EQ(0u, static_cast<IUnknown*>(out)->Release());
        } else {
            // A refused GetClassObject leaves the out parameter as it was, whereas the factory's
            // own QueryInterface sets it to null on refusal.
            EXPECT_EQ(kUntouched, out);
        }
    }
    EXPECT_HR(E_POINTER, module_.GetClassObject(kTestClsid, IID_IClassFactory, nullptr));
}

TEST_F(ComServerTest, EachCallMakesItsOwnFactory)
{
    IClassFactory* first = Factory();
    IClassFactory* second = Factory();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    // Factories count as live objects too, so one that a client still holds is enough to keep the
    // module loaded.
    EXPECT_EQ(2, live_());
    EXPECT_HR(S_FALSE, module_.CanUnloadNow());
    EXPECT_EQ(0u, first->Release());
    EXPECT_EQ(1, live_());
    EXPECT_EQ(0u, second->Release());
}

TEST_F(ComServerTest, FactoryQueryInterface)
{
    IClassFactory* factory = Factory();
    ASSERT_TRUE(factory);
    EXPECT_EQ(1u, RefCountOf(factory));

    void* out = nullptr;
    EXPECT_HR(S_OK, factory->QueryInterface(IID_IClassFactory, &out));
    EXPECT_EQ(factory, out);
    EXPECT_EQ(2u, RefCountOf(factory));
    EXPECT_HR(S_OK, factory->QueryInterface(IID_IUnknown, &out));
    EXPECT_EQ(static_cast<IUnknown*>(factory), out);
    // One reference from Factory() and one from each successful query. The refusals below must add
    // none, which the releases at the end confirm by counting 2, 1, 0.
    EXPECT_EQ(3u, RefCountOf(factory));

    out = kUntouched;
    EXPECT_HR(E_NOINTERFACE, factory->QueryInterface(IID_IPersist, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_HR(E_POINTER, factory->QueryInterface(IID_IUnknown, nullptr));

    EXPECT_EQ(2u, factory->Release());
    EXPECT_EQ(1u, factory->Release());
    EXPECT_EQ(0u, factory->Release());
}

TEST_F(ComServerTest, LockServerKeepsModuleLoaded)
{
    IClassFactory* factory = Factory();
    ASSERT_TRUE(factory);
    EXPECT_HR(S_OK, factory->LockServer(TRUE));
    factory->Release();
    // With the factory gone no object is alive, so the S_FALSE that follows can come only from the
    // server lock. The lock belongs to the module, not to the factory that took it.
    EXPECT_EQ(0, live_());
    EXPECT_HR(S_FALSE, module_.CanUnloadNow());

    factory = Factory();
    EXPECT_HR(S_OK, factory->LockServer(FALSE));
    EXPECT_HR(S_FALSE, module_.CanUnloadNow());  // the factory itself still lives
    factory->Release();
    EXPECT_HR(S_OK, module_.CanUnloadNow());

    // More unlocks than locks count as unlocked.
    factory = Factory();
    EXPECT_HR(S_OK, factory->LockServer(FALSE));
    // The count is not clamped at zero: it goes from 0 to -1, and the module must still report
    // that it can unload.
    EXPECT_EQ(-1, locks_());
    factory->Release();
    EXPECT_HR(S_OK, module_.CanUnloadNow());
    factory = Factory();
    // Brings the count from -1 back to 0, which TearDown requires.
    EXPECT_HR(S_OK, factory->LockServer(TRUE));
    factory->Release();
}

TEST_F(ComServerTest, CreatedObjectHoldsOnlyTheCallersReference)
{
    IClassFactory* factory = Factory();
    ASSERT_TRUE(factory);
    IPersist* persist = nullptr;
    ASSERT_HR(S_OK, factory->CreateInstance(nullptr, IID_IPersist, reinterpret_cast<void**>(&persist)));
    // The factory goes first, so the live count of 1 and the S_FALSE below are due to the created
    // object alone. It also shows that the object does not keep its factory alive.
    EXPECT_EQ(0u, factory->Release());
    EXPECT_EQ(1, live_());
    EXPECT_HR(S_FALSE, module_.CanUnloadNow());
    EXPECT_EQ(1u, RefCountOf(persist));

    CLSID clsid = GUID_NULL;
    EXPECT_HR(S_OK, persist->GetClassID(&clsid));
    EXPECT_TRUE(IsEqualCLSID(kTestClsid, clsid));

    // A free-standing object's interfaces all lead to its own IUnknown.
    IUnknown* unknown = nullptr;
    EXPECT_HR(S_OK, persist->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)));
    // Both pointers share one count: the query through persist raised it from 1 to 2, and the
    // query through unknown raises it to 3. The releases below then return 2, 1 and finally 0,
    // whichever interface they go through.
    EXPECT_EQ(2u, RefCountOf(persist));
    void* again = nullptr;
    EXPECT_HR(S_OK, unknown->QueryInterface(IID_IPersist, &again));
    EXPECT_EQ(persist, again);
    EXPECT_EQ(2u, unknown->Release());
    EXPECT_EQ(1u, persist->Release());

    // The counter is only ever raised while the module stays loaded, so tests compare it with a
    // value read just before the step they examine.
    const LONG destroyedBefore = destroyed_();
    EXPECT_EQ(0u, persist->Release());
    EXPECT_EQ(destroyedBefore + 1, destroyed_());
}

// The factory has to make the object before it can ask it for an interface. When the object
// refuses, nobody else holds it, so the factory must destroy it: one more destroyed object, a null
// result and no live object besides the factory.
TEST_F(ComServerTest, RefusedInterfaceDestroysTheObject)
{
    IClassFactory* factory = Factory();
    ASSERT_TRUE(factory);
    const LONG destroyedBefore = destroyed_();
    void* out = kUntouched;
    EXPECT_HR(E_NOINTERFACE, factory->CreateInstance(nullptr, IID_IPersistStream, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(destroyedBefore + 1, destroyed_());
    EXPECT_EQ(1, live_());  // the factory alone
    EXPECT_HR(E_POINTER, factory->CreateInstance(nullptr, IID_IPersist, nullptr));
    factory->Release();
}

// Drives the three faulty answers a create function can give; the mode numbers are those of
// CreateMode in the test module. A failure code set by the function must reach the caller
// unchanged, and a null without one must become E_OUTOFMEMORY.
TEST_F(ComServerTest, CreateFunctionFailures)
{
    struct Case {
        LONG mode;
        HRESULT expected;
        LONG destroyed;  // objects the factory had to delete
    };
    const Case cases[] = {
        {1, E_OUTOFMEMORY, 0},   // null with a success code
        {2, E_ACCESSDENIED, 0},  // null with its own failure code
        {3, E_FAIL, 1},          // an object together with a failure code
    };
    IClassFactory* factory = Factory();
    ASSERT_TRUE(factory);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "create mode " << c.mode);
        setCreateMode_(c.mode);
        const LONG destroyedBefore = destroyed_();
        void* out = kUntouched;
        EXPECT_HR(c.expected, factory->CreateInstance(nullptr, IID_IPersist, &out));
        EXPECT_EQ(destroyedBefore + c.destroyed, destroyed_());
        // Only the factory may be left after each row. In mode 3 an object that was not deleted
        // would make this 2.
        EXPECT_EQ(1, live_());
    }
    factory->Release();
}

// A hand-written outer object that aggregates the test object and exposes its
// IPersist as its own.
class OuterObject : public IUnknown {
public:
    // Passes itself as the outer and asks for IUnknown, the only interface that may be requested
    // when aggregating. What comes back is the inner object's own unknown, whose count governs the
    // inner object's life.
    HRESULT Aggregate(IClassFactory* factory)
    {
        return factory->CreateInstance(this, IID_IUnknown, reinterpret_cast<void**>(&inner_));
    }
    IUnknown* Inner() const { return inner_; }
    ULONG References() const { return refs_; }
    // Gives up the only reference to the inner object, which destroys it. Clearing the pointer
    // makes QueryInterface refuse IPersist from then on instead of calling into a deleted object.
    void ReleaseInner()
    {
        inner_->Release();
        inner_ = nullptr;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown)) {
            *out = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        // No AddRef here: the inner object counts the IPersist it hands out on its outer, which is
        // this object. Adding one here would count the same pointer twice.
        if (IsEqualIID(iid, IID_IPersist) && inner_)
            return inner_->QueryInterface(iid, out);
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    // Never deletes, since the object lives in the test's scope. The count is plain because a
    // single thread uses it.
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; }

private:
    IUnknown* inner_ = nullptr;
    ULONG refs_ = 1;
};

TEST_F(ComServerTest, AggregatedObjectAnswersForItsOuter)
{
    IClassFactory* factory = Factory();
    ASSERT_TRUE(factory);
    OuterObject outer;

    void* out = kUntouched;
    EXPECT_HR(E_NOINTERFACE, factory->CreateInstance(&outer, IID_IPersist, &out));
    // Asking for anything but IUnknown while aggregating is refused with the out parameter left
    // alone, unlike the refusal of an unknown interface, which sets it to null. The live count
    // shows that no object stays behind.
    EXPECT_EQ(kUntouched, out);
    EXPECT_EQ(1, live_());

    ASSERT_HR(S_OK, outer.Aggregate(factory));
    factory->Release();
    ASSERT_NE(nullptr, outer.Inner());
    // The inner object must not count its pointer to the outer. If it did, each would hold the
    // other and neither could reach zero.
    EXPECT_EQ(1u, outer.References());
    EXPECT_EQ(1u, RefCountOf(outer.Inner()));

    // The inner unknown grants IPersist; its reference lands on the outer.
    IPersist* persist = nullptr;
    ASSERT_HR(S_OK, outer.Inner()->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)));
    EXPECT_EQ(2u, outer.References());
    EXPECT_EQ(1u, RefCountOf(outer.Inner()));

    // The exposed interface's IUnknown is the outer object's.
    IUnknown* identity = nullptr;
    EXPECT_HR(S_OK, persist->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
    EXPECT_EQ(static_cast<IUnknown*>(&outer), identity);
    // The outer's count runs 1, 2 for persist, 3 for identity, back to 2 on its release, 3 for the
    // second IPersist, and 1 after the two releases. The inner count stays out of this.
    EXPECT_EQ(3u, outer.References());
    identity->Release();
    void* again = nullptr;
    EXPECT_HR(S_OK, persist->QueryInterface(IID_IPersist, &again));  // through the outer
    EXPECT_EQ(persist, again);
    persist->Release();
    persist->Release();
    EXPECT_EQ(1u, outer.References());

    const LONG destroyedBefore = destroyed_();
    outer.ReleaseInner();
    EXPECT_EQ(destroyedBefore + 1, destroyed_());
}

// Four threads each make 20000 balanced rounds on the same factory, object and lock count. An
// increment or decrement that is not atomic could lose an update and leave a final count off its
// starting value.
TEST_F(ComServerTest, CountsStayExactUnderConcurrentCalls)
{
    IClassFactory* factory = Factory();
    IPersist* persist = nullptr;
    ASSERT_HR(S_OK, factory->CreateInstance(nullptr, IID_IPersist, reinterpret_cast<void**>(&persist)));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The threads borrow raw pointers. The test's own two references keep both objects alive
        // until every thread has been joined.
        threads.emplace_back([factory, persist] {
            for (int i = 0; i < 20000; ++i) {
                factory->AddRef();
                factory->LockServer(TRUE);
                persist->AddRef();
                persist->Release();
                factory->LockServer(FALSE);
                factory->Release();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(0, locks_());
    EXPECT_EQ(1u, RefCountOf(factory));
    EXPECT_EQ(1u, RefCountOf(persist));
    EXPECT_EQ(0u, persist->Release());
    EXPECT_EQ(0u, factory->Release());
}

// ---------------------------------------------------------------------------
// The loader's entry point.

LONG g_detachCalls = 0;
// Called from inside the DLL while it is being unloaded. The flag is tested first, so only the
// unload notice for the test class is counted.
void OnDetach(BOOL loading, const CLSID* clsid)
{
    if (!loading && IsEqualCLSID(*clsid, kTestClsid))
        ++g_detachCalls;
}

// Does not use the fixture, because it unloads the module itself and the fixture's TearDown would
// still call the exports afterwards.
TEST(ComServerEntryPoint, RecordsInstanceAndNotifiesTableRows)
{
    ComServerModule module("com_test_module.dll");
    ASSERT_TRUE(module.Loaded());
    // The fixture tests may have loaded and freed the module before: each
    // load starts with fresh counters.
    EXPECT_EQ(1, module.Export<LONG (*)()>("ComTestAttachCalls")());
    EXPECT_EQ(module.Handle(), module.Export<HINSTANCE (*)()>("ComTestModuleInstance")());

    // Installed after loading, so the hook can see only the unload. The count of 1 below means one
    // notice for the one row of the table.
    module.Export<void (*)(void (*)(BOOL, const CLSID*))>("ComTestSetDetachHook")(OnDetach);
    g_detachCalls = 0;
    module.Unload();
    EXPECT_EQ(1, g_detachCalls);
}

// ---------------------------------------------------------------------------
// The inner unknown's count, seen directly.

LONG g_directDestroyed = 0;

// An object made directly with new, without factory or outer, so that the tests can watch the
// return values of the inner count. With a null outer its owner is its own inner unknown.
class DirectObject : public CUnknownCore {
public:
    DirectObject() : CUnknownCore(nullptr) {}
    ~DirectObject() override
    {
        // Objects may take and drop references while they are torn down.
        Owner()->AddRef();
        // If the count stood at 0 during teardown, this pair would take it to 1 and back to 0 and
        // start a second deletion. The base has to hold the count away from zero until the
        // destructor is done.
        Owner()->Release();
        ++g_directDestroyed;
    }
};

TEST(UnknownCore, CountsFromZeroAndDestroysOnce)
{
    g_directDestroyed = 0;
    // Read as a baseline, so the checks hold whatever else is alive in this process.
    const LONG liveBefore = ModuleLiveObjectCount();
    DirectObject* object = new DirectObject;
    EXPECT_EQ(liveBefore + 1, ModuleLiveObjectCount());
    EXPECT_EQ(object->InnerUnknown(), object->Owner());

    EXPECT_EQ(1u, object->InnerAddRef());
    EXPECT_EQ(2u, object->InnerAddRef());
    EXPECT_EQ(1u, object->InnerRelease());
    // The object is gone after this call, so the checks below read only globals.
    EXPECT_EQ(0u, object->InnerRelease());
    EXPECT_EQ(1, g_directDestroyed);
    EXPECT_EQ(liveBefore, ModuleLiveObjectCount());
}

TEST(UnknownCore, InnerQueryInterfaceGrantsOnlyIUnknown)
{
    DirectObject* object = new DirectObject;
    void* out = nullptr;
    EXPECT_HR(S_OK, object->InnerQueryInterface(IID_IUnknown, &out));
    EXPECT_EQ(object->InnerUnknown(), out);
    out = kUntouched;
    EXPECT_HR(E_NOINTERFACE, object->InnerQueryInterface(IID_IPersist, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_HR(E_POINTER, object->InnerQueryInterface(IID_IUnknown, nullptr));
    // The null check has to come before any reference is taken. Of all the calls in this test only
    // the first adds one, so the single release at the end must return 0.
    EXPECT_HR(E_POINTER, ReturnInterface(static_cast<IInnerUnknown*>(object), nullptr));
    EXPECT_EQ(0u, object->InnerRelease());
}

// ---------------------------------------------------------------------------
// Owned references

// Counts its references and how often it was destroyed; never deleted.
class Counted final : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
    STDMETHODIMP_(ULONG) Release() override
    {
        // Records each arrival at zero, so a count that dips to zero and is raised again is still
        // noticed even if the final value looks right.
        if (--refs == 0)
            ++destroyed;
        return static_cast<ULONG>(refs);
    }
    LONG refs = 1;  // the test's own
    int destroyed = 0;
};

// Follows two counts that start at 1, the test's own reference, through each way a ComPtr gains,
// moves or gives up a reference. Neither may reach zero on the way.
TEST(OwnedReference, TakesGivesBackAndHandsOutExactlyOneReference)
{
    Counted a, b;
    {
        ComPtr<IUnknown> held(&a);
        EXPECT_EQ(2, a.refs);
        ComPtr<IUnknown> copy(held);
        EXPECT_EQ(3, a.refs);
        ComPtr<IUnknown> moved(std::move(copy));
        // A move hands the reference over: the count stays at 3 and the source is left empty.
        EXPECT_EQ(3, a.refs);
        EXPECT_FALSE(copy);
        held = held;  // itself: kept, not released on the way
        EXPECT_EQ(3, a.refs);
        moved = ComPtr<IUnknown>(&b);  // the old one goes, the new one stays
        EXPECT_EQ(2, a.refs);
        EXPECT_EQ(2, b.refs);

        // An out-parameter gets a clean slot: the reference held goes first.
        IUnknown** slot = moved.Put();
        EXPECT_EQ(1, b.refs);
        EXPECT_EQ(nullptr, *slot);
        *slot = &b;  // as a callee hands one out
        // Stands for the reference a callee gives with its result. The slot took the pointer
        // without counting it, so moved now owns this reference, and b goes from 1 to 2.
        b.AddRef();

        IUnknown* out = nullptr;
        EXPECT_HR(S_OK, moved.CopyTo(&out));
        EXPECT_EQ(&b, out);
        EXPECT_EQ(3, b.refs);
        out->Release();
        EXPECT_HR(E_POINTER, moved.CopyTo(nullptr));

        IUnknown* detached = moved.Detach();
        EXPECT_EQ(2, b.refs);
        // Detach gave up the pointer without releasing it, and Adopt takes it without adding a
        // reference, so b stays at 2. The ordinary constructor would make it 3 and leave one that
        // nobody releases.
        ComPtr<IUnknown> adopted = ComPtr<IUnknown>::Adopt(detached);
        EXPECT_EQ(2, b.refs);
        ComPtr<IUnknown> none;
        // Copying from an empty pointer succeeds. out still holds the address of b here, so the
        // null that follows proves it was written.
        EXPECT_HR(S_OK, none.CopyTo(&out));
        EXPECT_EQ(nullptr, out);
    }
    // Leaving the scope releases held for a and adopted for b, each from 2 to 1; the other
    // pointers are empty by then.
    EXPECT_EQ(1, a.refs);
    EXPECT_EQ(1, b.refs);
    EXPECT_EQ(0, a.destroyed + b.destroyed);
}

// ---------------------------------------------------------------------------
// Locks

TEST(Locks, RecursiveAndExclusive)
{
    CriticalSection section;
    EXPECT_FALSE(section.IsHeldByCurrentThread());
    std::atomic<bool> entered {false};
    // Declared outside the locked scope so that it can be joined after the lock is released.
    // Joining inside would wait forever for a thread that is itself waiting for the section.
    std::thread other;
    {
        ScopedLock outer(section);
        {
            ScopedLock inner(&section);  // the owner may take it again
            EXPECT_TRUE(section.IsHeldByCurrentThread());
        }
        // The inner scope released only its own entry; the section is free once each entry has
        // been matched by a leave.
        EXPECT_TRUE(section.IsHeldByCurrentThread());
        other = std::thread([&] {
            EXPECT_FALSE(section.IsHeldByCurrentThread());
            ScopedLock lock(section);
            entered = true;
        });
        // Gives the other thread time to reach the lock. A late start cannot make the next check
        // fail, since entered is then still false.
        Sleep(50);
        EXPECT_FALSE(entered);  // still held once by this thread
    }
    other.join();
    EXPECT_TRUE(entered);
    EXPECT_FALSE(section.IsHeldByCurrentThread());
}

}  // namespace
