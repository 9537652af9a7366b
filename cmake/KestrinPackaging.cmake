# What `cmake --install` puts beside the program, and the package that CPack
# builds from it in the build folder: a Debian package on Linux (`cpack -G
# DEB`), the setup program on Windows (`cpack -G NSIS`, cross-built here by
# scripts/windows-build), a disk image on macOS (`cpack -G DragNDrop`). The
# macOS part has not been run yet: no such machine was at hand (see the README).

if(APPLE)
  # Qt's libraries and plugins inside the bundle (macdeployqt).
  qt_generate_deploy_app_script(TARGET kestrin OUTPUT_SCRIPT KESTRIN_QT_DEPLOY NO_UNSUPPORTED_PLATFORM_ERROR)
  install(SCRIPT ${KESTRIN_QT_DEPLOY})
endif()
if(WIN32)
  include(KestrinWindowsDeploy)
endif()

if(APPLE)
  # HTTPS trust on macOS. A libcurl built on OpenSSL (Homebrew's) trusts the
  # CA file named when it was built, inside the build machine's Homebrew
  # folder, which a studio's Mac does not have: the bundle carries its own
  # copy, Kestrin.app/Contents/Resources/cacert.pem, and the HTTP layer hands
  # it to libcurl. macOS keeps /etc/ssl/cert.pem up to date with the system's
  # roots; KESTRIN_CA_BUNDLE names another file (Homebrew's
  # ca-certificates, `$(brew --prefix)/etc/ca-certificates/cert.pem`).
  set(KESTRIN_CA_BUNDLE /etc/ssl/cert.pem CACHE FILEPATH "CA certificates the macOS bundle carries")
  if(NOT EXISTS "${KESTRIN_CA_BUNDLE}")
    message(FATAL_ERROR "KESTRIN_CA_BUNDLE: no CA file at ${KESTRIN_CA_BUNDLE}")
  endif()
  set(KESTRIN_BUNDLED_CA "${CMAKE_BINARY_DIR}/cacert.pem")
  configure_file("${KESTRIN_CA_BUNDLE}" "${KESTRIN_BUNDLED_CA}" COPYONLY)
  target_sources(kestrin PRIVATE "${KESTRIN_BUNDLED_CA}")
  set_source_files_properties("${KESTRIN_BUNDLED_CA}" TARGET_DIRECTORY kestrin
                              PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
endif()

if(NOT WIN32 AND NOT APPLE)
  set(KESTRIN_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/kestrin)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/kestrin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/kestrin.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_SOURCE_DIR}/resources/images/LICENSE-lucide.txt
          DESTINATION ${KESTRIN_DOC_DIR})
else()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_SOURCE_DIR}/resources/images/LICENSE-lucide.txt
          DESTINATION .)
endif()

set(KESTRIN_PACKAGE_MAINTAINER "Kestrin developers <kestrin@example.com>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME kestrin)
set(CPACK_PACKAGE_VENDOR "Kestrin")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "album delivery for photo studios")
# Lines of the package description as apt shows them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Kestrin keeps a catalog of a studio's photo albums, uploads them to the"
  "photographer's Google Drive, publishes them to the studio's web gallery"
  "and copies the photos the client chose. Its interface is in Vietnamese.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Users get no debug symbols; a Debug build still packages quickly.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KESTRIN_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# kestrin_<version>_<arch>.deb, the name apt and dpkg users expect.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Every shared library comes from the system; dpkg-shlibdeps turns the
# program's needs into versioned dependencies (and fails on anything it
# cannot trace to a package, which keeps private copies out).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its platform plugin at run time, out of dpkg-shlibdeps' sight:
# without it the program cannot open a window.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# Wanted but not required: the Secret Service for the stored sign-in (the
# sign-in screen explains when none is reachable), xdg-open for showing
# folders, and the fonts the style asks for.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, xdg-utils, fonts-inter, fonts-droid-fallback")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

if(WIN32)
  set(CPACK_GENERATOR NSIS)
  # The name the update's signed statement gives the setup.
  set(CPACK_PACKAGE_FILE_NAME KestrinSetup)
  set(CPACK_PACKAGE_INSTALL_DIRECTORY Kestrin)
  set(CPACK_NSIS_DISPLAY_NAME Kestrin)
  set(CPACK_NSIS_PACKAGE_NAME Kestrin)
  set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
  set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/packaging/windows/kestrin.ico)
  set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/packaging/windows/kestrin.ico)
  # Our own script (per user, no administrator prompt, Vietnamese): CPack
  # looks for NSIS.template.in here first.
  list(PREPEND CPACK_MODULE_PATH ${PROJECT_SOURCE_DIR}/packaging/windows)
  # cpack -G WIX: one upgrade code for every version, so a new one replaces the old.
  set(CPACK_WIX_UPGRADE_GUID 1DC01F8F-BC75-4FF6-858C-8759FD4490C7)
elseif(APPLE)
  set(CPACK_GENERATOR DragNDrop)
  set(CPACK_PACKAGE_FILE_NAME Kestrin)
  set(CPACK_DMG_VOLUME_NAME Kestrin)
else()
  set(CPACK_GENERATOR DEB)
endif()
include(CPack)
