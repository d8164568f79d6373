// Named objects of a component: their IDs in the "Object ID Map" (machine-wide
// where it can be written, per user otherwise) and their settings, default
// and per client.
#include "component/hv_registry_access.h"

#include <cstring>

using namespace hv;

namespace {

// Pieces are appended to a KeyPath exactly as written, so each fragment carries its own
// separators: those followed by an ID or client name end in a backslash, those that close a path
// do not.
constexpr char kObjectIdMap[] = "\\Object ID Map";
constexpr char kObject[] = "\\Object\\";
constexpr char kDefaultSettings[] = "\\Default Settings";
constexpr char kUserSettings[] = "\\User Settings\\";
constexpr char kDefaultClient[] = "Default Client";
// An object ID is stored in the map as the raw bytes of its GUID under the object's name, not as
// text. This size serves as read capacity, write length and search length alike.
constexpr DWORD kIdSize = sizeof(GUID);

// The client's name, or null if the record is missing or its name is not
// terminated within the record.
const char* ClientName(const tagHVCLIENTID* client)
{
    if (!client)
        return nullptr;
    const char* name = client->szName;
    if (!std::memchr(name, '\0', sizeof(client->szName)))
        return nullptr;
    // Clients with an empty name all share the "Default Client" settings key, so the path never
    // ends in a bare separator.
    return *name ? name : kDefaultClient;
}

tagHVINTRFCRESULT ObjectIdMapPath(const GUID& clsid, KeyPath& path)
{
    if (!ComponentKeyPath(clsid, path))
        return HVIR_INVALID_CLSID;
    path.Append(kObjectIdMap);
    return path.ok() ? HVIR_SUCCESS : HVIR_INVALID_ARGUMENT;
}

// Component key path + "\Object\" + object ID string.
bool ObjectKeyPath(const GUID& clsid, const GUID& objectId, KeyPath& path)
{
    char id[kGuidStringSize];
    if (!ComponentKeyPath(clsid, path) || !GuidToString(objectId, id))
        return false;
    path.Append(kObject).Append(id);
    return path.ok();
}

// The object's default settings path, or the user settings path of a client.
// The default settings belong to no client, so the client record is not read
// for them and may be anything.
tagHVINTRFCRESULT SettingsPath(const GUID& clsid, const GUID& objectId, const tagHVCLIENTID* client, bool defaults,
                               KeyPath& path)
{
    const char* clientName = defaults ? nullptr : ClientName(client);
    // For default settings clientName is null by design, so the flag has to be tested along with
    // it. A bad client record is reported before a bad CLSID or object ID.
    if (!defaults && !clientName)
        return HVIR_INVALID_ARGUMENT;
    char id[kGuidStringSize];
    if (!ComponentKeyPath(clsid, path))
        return HVIR_INVALID_CLSID;
    if (!GuidToString(objectId, id))
        return HVIR_INVALID_OBJECT_ID;
    path.Append(kObject).Append(id);
    if (defaults) {
        path.Append(kDefaultSettings);
    } else {
        path.Append(kUserSettings).Append(clientName);
    }
    return path.ok() ? HVIR_SUCCESS : HVIR_INVALID_ARGUMENT;
}

// Carries the current user's settings of the per-user ID over to the
// machine-wide ID, then drops the per-user map entry and settings. Nothing is
// dropped unless the copy succeeded.
void MergeUserSettings(const GUID& clsid, const char* mapPath, const char* objectName, const GUID& machineId,
                       const GUID& userId)
{
    // Both paths lie under the current user's hive and differ only in the object ID. Failure is
    // silent: the per-user map entry then survives, so the next HVGenerateObjectID call sees the
    // same mismatch and tries the merge again.
    KeyPath source, destination;
    if (!ObjectKeyPath(clsid, userId, source) || !ObjectKeyPath(clsid, machineId, destination))
        return;
    if (CopyRegistryTree(HKEY_CURRENT_USER, HKEY_CURRENT_USER, source.c_str(), destination.c_str()) != ERROR_SUCCESS) {
        return;
    }
    DeleteRegistryValue(HKEY_CURRENT_USER, mapPath, objectName);
    DeleteRegistryTree(HKEY_CURRENT_USER, source.c_str());
}

}  // namespace

