# What `cmake --install` puts beside the program, and the Debian package that
# CPack builds from it (`cpack -G DEB` in the build folder).

set(KESTRIN_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/kestrin)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/kestrin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/kestrin.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_SOURCE_DIR}/resources/images/LICENSE-lucide.txt
        DESTINATION ${KESTRIN_DOC_DIR})

set(KESTRIN_PACKAGE_MAINTAINER "Kestrin developers <kestrin@example.com>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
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
include(CPack)
