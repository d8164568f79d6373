// The module under test, loaded from beside the test executable and
// registered for the life of the test program, so COM and the graph find it.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

namespace qbxtest {

class RegisteredModuleEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

    static HMODULE Module();
    // The module's DllCanUnloadNow.
    static HRESULT CanUnloadNow();
};

}  // namespace qbxtest
