#include <iostream>
#include <string>
#include <vector>

#include "tools/qbx/command_util.h"
#include "tools/qbx/commands.h"
#include "tools/qbx/file_io.h"
#include "tools/qbx/platform.h"

int main(int argc, char** argv)
{
    qbx::platform::SetBinaryStdio();
    qbx::platform::InstallInterruptCleanup();
    // Standard output and error through the platform's own writes, so that a
    // failure is seen with its reason (a full disk, not "Invalid argument"),
    // and names reach a Windows console as the characters they are.
    qbx::FileOutputBuffer outBuffer(qbx::platform::StandardOutput());
    qbx::FileOutputBuffer errBuffer(qbx::platform::StandardError(), 0);
    std::ostream out(&outBuffer);
    std::ostream err(&errBuffer);
    qbx::Console io {std::cin, out, err, qbx::platform::CoreCount(), qbx::platform::StandardOutputId()};
    int status = qbx::RunQbx(qbx::platform::CommandArguments(argc, argv), io);
    // Closing standard output can report what the writes did not.
    std::string reason;
    if (!outBuffer.Close(&reason) && status == qbx::kExitOk) {
        err << "qbx: " << qbx::kStandardOutputName << ": cannot write: " << reason << '\n';
        status = qbx::kExitFailure;
    }
    return status;
}
