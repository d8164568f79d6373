// Named objects: IDs in the machine-wide and per-user maps, their promotion
// and merge, and per-client settings.
#include "component/tests/hv_test_support.h"

#include <cstring>

namespace {

// Use names shorter than HV_MAX_CLIENT_NAME: strncpy adds no NUL once it has copied that many
// characters. Shorter names end in zeros.
tagHVCLIENTID Client(const char* name)
{
    tagHVCLIENTID client {};
    std::strncpy(client.szName, name, HV_MAX_CLIENT_NAME);
    return client;
}

// Works on the two places where a component keeps its objects. The map holds one binary value per
// object name, whose data is the object's GUID, and the settings of an object lie under a key
// named by that GUID. The paths are the same under both roots, so the helpers take the root as an
// argument. They are built on the CLSID text and so are usable only once SetUp has run.
class ObjectIds : public ComponentTest {
protected:
    std::string Map() const { return ComponentKey() + "\\Object ID Map"; }
    std::string ObjectKey(const GUID& id) const { return ComponentKey() + "\\Object\\" + GuidText(id); }
    // Gives nothing when the value is missing, can't be read, or isn't a binary value of exactly
    // 16 bytes. An empty result never equals a GUID, so comparing it directly with an ID also
    // checks that the entry exists and is well formed.
    std::optional<GUID> StoredId(HKEY root, const char* name) const
    {
        const std::optional<RegValue> value = ReadValue(root, Map(), name);
        if (!value || value->type != REG_BINARY || value->data.size() != sizeof(GUID))
            return std::nullopt;
        GUID id;
        // Copied because the byte vector promises no alignment for a GUID.
        std::memcpy(&id, value->data.data(), sizeof(id));
        return id;
    }
    void StoreId(HKEY root, const char* name, const GUID& id)
    {
        WriteValue(root, Map(), name, REG_BINARY, &id, sizeof(id));
    }
};

// The last argument decides between reuse and renewal: with 0 a stored ID is returned, with 1 a
// new one replaces it in the map.
TEST_F(ObjectIds, FirstCallStoresAMachineWideIdThatStaysUntilRegenerated)
{
    GUID first {}, again {}, fresh {};
    ASSERT_EQ(Hv().HVGenerateObjectID(clsid, "Mixer", &first, 0), HVIR_SUCCESS);
    EXPECT_NE(first, GUID_NULL);
    // The returned ID has to be the one on record; otherwise the next call would hand out a
    // different one.
    EXPECT_EQ(StoredId(HKEY_LOCAL_MACHINE, "Mixer"), first);
    EXPECT_FALSE(StoredId(HKEY_CURRENT_USER, "Mixer"));

    ASSERT_EQ(Hv().HVGenerateObjectID(clsid, "Mixer", &again, 0), HVIR_SUCCESS);
    // The second call finds the stored entry and makes no new ID.
    EXPECT_EQ(again, first);

    ASSERT_EQ(Hv().HVGenerateObjectID(clsid, "Mixer", &fresh, 1), HVIR_SUCCESS);
    EXPECT_NE(fresh, first);
    EXPECT_EQ(StoredId(HKEY_LOCAL_MACHINE, "Mixer"), fresh);

    EXPECT_EQ(Hv().HVGenerateObjectID(clsid, nullptr, &fresh, 0), HVIR_INVALID_ARGUMENT);
    EXPECT_EQ(Hv().HVGenerateObjectID(clsid, "Mixer", nullptr, 0), HVIR_INVALID_ARGUMENT);
}

// Promotion moves the entry: after the call the ID is in the machine-wide map and gone from the
// per-user one. The ID itself stays the same, so settings stored under it can still be found.
TEST_F(ObjectIds, PerUserIdIsPromotedToTheMachineWideMap)
{
    const GUID userId = NewGuid();
    StoreId(HKEY_CURRENT_USER, "Mixer", userId);
    GUID id {};
    ASSERT_EQ(Hv().HVGenerateObjectID(clsid, "Mixer", &id, 0), HVIR_SUCCESS);
    EXPECT_EQ(id, userId);
    EXPECT_EQ(StoredId(HKEY_LOCAL_MACHINE, "Mixer"), userId);
    EXPECT_FALSE(StoredId(HKEY_CURRENT_USER, "Mixer"));
}

TEST_F(ObjectIds, UnwritableMachineMapKeepsTheIdPerUserUntilItCanBePromoted)
{
    // The key has to exist before its access list can be emptied.
    CreateKey(HKEY_LOCAL_MACHINE, Map());
    DenyAllAccess(HKEY_LOCAL_MACHINE, Map());
    GUID id {};
    const tagHVINTRFCRESULT result = Hv().HVGenerateObjectID(clsid, "Mixer", &id, 0);
    // Access comes back before any check. A failed ASSERT would otherwise leave the test with the
    // key still locked, and TearDown could not clear it.
    RestoreAccess(HKEY_LOCAL_MACHINE, Map());
    ASSERT_EQ(result, HVIR_SUCCESS);
    EXPECT_EQ(StoredId(HKEY_CURRENT_USER, "Mixer"), id);
    // Read with access restored, so an empty result means that no entry was written and not that
    // the read was refused.
    EXPECT_FALSE(StoredId(HKEY_LOCAL_MACHINE, "Mixer"));

    GUID later {};
    // With the map writable again, an ordinary call is enough to promote the ID that the first
    // call had to keep per user.
    ASSERT_EQ(Hv().HVGenerateObjectID(clsid, "Mixer", &later, 0), HVIR_SUCCESS);
    EXPECT_EQ(later, id);
    EXPECT_EQ(StoredId(HKEY_LOCAL_MACHINE, "Mixer"), id);
    EXPECT_FALSE(StoredId(HKEY_CURRENT_USER, "Mixer"));
}

// When the two maps disagree, the machine-wide ID wins. The settings under the per-user ID are
// copied to the machine-wide ID's key within the current user's root, and then the per-user entry
// and its object key are removed.
TEST_F(ObjectIds, DifferingUserIdHasItsSettingsMergedIntoTheMachineWideId)
{
    const GUID machineId = NewGuid(), userId = NewGuid();
    StoreId(HKEY_LOCAL_MACHINE, "Mixer", machineId);
    StoreId(HKEY_CURRENT_USER, "Mixer", userId);
    const DWORD volume = 7, balance = 3;
    WriteValue(HKEY_CURRENT_USER, ObjectKey(userId) + "\\User Settings\\Default Client", "Volume", REG_DWORD, &volume,
               sizeof(volume));
    // Already in place at the destination under another name. It must survive, which tells a merge
    // from a replacement of the whole key.
    WriteValue(HKEY_CURRENT_USER, ObjectKey(machineId) + "\\User Settings\\Default Client", "Balance", REG_DWORD,
               &balance, sizeof(balance));

    GUID id {};
    ASSERT_EQ(Hv().HVGenerateObjectID(clsid, "Mixer", &id, 0), HVIR_SUCCESS);
    EXPECT_EQ(id, machineId);
    const std::string merged = ObjectKey(machineId) + "\\User Settings\\Default Client";
    // This has to be an ASSERT, because the next line dereferences the result of the same read.
    ASSERT_TRUE(ReadValue(HKEY_CURRENT_USER, merged, "Volume"));
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, merged, "Volume")->data.size(), 4u);
    EXPECT_TRUE(ReadValue(HKEY_CURRENT_USER, merged, "Balance"));
    EXPECT_FALSE(StoredId(HKEY_CURRENT_USER, "Mixer"));
    // The source key goes as a whole, so no settings are left under an ID that nothing points to
    // any more.
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, ObjectKey(userId)));
    EXPECT_EQ(StoredId(HKEY_LOCAL_MACHINE, "Mixer"), machineId);
}

