# libvips' C++ library as the imported target Vips::vips-cpp. pkg-config
# knows its flags where there is one (Debian, MSYS2, Homebrew); a toolchain
# without it (vcpkg) gets the headers and libraries found by name: vips-cpp,
# vips, and the GLib it is written on. The option takes that second way even
# where pkg-config is present, so it is built and tested here. A third layout,
# found the same way, is the Windows libvips of the npm registry that
# scripts/windows-toolchain installs: one DLL with GLib and GObject linked in,
# whose import library exports their symbols too, so there is no GLib library
# beside it (only its headers and glibconfig.h).
option(KESTRIN_VIPS_WITHOUT_PKG_CONFIG "Find libvips by its files rather than through pkg-config" OFF)

find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND AND NOT KESTRIN_VIPS_WITHOUT_PKG_CONFIG)
  pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET GLOBAL vips-cpp)
  add_library(Vips::vips-cpp ALIAS PkgConfig::VIPS)
  return()
endif()

find_library(VIPS_CPP_LIBRARY NAMES vips-cpp libvips-cpp)
find_library(VIPS_LIBRARY NAMES vips libvips)
find_library(VIPS_GOBJECT_LIBRARY NAMES gobject-2.0)
find_library(VIPS_GLIB_LIBRARY NAMES glib-2.0)
find_path(VIPS_INCLUDE_DIR vips/vips8)
find_path(VIPS_GLIB_INCLUDE_DIR glib.h PATH_SUFFIXES glib-2.0)
# GLib inside libvips (the third layout): no GLib library of its own.
set(_kestrin_glib_inside_vips OFF)
set(_kestrin_glib_vars VIPS_GOBJECT_LIBRARY VIPS_GLIB_LIBRARY)
if(WIN32 AND VIPS_LIBRARY AND NOT VIPS_GLIB_LIBRARY AND NOT VIPS_GOBJECT_LIBRARY)
  set(_kestrin_glib_inside_vips ON)
  set(_kestrin_glib_vars "")
endif()
# glibconfig.h describes the target, so GLib keeps it beside its library.
set(_kestrin_glib_hints "")
foreach(_kestrin_lib IN ITEMS VIPS_GLIB_LIBRARY VIPS_LIBRARY)
  if(${_kestrin_lib})
    get_filename_component(_kestrin_glib_libdir "${${_kestrin_lib}}" DIRECTORY)
    list(APPEND _kestrin_glib_hints "${_kestrin_glib_libdir}/glib-2.0/include")
  endif()
endforeach()
find_path(VIPS_GLIBCONFIG_INCLUDE_DIR glibconfig.h HINTS ${_kestrin_glib_hints}
          PATH_SUFFIXES glib-2.0/include lib/glib-2.0/include glib-2.0)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Vips
  REQUIRED_VARS VIPS_CPP_LIBRARY VIPS_LIBRARY ${_kestrin_glib_vars}
                VIPS_INCLUDE_DIR VIPS_GLIB_INCLUDE_DIR VIPS_GLIBCONFIG_INCLUDE_DIR)

set(_kestrin_vips_libraries "${VIPS_CPP_LIBRARY}" "${VIPS_LIBRARY}")
if(NOT _kestrin_glib_inside_vips)
  list(APPEND _kestrin_vips_libraries "${VIPS_GOBJECT_LIBRARY}" "${VIPS_GLIB_LIBRARY}")
endif()
add_library(Vips::vips-cpp INTERFACE IMPORTED GLOBAL)
set_target_properties(Vips::vips-cpp PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${VIPS_INCLUDE_DIR};${VIPS_GLIB_INCLUDE_DIR};${VIPS_GLIBCONFIG_INCLUDE_DIR}"
  INTERFACE_LINK_LIBRARIES "${_kestrin_vips_libraries}")
