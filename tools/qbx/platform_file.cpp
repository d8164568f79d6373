// The parts of File that do not depend on the system: ownership and its
// hand-over. Reading, writing and closing live in the platform files.
#include "tools/qbx/platform.h"

namespace qbx::platform {

File::~File()
{
    std::string ignored;
    Close(&ignored);
}

File::File(File&& other) noexcept : handle_(other.handle_), owned_(other.owned_) { other.handle_ = kNone; }

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        std::string ignored;
        Close(&ignored);
        handle_ = other.handle_;
        owned_ = other.owned_;
        other.handle_ = kNone;
    }
    return *this;
}

}  // namespace qbx::platform