// Looks the name up in both maps, reconciles them, and creates an ID only if neither lookup
// succeeds or regenerate is set. With machine ID A and user ID B, B's settings are merged into A
// and A is returned; with only B present, B is promoted to the machine map and returned.
HV_FUNCTION(tagHVINTRFCRESULT)
HVGenerateObjectID(REFCLSID clsid, const char* objectName, GUID* objectId, int regenerate)
{
    if (!objectName || !objectId)
        return HVIR_INVALID_ARGUMENT;
    KeyPath map;
    const tagHVINTRFCRESULT built = ObjectIdMapPath(clsid, map);
    if (built != HVIR_SUCCESS)
        return built;

    // This aliases the caller's GUID: the machine-wide read fills *objectId directly, and each
    // later write stores whatever *objectId holds by then.
    unsigned char* idBytes = reinterpret_cast<unsigned char*>(objectId);
    tagHVVALUETYPE type = HVVT_OTHER;
    DWORD count = 0;
    const LONG machine =
        ReadRegistryValue(HKEY_LOCAL_MACHINE, map.c_str(), objectName, &type, idBytes, kIdSize, &count);
    GUID userId = GUID_NULL;
    const LONG user = ReadRegistryValue(HKEY_CURRENT_USER, map.c_str(), objectName, &type,
                                        reinterpret_cast<unsigned char*>(&userId), kIdSize, &count);

    if (machine == ERROR_SUCCESS) {
        // Equal IDs need no merge, because the user's settings already sit under the machine-wide
        // ID; copying would have the same key as source and destination.
        if (user == ERROR_SUCCESS && std::memcmp(objectId, &userId, kIdSize) != 0) {
            MergeUserSettings(clsid, map.c_str(), objectName, *objectId, userId);
        }
        if (!regenerate)
            return HVIR_SUCCESS;
    } else if (user == ERROR_SUCCESS) {
        *objectId = userId;
        // Promotion keeps the ID's value, so settings filed under it stay valid and nothing is
        // copied. The per-user entry is deleted only after the machine-wide write succeeds;
        // otherwise it remains the record of this ID, and the call still succeeds.
        if (WriteRegistryValue(HKEY_LOCAL_MACHINE, map.c_str(), objectName, HVVT_BINARY, idBytes, kIdSize) ==
            ERROR_SUCCESS) {
            DeleteRegistryValue(HKEY_CURRENT_USER, map.c_str(), objectName);
        }
        if (!regenerate)
            return HVIR_SUCCESS;
    }

    if (FAILED(CoCreateGuid(objectId)))
        return HVIR_REGISTRY_ERROR;
    // A failed machine-wide write is not reported; the status of the per-user write that follows
    // decides the result.
    if (WriteRegistryValue(HKEY_LOCAL_MACHINE, map.c_str(), objectName, HVVT_BINARY, idBytes, kIdSize) ==
        ERROR_SUCCESS) {
        return HVIR_SUCCESS;
    }
    return MapStatus(WriteRegistryValue(HKEY_CURRENT_USER, map.c_str(), objectName, HVVT_BINARY, idBytes, kIdSize),
                     HVIR_REGISTRY_ERROR, false);
}

