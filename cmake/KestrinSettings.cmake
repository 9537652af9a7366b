# One interface target carries the standard, the warnings and the Qt macros
# for every target of the project, so no target can drift from the others.
add_library(kestrin_settings INTERFACE)
target_compile_features(kestrin_settings INTERFACE cxx_std_20)
target_compile_options(kestrin_settings INTERFACE
  -Wall -Wextra -Wpedantic $<$<BOOL:${KESTRIN_WERROR}>:-Werror>
  -Wshadow=local -Wnon-virtual-dtor -Wcast-qual -Wformat=2
  # GCC 12 reports false overlaps inside std::string at -O2/-O3 (GCC bug 105329):
  # keep the warning visible but not fatal.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-error=restrict>)
target_compile_definitions(kestrin_settings INTERFACE
  # GLib (pulled in by libvips) uses "signals" as a member name.
  QT_NO_KEYWORDS
  QT_NO_CAST_TO_ASCII
  QT_NO_URL_CAST_FROM_STRING
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_NO_FOREACH
  QT_NO_CONTEXTLESS_CONNECT
  QT_DISABLE_DEPRECATED_UP_TO=0x060400)

# Sanitizer flags used by the second build of the core tests.
add_library(kestrin_sanitize INTERFACE)
target_compile_options(kestrin_sanitize INTERFACE
  -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
target_link_options(kestrin_sanitize INTERFACE -fsanitize=address,undefined)
