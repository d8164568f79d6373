// The Windows Media Player control as a program embeds it, for the tests
// that listen: created with CoCreateInstance, given a URL, played and
// moved through IWMPControls, its play states taken from the
// PlayStateChange events of its _WMPOCXEvents connection point. The
// platform headers declare its interfaces (with their ids for __uuidof);
// its class id is in no GUID library, so it is given here.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <ocidl.h>
#include <wmp.h>

#include <string>
#include <vector>

#include "framework/com_ptr.h"

namespace qbxtest {

// {6BF52A52-394A-11D3-B153-00C04F79FAA6}
constexpr CLSID kClsidWindowsMediaPlayer = {
    0x6bf52a52, 0x394a, 0x11d3, {0xb1, 0x53, 0x00, 0xc0, 0x4f, 0x79, 0xfa, 0xa6}};

// Lives on a single-threaded apartment's thread, which must pump messages
// while it waits: the control reports from there.
class MediaPlayerControl {
public:
    MediaPlayerControl();
    ~MediaPlayerControl();
    MediaPlayerControl(const MediaPlayerControl&) = delete;
    MediaPlayerControl& operator=(const MediaPlayerControl&) = delete;

    // S_OK once the control is there and its events come to this object.
    HRESULT Create();
    HRESULT Open(const std::wstring& url);  // put_URL
    HRESULT Play();
    HRESULT Seek(double seconds);  // put_currentPosition
    double Position();             // get_currentPosition, -1 on failure
    HRESULT Close();               // stop (the result), then close

    // Pumps messages until the control has reported state (a WMPPlayState)
    // since the last Open; false after timeoutMs.
    bool WaitForState(long state, DWORD timeoutMs);
    // Pumps messages until the position reaches seconds; false after timeoutMs.
    bool WaitForPosition(double seconds, DWORD timeoutMs);
    // Pumps messages for ms.
    void Pump(DWORD ms);
    // The play states reported since the last Open, in order.
    const std::vector<long>& States() const;

private:
    class Events;

    ComPtr<IWMPPlayer> player_;
    ComPtr<IWMPControls> controls_;
    ComPtr<IConnectionPoint> point_;
    DWORD cookie_ = 0;
    Events* events_;
};

}  // namespace qbxtest
