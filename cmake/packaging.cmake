# Where `cmake --install` puts Teloria, and the Debian package that CPack makes of it.
#
# The desktop entry's name, teloria.desktop, is the one the program gives the desktop
# (QGuiApplication::setDesktopFileName), so the window finds its entry and icon. The
# AppStream component has a reverse-domain id of its own and points at that entry.

include(GNUInstallDirs)

set(TELORIA_DESKTOP_ID teloria)
set(TELORIA_APPSTREAM_ID example.teloria.teloria)

install(TARGETS teloria RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/dist/${TELORIA_DESKTOP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/dist/${TELORIA_APPSTREAM_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/res/teloria.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The program opens help.htm from its current folder; the installed copy is the
# documentation a user opens by hand or starts the program next to.
install(FILES ${PROJECT_SOURCE_DIR}/help.htm DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME teloria)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Teloria team")
set(CPACK_PACKAGE_CONTACT "The Teloria team <team@teloria.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://teloria.example/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small telephone directory for one person")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # teloria_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# CPack puts the summary above this and indents each line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Teloria keeps the entries of a mobile phone's address book, typed in by
hand: a name, a number and a comment each, in three side-by-side columns.
It adds, changes, deletes and counts records, finds one by the beginning
of its name or number, and saves the book to a plain text file or loads
it again. Its interface is in Russian.")
# dpkg-shlibdeps finds the libraries the program links; these three it loads or needs by
# name: Qt's SVG plugins draw the button pictures and the icon, the windows are laid out
# for Liberation Sans, and Qt's own Russian texts serve the file dialogs and box buttons.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, fonts-liberation, qt6-translations-l10n")

include(CPack)
