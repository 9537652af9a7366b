# The program's Windows folder, made without windeployqt (a Linux Qt has none,
# and it copies more than Kestrin uses): Qt's Windows platform plugin and the
# Windows style beside kestrin.exe, then every DLL that they and the program
# load, resolved for Windows from the folders the libraries were built into.
# Windows' own DLLs stay out. Photos are decoded by libvips, and Qt reads only
# Kestrin's PNG pictures and the BMP thumbnails, which QtGui does itself: no
# image-format plugin is needed.

set(KESTRIN_QT_PLUGIN_TARGETS Qt6::QWindowsIntegrationPlugin Qt6::QWindowsVistaStylePlugin)
foreach(plugin IN LISTS KESTRIN_QT_PLUGIN_TARGETS)
  if(NOT TARGET ${plugin})
    message(FATAL_ERROR "Qt has no ${plugin}: it is needed beside kestrin.exe")
  endif()
endforeach()
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION ${CMAKE_INSTALL_BINDIR}/platforms)
install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION ${CMAKE_INSTALL_BINDIR}/styles)

# Where the DLLs are: Qt's bin folder, the bin folder of every root the
# libraries are found under, and the compiler's own runtime (libstdc++,
# libgcc, winpthread). KESTRIN_DLL_DIRS adds more.
set(KESTRIN_DLL_DIRS "" CACHE STRING "More folders holding the DLLs Kestrin loads on Windows")
set(_kestrin_dll_dirs "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}" ${KESTRIN_DLL_DIRS})
foreach(root IN LISTS CMAKE_FIND_ROOT_PATH CMAKE_PREFIX_PATH)
  list(APPEND _kestrin_dll_dirs "${root}/bin")
endforeach()
foreach(runtime IN ITEMS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime} OUTPUT_VARIABLE _kestrin_runtime
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(IS_ABSOLUTE "${_kestrin_runtime}" AND EXISTS "${_kestrin_runtime}")
    get_filename_component(_kestrin_runtime_dir "${_kestrin_runtime}" DIRECTORY)
    list(APPEND _kestrin_dll_dirs "${_kestrin_runtime_dir}")
  endif()
endforeach()
list(REMOVE_DUPLICATES _kestrin_dll_dirs)

if(CMAKE_HOST_WIN32)
  set(_kestrin_dll_tool "")
else()
  # Reading a Windows program's imports on another system takes the
  # cross-compiler's objdump.
  set(_kestrin_dll_tool "${CMAKE_OBJDUMP}")
  if(NOT _kestrin_dll_tool)
    message(FATAL_ERROR "no objdump for Windows programs (CMAKE_OBJDUMP): the DLLs cannot be found")
  endif()
endif()

install(CODE "set(KESTRIN_DLL_DIRS [[${_kestrin_dll_dirs}]])
set(KESTRIN_DLL_TOOL [[${_kestrin_dll_tool}]])
set(KESTRIN_BINDIR [[${CMAKE_INSTALL_BINDIR}]])
set(KESTRIN_DLL_LINKS [[${CMAKE_BINARY_DIR}/kestrin-dll-links]])")
install(CODE [[
  set(bin "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${KESTRIN_BINDIR}")
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
  set(search_dirs ${KESTRIN_DLL_DIRS})
  if(KESTRIN_DLL_TOOL)
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${KESTRIN_DLL_TOOL}")
    # CMake looks a Windows DLL up by its name in lower case, which a
    # case-sensitive disk does not find (Qt6Core.dll): it looks in a folder
    # of lower-case links to the DLLs instead.
    set(links "${KESTRIN_DLL_LINKS}")
    file(REMOVE_RECURSE "${links}")
    file(MAKE_DIRECTORY "${links}")
    foreach(dir IN LISTS KESTRIN_DLL_DIRS)
      file(GLOB dlls LIST_DIRECTORIES false "${dir}/*.dll" "${dir}/*.DLL")
      foreach(dll IN LISTS dlls)
        get_filename_component(name "${dll}" NAME)
        string(TOLOWER "${name}" lower)
        # The first folder holding a name wins, as in the search order.
        if(NOT EXISTS "${links}/${lower}")
          file(CREATE_LINK "${dll}" "${links}/${lower}" SYMBOLIC)
        endif()
      endforeach()
    endforeach()
    set(search_dirs "${links}")
  endif()
  file(GET_RUNTIME_DEPENDENCIES
    EXECUTABLES "${bin}/kestrin.exe"
    MODULES "${bin}/platforms/qwindows.dll" "${bin}/styles/qwindowsvistastyle.dll"
    DIRECTORIES ${search_dirs}
    PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
    RESOLVED_DEPENDENCIES_VAR found
    UNRESOLVED_DEPENDENCIES_VAR missing)
  # What none of the folders holds must be Windows' own; anything else would
  # be missing on the user's machine as well.
  set(system_dlls
    advapi32 authz bcrypt bcryptprimitives cfgmgr32 comctl32 comdlg32 crypt32 d2d1 d3d11 d3d12 d3d9 dcomp dnsapi
    dwmapi dwrite dxgi gdi32 imm32 iphlpapi kernel32 mpr msvcrt mswsock ncrypt netapi32 normaliz ntdll ole32
    oleaut32 propsys rpcrt4 secur32 setupapi shcore shell32 shlwapi user32 userenv uxtheme version winmm
    winspool wintrust ws2_32 wtsapi32)
  set(unknown "")
  foreach(name IN LISTS missing)
    string(TOLOWER "${name}" lower)
    string(REGEX REPLACE "\\.dll$" "" base "${lower}")
    # list(FIND), not IN_LIST: an install script runs under CMake's old policies.
    list(FIND system_dlls "${base}" index)
    if(index EQUAL -1)
      list(APPEND unknown "${name}")
    endif()
  endforeach()
  if(unknown)
    message(FATAL_ERROR "Kestrin loads DLLs that none of these folders holds: ${unknown}\n"
                        "(searched: ${KESTRIN_DLL_DIRS}; KESTRIN_DLL_DIRS adds folders)")
  endif()
  foreach(dll IN LISTS found)
    file(REAL_PATH "${dll}" real)
    file(INSTALL "${real}" DESTINATION "${bin}")
  endforeach()
]])
