# qbx_add_test_module(<name> <source> <def>): a test COM server DLL named
# <name>.dll that links the framework and exports what its .def lists.
#
# The .def names DllGetClassObject and DllCanUnloadNow undecorated. On 32-bit
# x86 they are stdcall and compiled as _Name@n, so the linker is told to
# resolve the plain names to those without a warning; the exported names stay
# undecorated. 64-bit has one calling convention and no decoration.
include_guard(GLOBAL)

function(qbx_add_test_module name source def)
  add_library(${name} SHARED ${source} ${def})
  target_link_libraries(${name} PRIVATE qbxframework)
  set_target_properties(${name} PROPERTIES PREFIX "")
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_link_options(${name} PRIVATE -Wl,--enable-stdcall-fixup)
  endif()
endfunction()
