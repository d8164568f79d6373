// This folder's COM objects on the framework's object base.
#pragma once

#include <objbase.h>

#include "framework/com_object.h"

namespace qbxmf {

// An object with an identity of its own, never aggregated.
class CStandaloneObject : public CUnknownCore {
public:
    CStandaloneObject() : CUnknownCore(nullptr) {}
};

// A counted object that keeps the module loaded while it lives.
class CCountedObject : public CObjectCore {
public:
    CCountedObject() = default;
};

}  // namespace qbxmf
