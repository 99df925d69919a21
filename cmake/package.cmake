# The Debian package, for an install for every user: `cmake --build build --target package`
# makes zelvar_<version>_amd64.deb with /usr/bin/zelvar (the launcher) and
# /usr/lib/zelvar/zelvar-app (the program proper), the desktop entry, the icons and the
# AppStream file. Its dependencies are read off the binaries by dpkg-shlibdeps. A copy installed
# there never updates itself (its program is marked "deb" while it is packed); the system's
# package manager updates it.
install(FILES ${PROJECT_SOURCE_DIR}/app/debian/copyright DESTINATION share/doc/zelvar)

# Debian asks every package for a changelog; this one names the release the package holds.
# The date follows SOURCE_DATE_EPOCH when it is set, so a release build is reproducible.
string(TIMESTAMP ZELVAR_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ZELVAR_CHANGELOG ${PROJECT_BINARY_DIR}/debian/changelog)
file(WRITE ${ZELVAR_CHANGELOG}
  "zelvar (${PROJECT_VERSION}) stable; urgency=medium\n\n"
  "  * Zelvar ${PROJECT_VERSION}.\n\n"
  " -- Zelvar <support@zelvar.app>  ${ZELVAR_CHANGELOG_DATE}\n")
file(ARCHIVE_CREATE OUTPUT ${ZELVAR_CHANGELOG}.gz PATHS ${ZELVAR_CHANGELOG}
  FORMAT raw COMPRESSION GZip COMPRESSION_LEVEL 9)
install(FILES ${ZELVAR_CHANGELOG}.gz DESTINATION share/doc/zelvar)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelvar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Zelvar)
set(CPACK_PACKAGE_CONTACT "Zelvar <support@zelvar.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop companion for Zelvar team bookings and planning")
# The summary is the synopsis line; CPack puts it first and indents these lines below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Zelvar opens the Zelvar web application in a window of its own, with an\n\
icon in the notification area, desktop notifications and the unread count.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://zelvar.app)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Spell-checking in the program's language and in English, and the web engine's media support:
# the GStreamer plugins for common audio and video formats (WebKitGTK needs only the base and
# good plugins to start, and plays little without the rest).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "hunspell-fr, hunspell-en-us, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, \
gstreamer1.0-libav")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The packaged program learns that it is a Debian package's copy (its bundle-type marker).
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package_bundle_type.cmake)
set(CPACK_ZELVAR_PYTHON ${ZELVAR_PYTHON})
set(CPACK_ZELVAR_SOURCE_DIR ${PROJECT_SOURCE_DIR})
include(CPack)
