// The reader's file interface over the streams the platform hands to a
// handler: a Media Foundation byte stream and a COM IStream. Each keeps its
// own position and sets the stream's before every read, so that nobody
// else's use of the stream moves the reader. A failed platform call is
// stored in errorSlot (the reader's LastError()). Null when out of memory.
#pragma once

#include <objbase.h>
#include <mfobjects.h>

#include <memory>

#include "reader/file_source.h"

namespace qbxmf {

std::unique_ptr<FileSource> ByteStreamFileSource(IMFByteStream* stream, HRESULT* errorSlot);
std::unique_ptr<FileSource> IStreamFileSource(IStream* stream, HRESULT* errorSlot);

}  // namespace qbxmf