// Failures of the promotion and of the merge are not reported, and they lose
// nothing: the per-user entry (and with the merge, the per-user settings)
// stay until a later call succeeds.
TEST_F(ObjectIds, FailedPromotionKeepsThePerUserId)
{
    // Here the user's ID exists before the machine map is locked, whereas the earlier test with a
    // locked map starts with no ID at all. The call must return this ID and not make up a new one.
    const GUID userId = NewGuid();
    StoreId(HKEY_CURRENT_USER, "Mixer", userId);
    // Made first, since a key that doesn't exist can't be locked.
    CreateKey(HKEY_LOCAL_MACHINE, Map());
    DenyAllAccess(HKEY_LOCAL_MACHINE, Map());
    GUID id {};
    const tagHVINTRFCRESULT result = Hv().HVGenerateObjectID(clsid, "Mixer", &id, 0);
    RestoreAccess(HKEY_LOCAL_MACHINE, Map());
    EXPECT_EQ(result, HVIR_SUCCESS);
    EXPECT_EQ(id, userId);
    EXPECT_EQ(StoredId(HKEY_CURRENT_USER, "Mixer"), userId);
    // Only meaningful after RestoreAccess, as a locked key would also read as having no entry.
    EXPECT_FALSE(StoredId(HKEY_LOCAL_MACHINE, "Mixer"));
}

