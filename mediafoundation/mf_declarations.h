// Media Foundation and shell declarations that the mingw-w64 headers lack or
// get wrong, with the values the platform documents.
#pragma once

#include <objbase.h>
#include <mfidl.h>
#include <propsys.h>

// The byte-stream handler interface, through which the source resolver asks
// a handler for the media source of a byte stream.
MIDL_INTERFACE("BB420AA4-765B-4A1F-91FE-D6A8A143924C")
IMFByteStreamHandler : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE BeginCreateObject(IMFByteStream * byteStream, LPCWSTR url, DWORD flags,
                                                        IPropertyStore * props, IUnknown * *cancelCookie,
                                                        IMFAsyncCallback * callback, IUnknown * state) = 0;
    virtual HRESULT STDMETHODCALLTYPE EndCreateObject(IMFAsyncResult * result, MF_OBJECT_TYPE * objectType,
                                                      IUnknown * *object) = 0;
    virtual HRESULT STDMETHODCALLTYPE CancelObjectCreation(IUnknown * cancelCookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMaxNumberOfBytesRequiredForResolution(QWORD * bytes) = 0;
};
__CRT_UUID_DECL(IMFByteStreamHandler, 0xbb420aa4, 0x765b, 0x4a1f, 0x91, 0xfe, 0xd6, 0xa8, 0xa1, 0x43, 0x92, 0x4c)

namespace qbxmf {

// Presentation descriptor attributes (UINT32 bit rate, string MIME type).
inline constexpr GUID kPdAudioEncodingBitrate = {
    0x6c990d35, 0xbb8e, 0x477a, {0x85, 0x98, 0x0d, 0x5d, 0x96, 0xfc, 0xd8, 0x8a}};
inline constexpr GUID kPdMimeType = {0x6c990d37, 0xbb8e, 0x477a, {0x85, 0x98, 0x0d, 0x5d, 0x96, 0xfc, 0xd8, 0x8a}};

// The shell's audio summary properties, all of FMTID_AudioSummaryInformation
// {64440490-4C8B-11D1-8B70-080036B11A03}. The mingw-w64 headers spell the
// format id of the sample rate, channel count and format keys with 8B80,
// which no shell reads.
inline constexpr GUID kAudioSummaryFormatId = {
    0x64440490, 0x4c8b, 0x11d1, {0x8b, 0x70, 0x08, 0x00, 0x36, 0xb1, 0x1a, 0x03}};
inline constexpr PROPERTYKEY kKeyAudioFormat = {kAudioSummaryFormatId, 2};           // VT_LPWSTR
inline constexpr PROPERTYKEY kKeyMediaDuration = {kAudioSummaryFormatId, 3};         // VT_UI8, 100 ns units
inline constexpr PROPERTYKEY kKeyAudioEncodingBitrate = {kAudioSummaryFormatId, 4};  // VT_UI4, bits per second
inline constexpr PROPERTYKEY kKeyAudioSampleRate = {kAudioSummaryFormatId, 5};       // VT_UI4, samples per second
inline constexpr PROPERTYKEY kKeyAudioChannelCount = {kAudioSummaryFormatId, 7};     // VT_UI4

}  // namespace qbxmf