// Reverse lookup: searches the map for a value whose data equals the ID's bytes and returns that
// value's name.
HV_FUNCTION(tagHVINTRFCRESULT)
HVGetObjectKey(REFCLSID clsid, REFGUID objectId, char* buffer, unsigned long size, unsigned long* sizeNeeded)
{
    if (!sizeNeeded)
        return HVIR_INVALID_ARGUMENT;
    KeyPath map;
    const tagHVINTRFCRESULT built = ObjectIdMapPath(clsid, map);
    if (built != HVIR_SUCCESS)
        return built;

    const unsigned char* id = reinterpret_cast<const unsigned char*>(&objectId);
    const LONG machine =
        FindValueNameByData(HKEY_LOCAL_MACHINE, map.c_str(), buffer, size, sizeNeeded, HVVT_BINARY, id, kIdSize);
    // ERROR_MORE_DATA concerns the machine-wide search and has to reach the caller with its size,
    // which a second search could overwrite. A refused access is likewise reported instead of
    // being masked by the per-user result. Other failures fall through to the user's map.
    if (machine == ERROR_SUCCESS || machine == ERROR_MORE_DATA || machine == ERROR_ACCESS_DENIED) {
        return MapStatus(machine, HVIR_REGISTRY_ERROR, true);
    }
    return MapStatus(
        FindValueNameByData(HKEY_CURRENT_USER, map.c_str(), buffer, size, sizeNeeded, HVVT_BINARY, id, kIdSize),
        HVIR_REGISTRY_ERROR, true);
}

// The returned path names no root key. Callers must pair it with the one
// HVRetrieveObjectPropertyValue would choose.
HV_FUNCTION(tagHVINTRFCRESULT)
HVQueryRegistrySubKeyNameForObjectSettings(REFCLSID clsid, REFGUID objectId, HVREFCLIENTID client, int defaults,
                                           char* buffer, unsigned long size, unsigned long* sizeNeeded)
{
    if (!sizeNeeded)
        return HVIR_INVALID_ARGUMENT;
    KeyPath path;
    const tagHVINTRFCRESULT built = SettingsPath(clsid, objectId, client, defaults != 0, path);
    if (built != HVIR_SUCCESS)
        return built;
    return ReturnPath(path, buffer, size, sizeNeeded);
}

HV_FUNCTION(tagHVINTRFCRESULT)
HVSaveObjectPropertyValue(REFCLSID clsid, REFGUID objectId, HVREFCLIENTID client, int perUser, const char* name,
                          tagHVVALUETYPE type, unsigned char* data, unsigned long size)
{
    // Null data with size 0 passes, which allows an empty value to be written.
    if (!data && size)
        return HVIR_INVALID_ARGUMENT;
    KeyPath path;
    // Passing false for defaults means a valid client record is required here, and default
    // settings cannot be written through this function.
    const tagHVINTRFCRESULT built = SettingsPath(clsid, objectId, client, false, path);
    if (built != HVIR_SUCCESS)
        return built;
    const HKEY root = perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    return MapStatus(WriteRegistryValue(root, path.c_str(), name, type, data, size), HVIR_REGISTRY_ERROR, false);
}

HV_FUNCTION(tagHVINTRFCRESULT)
HVRetrieveObjectPropertyValue(REFCLSID clsid, REFGUID objectId, HVREFCLIENTID client, int perUser, int defaults,
                              const char* name, tagHVVALUETYPE* type, unsigned char* buffer, unsigned long size,
                              unsigned long* byteCount)
{
    // A null buffer may come without a type, but data is not returned unless the caller can also
    // learn its type.
    if (!byteCount || (buffer && !type))
        return HVIR_INVALID_ARGUMENT;
    KeyPath path;
    const tagHVINTRFCRESULT built = SettingsPath(clsid, objectId, client, defaults != 0, path);
    if (built != HVIR_SUCCESS)
        return built;
    // Defaults take precedence over perUser: with both set, the machine-wide root is read. There
    // is no fallback between roots, so a caller wanting a client's value or else the default must
    // call twice.
    const HKEY root = (defaults || !perUser) ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    return MapStatus(ReadRegistryValue(root, path.c_str(), name, type, buffer, size, byteCount), HVIR_REGISTRY_ERROR,
                     false);
}