TEST_F(ObjectIds, FailedMergeKeepsThePerUserIdAndItsSettings)
{
    const GUID machineId = NewGuid(), userId = NewGuid();
    const std::string userSettings = ObjectKey(userId) + "\\User Settings\\Default Client";
    const std::string merged = ObjectKey(machineId) + "\\User Settings\\Default Client";
    // The copy fails writing its destination, or reading its source.
    for (const std::string& locked : {ObjectKey(machineId), ObjectKey(userId) + "\\User Settings"}) {
        // Both entries are written anew in each round, because the merge at the end of a round
        // removes the per-user one.
        StoreId(HKEY_LOCAL_MACHINE, "Mixer", machineId);
        StoreId(HKEY_CURRENT_USER, "Mixer", userId);
        const DWORD volume = 7;
        WriteValue(HKEY_CURRENT_USER, userSettings, "Volume", REG_DWORD, &volume, sizeof(volume));
        // In the first round this creates the destination key, which nothing has made yet. In the
        // second round the key is already there, as the parent of the settings written above.
        CreateKey(HKEY_CURRENT_USER, locked);
        DenyAllAccess(HKEY_CURRENT_USER, locked);
        GUID id {};
        const tagHVINTRFCRESULT result = Hv().HVGenerateObjectID(clsid, "Mixer", &id, 0);
        // Restored before the checks, since they read beneath the locked key and the second call
        // needs it open.
        RestoreAccess(HKEY_CURRENT_USER, locked);
        EXPECT_EQ(result, HVIR_SUCCESS) << locked;
        // The machine-wide ID is returned whether or not the merge worked, so a caller sees no
        // difference between this call and the next one.
        EXPECT_EQ(id, machineId) << locked;
        EXPECT_EQ(StoredId(HKEY_CURRENT_USER, "Mixer"), userId) << locked;
        // The source must outlive a failed copy; deleting it at that point would lose the user's
        // settings.
        EXPECT_TRUE(ReadValue(HKEY_CURRENT_USER, userSettings, "Volume")) << locked;
        EXPECT_FALSE(ReadValue(HKEY_CURRENT_USER, merged, "Volume")) << locked;

        // Once the copy can be made, the next call merges.
        ASSERT_EQ(Hv().HVGenerateObjectID(clsid, "Mixer", &id, 0), HVIR_SUCCESS);
        EXPECT_EQ(id, machineId);
        EXPECT_TRUE(ReadValue(HKEY_CURRENT_USER, merged, "Volume")) << locked;
        EXPECT_FALSE(StoredId(HKEY_CURRENT_USER, "Mixer")) << locked;
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, ObjectKey(userId))) << locked;
        // Clears the merged settings. Otherwise the "Volume" left by the first round would still
        // be there in the second and fail the check that a failed merge copies nothing.
        DeleteTree(HKEY_CURRENT_USER, ObjectKey(machineId));
    }
}

