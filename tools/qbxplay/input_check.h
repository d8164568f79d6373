// What the players built on qbxplaylib (qbxplay, qbxmfread) need to know
// about an input before and after the platform reads it: the full wide path
// to hand to the platform, and why qbx itself would refuse the file.
#pragma once

#include <string>

namespace qbxplay {

// The full UTF-16 path of a UTF-8 name, so that the platform's file lookups
// do not depend on the current directory (the name itself where Windows
// cannot complete it).
std::wstring FullPath(const std::string& utf8);

// Why the file cannot be played, in the words qbx uses, or empty when the
// reader and the shared judgement of formats find nothing wrong with it.
// With voiceDataRequired, a file without a whole code word is refused too.
std::string ReasonFromReader(const std::string& path, bool voiceDataRequired);

}  // namespace qbxplay
