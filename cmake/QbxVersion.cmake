# The project's one version, set by project(... VERSION) in the top
# CMakeLists.txt: qbx_version.h gives it to the programs (--version), and
# qbx_version_resource() compiles it into a VERSIONINFO resource of a Windows
# binary, which Explorer shows in the file's Details tab. The packages take it
# from PROJECT_VERSION.
set(QBX_PRODUCT_NAME "QbxSrc")
set(QBX_COMPANY_NAME "Halvern Tech")
set(QBX_COPYRIGHT "Copyright (C) 2026 Halvern Tech")

configure_file(${CMAKE_CURRENT_LIST_DIR}/qbx_version.h.in ${CMAKE_BINARY_DIR}/generated/qbx_version.h @ONLY)
include_directories(${CMAKE_BINARY_DIR}/generated)

# qbx_version_resource(TARGET DESCRIPTION FILE_NAME): the resource of TARGET,
# whose file is FILE_NAME ("QbxSrc.ax"), described as DESCRIPTION.
function(qbx_version_resource target description file_name)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    set(QBX_RC_FILE_TYPE VFT_DLL)
  else()
    set(QBX_RC_FILE_TYPE VFT_APP)
  endif()
  set(QBX_RC_DESCRIPTION "${description}")
  set(QBX_RC_FILE_NAME "${file_name}")
  get_filename_component(QBX_RC_INTERNAL_NAME ${file_name} NAME_WE)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version_info.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