// This is the lookup in reverse: given an ID, the call finds the name it is stored under. One name
// is placed only in the machine-wide map and the other only in the per-user map, so both have to
// be searched.
TEST_F(ObjectIds, GetObjectKeyFindsTheNameInEitherMap)
{
    const GUID machineId = NewGuid(), userId = NewGuid();
    StoreId(HKEY_LOCAL_MACHINE, "Machine Mixer", machineId);
    StoreId(HKEY_CURRENT_USER, "User Mixer", userId);

    struct Case {
        GUID id;
        std::string name;
    };
    for (const Case& c : {Case {machineId, "Machine Mixer"}, Case {userId, "User Mixer"}}) {
        // "Machine Mixer" has 13 characters and needs 14 bytes; "User Mixer" needs 11.
        const unsigned long needed = static_cast<unsigned long>(c.name.size() + 1);
        unsigned long size = kUnwritten;
        EXPECT_EQ(Hv().HVGetObjectKey(clsid, c.id, nullptr, 0, &size), HVIR_SUCCESS);
        EXPECT_EQ(size, needed);
        // One byte short, an exact fit and room to spare: 13, 14 and 19 for the first name.
        for (unsigned long bufferSize : {needed - 1, needed, needed + 5}) {
            GuardedBuffer buffer(bufferSize);
            size = kUnwritten;
            const tagHVINTRFCRESULT result = Hv().HVGetObjectKey(clsid, c.id, buffer.data(), bufferSize, &size);
            if (bufferSize < needed) {
                EXPECT_EQ(result, HVIR_BUFFER_TOO_SMALL);
                EXPECT_EQ(size, needed);
            } else {
                EXPECT_EQ(result, HVIR_SUCCESS);
                // As with the INI strings, a successful copy leaves the size pointer alone; it is
                // written for a size query or a buffer that is too small.
                EXPECT_EQ(size, kUnwritten);
                EXPECT_EQ(std::string(buffer.data()), c.name);
            }
            EXPECT_TRUE(buffer.GuardIntact()) << c.name << " " << bufferSize;
        }
    }
    unsigned long size = kUnwritten;
    // An ID found in neither map is a registry error, while a missing size pointer counts as a bad
    // argument.
    EXPECT_EQ(Hv().HVGetObjectKey(clsid, NewGuid(), nullptr, 0, &size), HVIR_REGISTRY_ERROR);
    EXPECT_EQ(Hv().HVGetObjectKey(clsid, machineId, nullptr, 0, nullptr), HVIR_INVALID_ARGUMENT);
}

// ---------------------------------------------------------------- settings

class ObjectSettings : public ComponentTest {
protected:
    // Builds the path a test expects, independently of the library. The tail starts with its own
    // backslash.
    std::string Settings(const char* tail) const { return ComponentKey() + "\\Object\\" + GuidText(objectId) + tail; }
    // Drawn when the fixture is constructed, before SetUp. Settings() still has to wait for SetUp,
    // because it also needs the CLSID text.
    GUID objectId = NewGuid();
};

TEST_F(ObjectSettings, SettingsPathsFollowThePathRule)
{
    struct Case {
        const char* client;
        int defaults;
        std::string path;
    };
    // A nonzero defaults argument leads to "Default Settings" whatever the client is called. With
    // 0 the client's name is the last part of the path, and an empty name becomes "Default
    // Client".
    const Case cases[] = {
        {"", 1, Settings("\\Default Settings")},
        {"Player", 1, Settings("\\Default Settings")},
        {"", 0, Settings("\\User Settings\\Default Client")},
        {"Player", 0, Settings("\\User Settings\\Player")},
    };
    for (const Case& c : cases) {
        const tagHVCLIENTID client = Client(c.client);
        const unsigned long needed = static_cast<unsigned long>(c.path.size() + 1);
        unsigned long size = kUnwritten;
        // No key has been created at this point, so the path is worked out from the arguments and
        // doesn't depend on what the registry holds.
        EXPECT_EQ(
            Hv().HVQueryRegistrySubKeyNameForObjectSettings(clsid, objectId, client, c.defaults, nullptr, 0, &size),
            HVIR_SUCCESS);
        EXPECT_EQ(size, needed);
        for (unsigned long bufferSize : {needed - 1, needed, needed + 3}) {
            GuardedBuffer buffer(bufferSize);
            size = kUnwritten;
            const tagHVINTRFCRESULT result = Hv().HVQueryRegistrySubKeyNameForObjectSettings(
                clsid, objectId, client, c.defaults, buffer.data(), bufferSize, &size);
            EXPECT_EQ(result, bufferSize < needed ? HVIR_BUFFER_TOO_SMALL : HVIR_SUCCESS) << c.path;
            // The size is reported only when the buffer falls short. On success the marker value
            // must still be there.
            EXPECT_EQ(size, bufferSize < needed ? needed : kUnwritten) << c.path;
            if (result == HVIR_SUCCESS) {
                EXPECT_EQ(std::string(buffer.data()), c.path);
            }
            EXPECT_TRUE(buffer.GuardIntact()) << c.path;
        }
    }
}

