// A client program as the maker's applications are built: it includes the
// public header and links the library's exports by name, with no lookup of
// its own.
#include "hvcomponent.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

const GUID kFilter = {0x19bc9bd7, 0x93d7, 0x43fd, {0x9c, 0x37, 0xd7, 0x4c, 0xea, 0x12, 0x59, 0xed}};

TEST(ClientLink, FunctionsAndTheSharedMemoryClassAreCallableThroughTheImportLibrary)
{
    char text[39];
    ASSERT_EQ(HVConvertCLSIDToString(kFilter, text, sizeof(text)), HVIR_SUCCESS);
    EXPECT_STREQ(text, "{19BC9BD7-93D7-43FD-9C37-D74CEA1259ED}");

    char path[256];
    unsigned long needed = 0;
    ASSERT_EQ(HVQueryRegistrySubKeyNameForComponent(kFilter, path, sizeof(path), &needed), HVIR_SUCCESS);
    EXPECT_STREQ(path, "SOFTWARE\\Halvern Tech\\Component Installed\\{19BC9BD7-93D7-43FD-9C37-D74CEA1259ED}");

    tagHVCLIENTID client {};
    std::strcpy(client.szName, "Player");
    ASSERT_EQ(HVQueryRegistrySubKeyNameForObjectSettings(kFilter, kFilter, client, 0, path, sizeof(path), &needed),
              HVIR_SUCCESS);
    EXPECT_EQ(std::strstr(path, "\\User Settings\\Player"),
              path + std::strlen(path) - std::strlen("\\User Settings\\Player"));

    CHVGlobalMemObj memory;
    unsigned long error = 0;
    void* view = memory.Create(64, nullptr, nullptr, &error);
    ASSERT_NE(view, nullptr) << error;
    static_cast<char*>(view)[63] = 1;
    EXPECT_EQ(memory.Destroy(&error), 1);
}

}  // namespace
