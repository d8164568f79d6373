// Media types. CMediaTypeRec is an AM_MEDIA_TYPE that owns its contents: the
// format block (task memory, present exactly when cbFormat is non-zero) and
// one reference on a non-null pUnk. The free functions apply the same rules to
// plain AM_MEDIA_TYPE values.
#pragma once

#include <objbase.h>
#include <strmif.h>
#include <mmreg.h>

// Sets mt to the empty type (GUID_NULL everywhere, no format block, no pUnk,
// fixed-size samples of size 1). Frees nothing.
void ResetMediaType(AM_MEDIA_TYPE* mt);

// Frees the format block (when cbFormat is non-zero) and releases pUnk; the
// other fields are kept.
void FreeMediaTypeContents(AM_MEDIA_TYPE* mt);

// dst becomes a copy of src with its own format block and its own reference on
// pUnk. dst's earlier contents are overwritten, not freed. E_OUTOFMEMORY when
// the block cannot be allocated, E_INVALIDARG when src claims a format block
// but has none; in both cases dst has no format block and no pUnk.
HRESULT CopyMediaTypeRecord(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src);

// Frees a media type that itself lives in task memory (as enumerators hand
// them out). Null does nothing.
void FreeTaskMediaType(AM_MEDIA_TYPE* mt);

// Fills mt as an audio type described by wfx. With withFormat, mt also gets a
// new format block holding wfx (an earlier block is overwritten, not freed);
// without, cbFormat and pbFormat are left alone.
HRESULT BuildAudioMediaType(const WAVEFORMATEX* wfx, AM_MEDIA_TYPE* mt, BOOL withFormat);

class CMediaTypeRec : public AM_MEDIA_TYPE {
public:
    CMediaTypeRec();
    CMediaTypeRec(const CMediaTypeRec& other);
    explicit CMediaTypeRec(const AM_MEDIA_TYPE& other);
    ~CMediaTypeRec();

    // Assignment copies the contents; an allocation failure leaves the record
    // without a format block (use AssignMediaType to see the result).
    CMediaTypeRec& operator=(const CMediaTypeRec& other);
    CMediaTypeRec& operator=(const AM_MEDIA_TYPE& other);

    // Replaces the contents with a copy of src. S_OK (also for src == this),
    // E_OUTOFMEMORY, or E_INVALIDARG when src claims a format block but has
    // none (see CopyMediaTypeRecord).
    HRESULT AssignMediaType(const AM_MEDIA_TYPE* src);

    // Equal major, sub and format types and byte-equal format blocks.
    bool SameMediaType(const AM_MEDIA_TYPE* other) const;
    // True when the major type or the format type is GUID_NULL.
    bool IsPartialType() const;
    // True when this full type matches pattern, whose GUID_NULL fields match
    // anything; format blocks count only when the pattern names a format type.
    bool FitsPattern(const AM_MEDIA_TYPE* pattern) const;

    // Gives the record a format block of size bytes for the caller to fill.
    // The same size keeps the block and its contents; a new block holds
    // nothing defined. On allocation failure the old block is returned when it
    // is at least as large, else null. Size 0 frees the block and returns null.
    BYTE* ReserveFormat(ULONG size);

    void AssignMajorType(const GUID& guid) { majortype = guid; }
    void AssignSubtype(const GUID& guid) { subtype = guid; }
};

static_assert(sizeof(CMediaTypeRec) == sizeof(AM_MEDIA_TYPE), "a record is exactly an AM_MEDIA_TYPE");