// The library takes the record by address; a client built in C may pass null,
// or a record whose name runs to its end. Such a record is refused wherever
// the client names the key, and plays no part with defaults set.
TEST_F(ObjectSettings, ClientRecordsThatCannotBeReadMatterOnlyWithoutDefaults)
{
    using Query =
        tagHVINTRFCRESULT(HVAPI*)(REFCLSID, REFGUID, const tagHVCLIENTID*, int, char*, unsigned long, unsigned long*);
    using Save = tagHVINTRFCRESULT(HVAPI*)(REFCLSID, REFGUID, const tagHVCLIENTID*, int, const char*, tagHVVALUETYPE,
                                           unsigned char*, unsigned long);
    using Retrieve = tagHVINTRFCRESULT(HVAPI*)(REFCLSID, REFGUID, const tagHVCLIENTID*, int, int, const char*,
                                               tagHVVALUETYPE*, unsigned char*, unsigned long, unsigned long*);
    // C++ code can't pass null through the declared signatures, so the same entry points are
    // called through types that take a pointer to the record. These types must match the
    // declarations in everything else, including HVAPI, because the casts stop the compiler from
    // checking them.
    const auto query =
        reinterpret_cast<Query>(reinterpret_cast<void (*)()>(Hv().HVQueryRegistrySubKeyNameForObjectSettings));
    const auto save = reinterpret_cast<Save>(reinterpret_cast<void (*)()>(Hv().HVSaveObjectPropertyValue));
    const auto retrieve = reinterpret_cast<Retrieve>(reinterpret_cast<void (*)()>(Hv().HVRetrieveObjectPropertyValue));

    const DWORD level = 5;
    // Only the default settings get a value, and only machine-wide, so the reads with defaults set
    // below can have no other source.
    WriteValue(HKEY_LOCAL_MACHINE, Settings("\\Default Settings"), "Level", REG_DWORD, &level, sizeof(level));
    const unsigned long defaultsNeeded = static_cast<unsigned long>(Settings("\\Default Settings").size() + 1);
    tagHVCLIENTID unterminated;
    // Fills the whole array and leaves no NUL, so a reader without a bound would run past the end
    // of the record.
    std::memset(unterminated.szName, 'n', sizeof(unterminated.szName));
    const tagHVCLIENTID* const clients[] = {nullptr, &unterminated};
    for (const tagHVCLIENTID* client : clients) {
        const char* what = client ? "unterminated" : "null";
        unsigned long size = kUnwritten;
        DWORD value = 0;
        tagHVVALUETYPE type = HVVT_OTHER;
        // With defaults at 0 the client names the key, so the record is needed and the call is
        // refused without touching the size.
        EXPECT_EQ(query(clsid, objectId, client, 0, nullptr, 0, &size), HVIR_INVALID_ARGUMENT) << what;
        EXPECT_EQ(size, kUnwritten) << what;
        EXPECT_EQ(retrieve(clsid, objectId, client, 0, 0, "Level", &type, reinterpret_cast<unsigned char*>(&value),
                           sizeof(value), &size),
                  HVIR_INVALID_ARGUMENT)
            << what;
        EXPECT_EQ(size, kUnwritten) << what;
        // Saving takes no defaults argument, so there is no form of this call in which the record
        // could be ignored, and it isn't repeated in the loop below.
        EXPECT_EQ(save(clsid, objectId, client, 0, "Level", HVVT_DWORD, reinterpret_cast<unsigned char*>(&value),
                       sizeof(value)),
                  HVIR_INVALID_ARGUMENT)
            << what;

        // The -1 checks that defaults is taken as zero or nonzero and not compared with 1.
        for (int defaults : {1, -1}) {
            size = kUnwritten;
            EXPECT_EQ(query(clsid, objectId, client, defaults, nullptr, 0, &size), HVIR_SUCCESS) << what << defaults;
            EXPECT_EQ(size, defaultsNeeded) << what << defaults;
            value = 0;
            size = kUnwritten;
            // Asks for the per-user store, yet has to find the value that exists only
            // machine-wide: defaults override that choice.
            EXPECT_EQ(retrieve(clsid, objectId, client, 1, defaults, "Level", &type,
                               reinterpret_cast<unsigned char*>(&value), sizeof(value), &size),
                      HVIR_SUCCESS)
                << what << defaults;
            EXPECT_EQ(value, level) << what << defaults;
            // Unlike the calls that return text, this one also reports the byte count when the
            // copy succeeds.
            EXPECT_EQ(size, 4u) << what << defaults;
        }
    }
    const tagHVCLIENTID client = Client("Player");
    EXPECT_EQ(Hv().HVQueryRegistrySubKeyNameForObjectSettings(clsid, objectId, client, 0, nullptr, 0, nullptr),
              HVIR_INVALID_ARGUMENT);
}

