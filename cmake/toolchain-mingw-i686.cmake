# Cross build for Windows (i686) with Debian's mingw-w64.
set(QBX_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
# Double arithmetic on SSE2 for every target, tests included. mingw compiles
# it for the x87 unit by default, whose results depend on the precision the
# calling thread set (host programs run at 53 or 64 bits); SSE2 rounds every
# operation to a double, so durations and positions come out the same in
# any host. Every processor that runs the supported Windows versions has it.
# (The resource compiler takes no such options.)
# As compile options rather than initial flags, so that a build tree that was
# configured before keeps up with this file.
add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-msse2> $<$<COMPILE_LANGUAGE:C,CXX>:-mfpmath=sse>)
