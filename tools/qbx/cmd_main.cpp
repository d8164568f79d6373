/*
 * Maps the first argument to a command and turns its outcome into the process exit status.
 * Dispatch does the choosing and passes the remaining arguments on; RunQbx wraps it, catching a
 * shortage of memory and then checking that standard output took what was written. The check comes
 * last because buffered output may fail only when it is flushed.
 */
#include <new>
#include <ostream>

#include "tools/qbx/command_util.h"
#include "tools/qbx/commands.h"
#include "tools/qbx/file_io.h"
#include "qbx_version.h"

namespace qbx {

namespace {

    constexpr const char* kHelp = "usage: qbx COMMAND [ARGS...]\n"
                                  "Inspects, decodes and makes QBX voice files.\n"
                                  "  info FILE...                         format and duration of each file\n"
                                  "  decode [-o OUT | -d DIR] FILE...     to 16-bit PCM WAV files\n"
                                  "  encode --bits N IN.wav OUT.qbx       16-bit mono PCM WAV to QBX\n"
                                  "  g726 encode|decode ... IN OUT        raw ADPCM code streams\n"
                                  "  --version                            the version of qbx\n"
                                  "Files are replaced only once the new one is complete; devices and pipes\n"
                                  "are written into, and no output may be an input. Interrupted, qbx removes\n"
                                  "its temporary files. Run qbx COMMAND --help for the details of a command.\n";

    int Dispatch(const std::vector<std::string>& args, Console& io)
    {
        // Without a command the help is an error message: it goes to err with the usage status,
        // while a requested help goes to out and succeeds.
        if (args.empty()) {
            io.err << kHelp;
            return kExitUsage;
        }
        const std::string& command = args[0];
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        if (command == "--help" || command == "-h" || command == "help") {
            if (!rest.empty() && rest[0] != "help")
                return Dispatch({rest[0], "--help"}, io);
            io.out << kHelp;
            return kExitOk;
        }
        if (command == "--version") {
            // The macros are joined to the text by the compiler, so both must be string literals.
            io.out << "qbx (" QBX_PRODUCT_NAME ") " QBX_VERSION "\n";
            return kExitOk;
        }
        if (command == "info")
            return RunInfo(rest, io);
        if (command == "decode")
            return RunDecode(rest, io);
        if (command == "encode")
            return RunEncode(rest, io);
        if (command == "g726")
            return RunG726(rest, io);
        io.err << "qbx: unknown command '" << command << "' (see qbx --help)\n";
        return kExitUsage;
    }

}  // namespace

int RunQbx(const std::vector<std::string>& args, Console& io)
{
    int status = kExitOk;
    try {
        status = Dispatch(args, io);
    } catch (const std::bad_alloc&) {
        // The commands keep their memory bounded; this is a system short of it.
        io.err << "qbx: out of memory\n";
        // Returns past the flush and its check below; exceptions of other types leave RunQbx
        // uncaught.
        return kExitFailure;
    }
    // Output that did not arrive is a failure, whatever the command was. A
    // command that already reported it failed, with its own message.
    io.out.flush();
    // A status other than kExitOk stays as it is: a usage error remains 2 even if the flush fails
    // as well.
    if (!io.out && status == kExitOk) {
        io.err << "qbx: " << kStandardOutputName << ": " << StreamWriteError(io.out) << '\n';
        status = kExitFailure;
    }
    return status;
}

}  // namespace qbx