TEST_F(ObjectSettings, SavedValuesGoToTheChosenStoreAndAreReadBackFromIt)
{
    struct Case {
        int perUser;
        HKEY root;
    };
    const tagHVCLIENTID player = Client("Player");
    // Both stores are filled before either is read back. The values differ, 11 per user and 22
    // machine-wide, so a read that went to the wrong root would show up in the second loop.
    for (const Case& c : {Case {1, HKEY_CURRENT_USER}, Case {0, HKEY_LOCAL_MACHINE}}) {
        DWORD value = c.perUser ? 11 : 22;
        ASSERT_EQ(Hv().HVSaveObjectPropertyValue(clsid, objectId, player, c.perUser, "Level", HVVT_DWORD,
                                                 reinterpret_cast<unsigned char*>(&value), sizeof(value)),
                  HVIR_SUCCESS);
        // Checked with the plain registry API, so that a save and a retrieve sharing the same
        // mistake can't hide it from the test.
        const std::optional<RegValue> stored = ReadValue(c.root, Settings("\\User Settings\\Player"), "Level");
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->type, static_cast<DWORD>(REG_DWORD));
        EXPECT_EQ(stored->data, std::vector<unsigned char>(reinterpret_cast<unsigned char*>(&value),
                                                           reinterpret_cast<unsigned char*>(&value) + 4));
    }
    for (const Case& c : {Case {1, HKEY_CURRENT_USER}, Case {0, HKEY_LOCAL_MACHINE}}) {
        DWORD value = 0;
        tagHVVALUETYPE type = HVVT_OTHER;
        unsigned long count = kUnwritten;
        ASSERT_EQ(Hv().HVRetrieveObjectPropertyValue(clsid, objectId, player, c.perUser, 0, "Level", &type,
                                                     reinterpret_cast<unsigned char*>(&value), sizeof(value), &count),
                  HVIR_SUCCESS);
        EXPECT_EQ(value, c.perUser ? 11u : 22u);
        EXPECT_EQ(type, HVVT_DWORD);
        EXPECT_EQ(count, 4u);
    }
}

TEST_F(ObjectSettings, EmptyClientNameAndDefaultClientShareOneKey)
{
    // Saves under the empty name and reads under the spelled-out one; the value comes back only if
    // both lead to the same key.
    const tagHVCLIENTID unnamed = Client(""), named = Client("Default Client");
    char text[] = "shared";
    // sizeof counts the NUL, so 7 bytes are saved for "shared".
    ASSERT_EQ(Hv().HVSaveObjectPropertyValue(clsid, objectId, unnamed, 1, "Mode", HVVT_STRING,
                                             reinterpret_cast<unsigned char*>(text), sizeof(text)),
              HVIR_SUCCESS);
    char read[16] = {};
    tagHVVALUETYPE type = HVVT_OTHER;
    unsigned long count = 0;
    ASSERT_EQ(Hv().HVRetrieveObjectPropertyValue(clsid, objectId, named, 1, 0, "Mode", &type,
                                                 reinterpret_cast<unsigned char*>(read), sizeof(read), &count),
              HVIR_SUCCESS);
    EXPECT_STREQ(read, "shared");
    EXPECT_EQ(type, HVVT_STRING);
    // ReadValue has already dropped the closing NUL, so the text compares equal to the plain
    // literal.
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, Settings("\\User Settings\\Default Client"), "Mode")->text(), "shared");
}

