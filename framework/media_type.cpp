// Media type record and the functions over AM_MEDIA_TYPE.
#include "framework/media_type.h"

#include <uuids.h>

#include <cstring>

namespace {

// Size of a WAVEFORMATEX with its cbSize field, as stored in a format block.
constexpr ULONG kWaveFormatExSize = 18;
// Size of WAVEFORMATEXTENSIBLE beyond the WAVEFORMATEX header, and the offset
// of its SubFormat GUID.
constexpr WORD kExtensibleExtraSize = 22;
// In WAVEFORMATEXTENSIBLE a 2-byte sample field and a 4-byte channel mask follow the 18-byte
// header, so the GUID starts at 18 + 2 + 4 = 24 and ends at 40, which is 18 + 22.
constexpr size_t kSubFormatOffset = 24;

bool SameFormatBlock(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b)
{
    if (a.cbFormat != b.cbFormat)
        return false;
    if (a.cbFormat == 0)
        return true;
    // A foreign type may claim a block it does not have.
    if (!a.pbFormat || !b.pbFormat)
        return a.pbFormat == b.pbFormat;
    return std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0;
}

}  // namespace

// Overwrites every field without freeing, so a record that still owns a format block or pUnk must
// go through FreeMediaTypeContents first.
void ResetMediaType(AM_MEDIA_TYPE* mt)
{
    std::memset(mt, 0, sizeof *mt);
    mt->bFixedSizeSamples = TRUE;
    mt->lSampleSize = 1;
}

void FreeMediaTypeContents(AM_MEDIA_TYPE* mt)
{
    // cbFormat decides whether a block is owned: with a size of 0, pbFormat is neither freed nor
    // cleared. Zeroing the fields afterwards makes a second call do nothing.
    if (mt->cbFormat != 0) {
        CoTaskMemFree(mt->pbFormat);
        mt->cbFormat = 0;
        mt->pbFormat = nullptr;
    }
    if (mt->pUnk) {
        mt->pUnk->Release();
        mt->pUnk = nullptr;
    }
}

// Overwrites dst without releasing what it held; AssignMediaType frees that beforehand. On failure
// dst keeps the copied GUIDs and flags but owns neither block nor pUnk, so it can still be freed
// normally.
HRESULT CopyMediaTypeRecord(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src)
{
    *dst = *src;
    if (src->cbFormat != 0) {
        dst->pbFormat = src->pbFormat ? static_cast<BYTE*>(CoTaskMemAlloc(src->cbFormat)) : nullptr;
        if (!dst->pbFormat) {
            // dst takes no reference it could not pair with a format block.
            dst->cbFormat = 0;
            dst->pUnk = nullptr;
            // A source that claims a size but has a null block is reported as a bad argument, not
            // as lack of memory.
            return src->pbFormat ? E_OUTOFMEMORY : E_INVALIDARG;
        }
        std::memcpy(dst->pbFormat, src->pbFormat, src->cbFormat);
    }
    if (dst->pUnk)
        dst->pUnk->AddRef();
    return S_OK;
}

void FreeTaskMediaType(AM_MEDIA_TYPE* mt)
{
    if (!mt)
        return;
    FreeMediaTypeContents(mt);
    CoTaskMemFree(mt);
}

// Old contents of mt are overwritten, not freed. Without withFormat, cbFormat and pbFormat keep
// whatever the caller had there.
HRESULT BuildAudioMediaType(const WAVEFORMATEX* wfx, AM_MEDIA_TYPE* mt, BOOL withFormat)
{
    const bool extensible = wfx->wFormatTag == WAVE_FORMAT_EXTENSIBLE;
    if (extensible && wfx->cbSize < kExtensibleExtraSize)
        return E_INVALIDARG;  // no SubFormat to read

    mt->majortype = MEDIATYPE_Audio;
    if (extensible) {
        std::memcpy(&mt->subtype, reinterpret_cast<const BYTE*>(wfx) + kSubFormatOffset, sizeof(GUID));
    } else {
        // The audio subtypes share MEDIATYPE_Audio's trailing parts and carry
        // the format tag in Data1.
        mt->subtype = MEDIATYPE_Audio;
        // For example, format tag 1 gives a subtype whose Data1 is 00000001, which is
        // MEDIASUBTYPE_PCM.
        mt->subtype.Data1 = wfx->wFormatTag;
    }
    mt->formattype = FORMAT_WaveFormatEx;
    mt->bFixedSizeSamples = TRUE;
    mt->bTemporalCompression = FALSE;
    mt->lSampleSize = wfx->nBlockAlign;
    mt->pUnk = nullptr;
    if (!withFormat)
        return S_OK;

    const bool pcm = wfx->wFormatTag == WAVE_FORMAT_PCM;
    // An extensible format with cbSize 22 takes 18 + 22 = 40 bytes; PCM takes 18, and its cbSize
    // is never read, so a 16-byte PCM header is enough as source.
    const ULONG size = pcm ? kWaveFormatExSize : kWaveFormatExSize + wfx->cbSize;
    BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(size));
    if (!block) {
        mt->cbFormat = 0;
        mt->pbFormat = nullptr;
        return E_OUTOFMEMORY;
    }
    if (pcm) {
        // A PCM format carries no extra bytes, whatever cbSize the caller left.
        std::memcpy(block, wfx, 16);
        reinterpret_cast<WAVEFORMATEX*>(block)->cbSize = 0;
    } else {
        std::memcpy(block, wfx, size);
    }
    mt->cbFormat = size;
    mt->pbFormat = block;
    return S_OK;
}

