# libvips' C++ library as the imported target Vips::vips-cpp. pkg-config
# knows its flags where there is one (Debian, MSYS2, Homebrew); a toolchain
# without it (vcpkg with Visual C++) gets the headers and libraries found by
# name: vips-cpp, vips, and the GLib it is written on. The option takes that
# second way even where pkg-config is present, so it is built and tested here.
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
# glibconfig.h describes the target, so GLib keeps it beside its library.
set(_kestrin_glib_hints "")
if(VIPS_GLIB_LIBRARY)
  get_filename_component(_kestrin_glib_libdir "${VIPS_GLIB_LIBRARY}" DIRECTORY)
  list(APPEND _kestrin_glib_hints "${_kestrin_glib_libdir}/glib-2.0/include")
endif()
find_path(VIPS_GLIBCONFIG_INCLUDE_DIR glibconfig.h HINTS ${_kestrin_glib_hints}
          PATH_SUFFIXES glib-2.0/include lib/glib-2.0/include glib-2.0)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Vips
  REQUIRED_VARS VIPS_CPP_LIBRARY VIPS_LIBRARY VIPS_GOBJECT_LIBRARY VIPS_GLIB_LIBRARY
                VIPS_INCLUDE_DIR VIPS_GLIB_INCLUDE_DIR VIPS_GLIBCONFIG_INCLUDE_DIR)

add_library(Vips::vips-cpp INTERFACE IMPORTED GLOBAL)
set_target_properties(Vips::vips-cpp PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${VIPS_INCLUDE_DIR};${VIPS_GLIB_INCLUDE_DIR};${VIPS_GLIBCONFIG_INCLUDE_DIR}"
  INTERFACE_LINK_LIBRARIES "${VIPS_CPP_LIBRARY};${VIPS_LIBRARY};${VIPS_GOBJECT_LIBRARY};${VIPS_GLIB_LIBRARY}")