TEST_F(ObjectSettings, DefaultsAreReadMachineWideAndNothingFallsBack)
{
    const DWORD fallback = 5;
    WriteValue(HKEY_LOCAL_MACHINE, Settings("\\Default Settings"), "Level", REG_DWORD, &fallback, sizeof(fallback));
    const tagHVCLIENTID player = Client("Player");
    // With defaults set, both settings of perUser must reach the one machine-wide value. With
    // defaults at 0 both must fail, even though a default named "Level" exists.
    for (int perUser : {0, 1}) {
        DWORD value = 0;
        tagHVVALUETYPE type = HVVT_OTHER;
        unsigned long count = 0;
        EXPECT_EQ(Hv().HVRetrieveObjectPropertyValue(clsid, objectId, player, perUser, 1, "Level", &type,
                                                     reinterpret_cast<unsigned char*>(&value), sizeof(value), &count),
                  HVIR_SUCCESS);
        EXPECT_EQ(value, 5u);
        // The client's own settings have no such value, and defaults are not consulted.
        EXPECT_EQ(Hv().HVRetrieveObjectPropertyValue(clsid, objectId, player, perUser, 0, "Level", &type,
                                                     reinterpret_cast<unsigned char*>(&value), sizeof(value), &count),
                  HVIR_REGISTRY_ERROR);
    }
}

// Here the count is written in every case, so a caller can learn the full size even from a failed
// read. A buffer that is too small gives HVIR_REGISTRY_ERROR and not the HVIR_BUFFER_TOO_SMALL of
// the text calls.
TEST_F(ObjectSettings, RetrieveFollowsTheValueReadRule)
{
    const tagHVCLIENTID player = Client("Player");
    unsigned char data[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(Hv().HVSaveObjectPropertyValue(clsid, objectId, player, 0, "Blob", HVVT_BINARY, data, sizeof(data)),
              HVIR_SUCCESS);
    struct Case {
        unsigned long size;
        bool withBuffer;
        tagHVINTRFCRESULT result;
    };
    // The value has 6 bytes. The cases are a size query without a buffer, a buffer one byte short,
    // an exact fit and one with three bytes to spare.
    for (const Case& c : {Case {0, false, HVIR_SUCCESS}, Case {5, true, HVIR_REGISTRY_ERROR},
                          Case {6, true, HVIR_SUCCESS}, Case {9, true, HVIR_SUCCESS}}) {
        GuardedBuffer buffer(c.size);
        // A marker that shows whether the call wrote the type.
        tagHVVALUETYPE type = static_cast<tagHVVALUETYPE>(99);
        unsigned long count = kUnwritten;
        EXPECT_EQ(Hv().HVRetrieveObjectPropertyValue(clsid, objectId, player, 0, 0, "Blob", &type,
                                                     c.withBuffer ? buffer.bytes() : nullptr, c.size, &count),
                  c.result)
            << c.size;
        EXPECT_EQ(count, 6u);
        // The type is written only together with the data. After the size query and after the
        // short buffer the marker is still there.
        EXPECT_EQ(type, c.withBuffer && c.result == HVIR_SUCCESS ? HVVT_BINARY : 99);
        if (c.result == HVIR_SUCCESS && c.withBuffer) {
            EXPECT_EQ(std::memcmp(buffer.bytes(), data, 6), 0);
        }
        EXPECT_TRUE(buffer.GuardIntact());
    }
    // Null data with a nonzero length is refused as a bad argument.
    EXPECT_EQ(Hv().HVSaveObjectPropertyValue(clsid, objectId, player, 0, "Blob", HVVT_BINARY, nullptr, 6),
              HVIR_INVALID_ARGUMENT);
}

}  // namespace