// ---------------------------------------------------------------------------

CMediaTypeRec::CMediaTypeRec() { ResetMediaType(this); }

// The default constructor runs first because AssignMediaType frees the old contents, which must be
// valid empty fields by then.
CMediaTypeRec::CMediaTypeRec(const CMediaTypeRec& other) : CMediaTypeRec() { AssignMediaType(&other); }

CMediaTypeRec::CMediaTypeRec(const AM_MEDIA_TYPE& other) : CMediaTypeRec() { AssignMediaType(&other); }

CMediaTypeRec::~CMediaTypeRec() { FreeMediaTypeContents(this); }

CMediaTypeRec& CMediaTypeRec::operator=(const CMediaTypeRec& other)
{
    AssignMediaType(&other);
    return *this;
}

CMediaTypeRec& CMediaTypeRec::operator=(const AM_MEDIA_TYPE& other)
{
    AssignMediaType(&other);
    return *this;
}

HRESULT CMediaTypeRec::AssignMediaType(const AM_MEDIA_TYPE* src)
{
    // Without this test, self-assignment would free the block it is about to copy.
    if (src == this)
        return S_OK;
    FreeMediaTypeContents(this);
    return CopyMediaTypeRecord(this, src);
}

bool CMediaTypeRec::SameMediaType(const AM_MEDIA_TYPE* other) const
{
    return IsEqualGUID(majortype, other->majortype) && IsEqualGUID(subtype, other->subtype) &&
           IsEqualGUID(formattype, other->formattype) && SameFormatBlock(*this, *other);
}

// The subtype is not considered: a type with only its subtype null is not partial.
bool CMediaTypeRec::IsPartialType() const
{
    return IsEqualGUID(majortype, GUID_NULL) || IsEqualGUID(formattype, GUID_NULL);
}

// GUID_NULL in the pattern matches anything. A pattern of audio with null subtype and format type
// accepts every audio type; the format blocks are compared only once the pattern names a format
// type.
bool CMediaTypeRec::FitsPattern(const AM_MEDIA_TYPE* pattern) const
{
    if (!IsEqualGUID(pattern->majortype, GUID_NULL) && !IsEqualGUID(pattern->majortype, majortype))
        return false;
    if (!IsEqualGUID(pattern->subtype, GUID_NULL) && !IsEqualGUID(pattern->subtype, subtype))
        return false;
    if (!IsEqualGUID(pattern->formattype, GUID_NULL)) {
        if (!IsEqualGUID(pattern->formattype, formattype))
            return false;
        if (!SameFormatBlock(*this, *pattern))
            return false;
    }
    return true;
}

BYTE* CMediaTypeRec::ReserveFormat(ULONG size)
{
    if (size == cbFormat)
        return pbFormat;
    if (size == 0) {
        // No block at all: cbFormat 0 must never leave a block behind.
        CoTaskMemFree(pbFormat);
        cbFormat = 0;
        pbFormat = nullptr;
        return nullptr;
    }
    BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(size));
    // If memory runs out, a smaller request falls back on the present block: with 40 bytes held
    // and 18 asked for, the caller gets the old block and cbFormat stays 40. A larger request
    // returns null and leaves the old block in place.
    if (!block)
        return size <= cbFormat ? pbFormat : nullptr;
    if (cbFormat != 0)
        CoTaskMemFree(pbFormat);
    // The new block is uninitialised; the old bytes are not carried over, so the caller must fill
    // it.
    pbFormat = block;
    cbFormat = size;
    return block;
}
