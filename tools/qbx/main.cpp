#include <iostream>
#include <string>
#include <vector>

#include "tools/qbx/commands.h"
#include "tools/qbx/platform.h"

int main(int argc, char** argv)
{
    qbx::platform::SetBinaryStdio();
    std::vector<std::string> args(argv + 1, argv + argc);
    qbx::Console io {std::cin, std::cout, std::cerr, qbx::platform::CoreCount()};
    const int status = qbx::RunQbx(args, io);
    std::cout.flush();
    return status;
}
