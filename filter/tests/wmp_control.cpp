/*
 * Drives the Windows Media Player control and records the play states it reports. Create must
 * succeed before the playing calls, which use player_ and controls_ unchecked. The control calls
 * Events::Invoke while messages are pumped, Invoke appends to a list, and the waits pump until
 * that list or the position satisfies them. List and waits share one thread, so there is no lock.
 */
#include "filter/tests/wmp_control.h"

#include <wmpids.h>

#include <functional>

namespace qbxtest {

// The control's event sink: a dispatch interface of which only
// PlayStateChange (its one argument the new state) is of interest.
class MediaPlayerControl::Events final : public IDispatch {
public:
    std::vector<long> states;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        // The event interface has no methods of its own beyond IDispatch: its events come as
        // Invoke calls, so one pointer serves all three ids.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
            IsEqualIID(iid, __uuidof(_WMPOCXEvents))) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Owned by the control object, which outlives the connection.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    // The counts are constants and nothing is deleted here, so a Release by the control cannot
    // free the sink while MediaPlayerControl still uses it.
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetTypeInfoCount(UINT* count) override
    {
        if (count)
            *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (id == DISPID_WMPCOREEVENT_PLAYSTATECHANGE && params && params->cArgs >= 1) {
            VARIANT state;
            VariantInit(&state);
            // The conversion accepts whatever integer type or reference the control passes. The
            // result is a plain VT_I4, which owns nothing and needs no VariantClear.
            if (SUCCEEDED(VariantChangeType(&state, &params->rgvarg[0], 0, VT_I4)))
                states.push_back(state.lVal);
        }
        return S_OK;
    }
};

namespace {

    // Pumps messages until done() or timeoutMs; done()'s last answer.
    bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs)
    {
        // Unsigned subtraction keeps the elapsed time right when the tick count wraps: from
        // 0xFFFFFFF0 to 0x10 is 32 ms.
        const DWORD start = GetTickCount();
        for (;;) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            // Asked after the queue is empty, and before the timeout is looked at, so even a
            // timeout of 0 pumps once and tests once.
            if (done())
                return true;
            const DWORD elapsed = GetTickCount() - start;
            if (elapsed >= timeoutMs)
                return false;
            // The position moves without sending a message, so the wait lasts at most 10 ms before
            // done() is asked again. Here elapsed is below timeoutMs, so the difference cannot
            // wrap.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, std::min<DWORD>(10, timeoutMs - elapsed), QS_ALLINPUT);
        }
    }

}  // namespace

MediaPlayerControl::MediaPlayerControl() : events_(new Events) {}

MediaPlayerControl::~MediaPlayerControl()
{
    // Create may have failed at any step, so each pointer is tested. Playback ends first, then the
    // sink is disconnected and the interfaces are let go; the sink is deleted last because the
    // control may call it until then.
    if (controls_)
        controls_->stop();
    if (player_)
        player_->close();
    if (point_ && cookie_)
        point_->Unadvise(cookie_);
    point_.Reset();
    controls_.Reset();
    player_.Reset();
    delete events_;
}

HRESULT MediaPlayerControl::Create()
{
    // Each step runs only if the ones before it succeeded, and the first failure is returned. What
    // was obtained by then stays in the members for the destructor.
    HRESULT hr = CoCreateInstance(kClsidWindowsMediaPlayer, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWMPPlayer),
                                  player_.PutVoid());
    if (SUCCEEDED(hr))
        hr = player_->get_controls(controls_.Put());
    ComPtr<IConnectionPointContainer> points;
    if (SUCCEEDED(hr))
        hr = player_->QueryInterface(IID_IConnectionPointContainer, points.PutVoid());
    if (SUCCEEDED(hr))
        hr = points->FindConnectionPoint(__uuidof(_WMPOCXEvents), point_.Put());
    if (SUCCEEDED(hr))
        hr = point_->Advise(events_, &cookie_);
    return hr;
}

HRESULT MediaPlayerControl::Open(const std::wstring& url)
{
    // Cleared before the URL is set, so that states reported during put_URL belong to the new
    // media and are kept.
    events_->states.clear();
    BSTR text = SysAllocString(url.c_str());
    const HRESULT hr = player_->put_URL(text);
    SysFreeString(text);
    return hr;
}

HRESULT MediaPlayerControl::Play() { return controls_->play(); }

HRESULT MediaPlayerControl::Seek(double seconds) { return controls_->put_currentPosition(seconds); }

double MediaPlayerControl::Position()
{
    double seconds = -1;
    // The -1 also keeps WaitForPosition waiting while the position cannot be read, as long as the
    // wanted position is not negative.
    return SUCCEEDED(controls_->get_currentPosition(&seconds)) ? seconds : -1;
}

HRESULT MediaPlayerControl::Close()
{
    const HRESULT stopped = controls_->stop();
    // Documented to succeed; some runtimes answer E_NOTIMPL (they let go of
    // the media when the control goes), which is no fault of the filter.
    player_->close();
    return stopped;
}

bool MediaPlayerControl::WaitForState(long state, DWORD timeoutMs)
{
    return PumpUntil(
        [&] {
            // The whole history since Open is searched, so a state that was passed through quickly
            // is not missed. It also means that a second wait for the same state returns at once.
            for (long s : events_->states)
                if (s == state)
                    return true;
            return false;
        },
        timeoutMs);
}

bool MediaPlayerControl::WaitForPosition(double seconds, DWORD timeoutMs)
{
    return PumpUntil([&] { return Position() >= seconds; }, timeoutMs);
}

void MediaPlayerControl::Pump(DWORD ms)
{
    // A condition that never holds makes the wait last the full time while events are still
    // delivered.
    PumpUntil([] { return false; }, ms);
}

const std::vector<long>& MediaPlayerControl::States() const { return events_->states; }

}  // namespace qbxtest
