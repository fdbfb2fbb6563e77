# SPDX-License-Identifier: GPL-3.0-or-later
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
# The book's file type (*.tlx), which the entry's MimeType names. Debian's shared-mime-info
# and desktop-file-utils watch these two folders through dpkg triggers and bring the MIME
# and desktop databases up to date whenever a package puts files there, so the package needs
# no maintainer scripts of its own.
install(FILES ${PROJECT_SOURCE_DIR}/dist/teloria.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
install(FILES ${PROJECT_SOURCE_DIR}/dist/${TELORIA_APPSTREAM_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/res/teloria.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# Ctrl+F1 opens help.htm from the current folder and, when there is none, this copy: the
# program finds it as share/teloria/help.htm beside its own bin folder. It is program data,
# not documentation, which a minimal installation may leave out.
install(FILES ${PROJECT_SOURCE_DIR}/help.htm DESTINATION ${CMAKE_INSTALL_DATADIR}/teloria)

# Files drawn from the sources at build time: the man pages and the Debian changelog
# compressed as Debian wants them (gzip -9, no name or time stamp inside), and the icon as
# pictures for desktops that take no SVG.
set(dist_out ${PROJECT_BINARY_DIR}/dist)
set(dist_files)
# Each rule makes its output's folder itself: Ninja makes it before a rule runs, Make does not.
function(teloria_gzip source output)
  cmake_path(GET output PARENT_PATH folder)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND sh -c "gzip -9nc \"$1\" >\"$2\"" sh ${source} ${output}
    DEPENDS ${source} VERBATIM)
  set(dist_files ${dist_files} ${output} PARENT_SCOPE)
endfunction()
teloria_gzip(${PROJECT_SOURCE_DIR}/dist/teloria.1 ${dist_out}/man/teloria.1.gz)
teloria_gzip(${PROJECT_SOURCE_DIR}/dist/teloria.ru.1 ${dist_out}/man/ru/teloria.1.gz)
teloria_gzip(${PROJECT_SOURCE_DIR}/dist/debian/changelog ${dist_out}/changelog.Debian.gz)
install(FILES ${dist_out}/man/teloria.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${dist_out}/man/ru/teloria.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/ru/man1)
install(FILES ${PROJECT_SOURCE_DIR}/dist/debian/copyright ${dist_out}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# rsvg-convert (librsvg2-bin, which scripts/setup.sh --package installs) draws the PNG
# icons; without it the program still builds and installs, with the SVG icon only.
find_program(TELORIA_RSVG_CONVERT rsvg-convert)
if(TELORIA_RSVG_CONVERT)
  foreach(px 48 128)
    set(png ${dist_out}/icons/${px}x${px}/teloria.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dist_out}/icons/${px}x${px}
      COMMAND ${TELORIA_RSVG_CONVERT} -w ${px} -h ${px} -o ${png} ${PROJECT_SOURCE_DIR}/res/teloria.svg
      DEPENDS ${PROJECT_SOURCE_DIR}/res/teloria.svg VERBATIM)
    list(APPEND dist_files ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${px}x${px}/apps)
  endforeach()
else()
  message(STATUS "rsvg-convert not found: the PNG icons are left out of the installation")
endif()
add_custom_target(teloria_dist ALL DEPENDS ${dist_files})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME teloria)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The package's own revision: teloria_<version>-1, whose changes dist/debian/changelog lists.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_VENDOR "The Teloria team")
set(CPACK_PACKAGE_CONTACT "The Teloria team <team@teloria.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://teloria.example/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small telephone directory for one person")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Just before the package is made: the program stripped as Debian's own tools strip it
# (also the compiler's .comment and .note sections), and the lintian overrides added.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian-package.cmake)
set(CPACK_TELORIA_LINTIAN_OVERRIDES ${PROJECT_SOURCE_DIR}/dist/debian/lintian-overrides)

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
