# Cross-compiles for 64-bit Windows on Debian with its MinGW-w64 GCC, the
# POSIX threads flavour (std::thread and std::mutex need it), against the
# libraries scripts/windows-toolchain builds. KESTRIN_WINDOWS_PREFIX (a cache
# variable or the environment) names that prefix; scripts/windows-build sets it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KESTRIN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KESTRIN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTRIN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTRIN_MINGW_TRIPLE}-windres)

if(NOT KESTRIN_WINDOWS_PREFIX AND DEFINED ENV{KESTRIN_WINDOWS_PREFIX})
  set(KESTRIN_WINDOWS_PREFIX "$ENV{KESTRIN_WINDOWS_PREFIX}")
endif()
# try_compile projects read this file again and need the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KESTRIN_WINDOWS_PREFIX)

# Libraries, headers and packages from the MinGW runtime and the prefix only,
# never Linux's; programs (moc, rcc, lrelease, pkg-config) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${KESTRIN_MINGW_TRIPLE} ${KESTRIN_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the prefix's .pc files, never the host's.
if(KESTRIN_WINDOWS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${KESTRIN_WINDOWS_PREFIX}/lib/pkgconfig:${KESTRIN_WINDOWS_PREFIX}/share/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()
