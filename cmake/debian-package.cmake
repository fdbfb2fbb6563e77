# SPDX-License-Identifier: GPL-3.0-or-later
# Run by CPack in the package's staging tree, just before it makes the package: strips the
# program as Debian's dh_strip does (no debugging symbols, no compiler notes), and adds the
# lintian overrides, which belong to the package rather than to every installation.
set(staging "${CPACK_TEMPORARY_DIRECTORY}")
file(GLOB programs LIST_DIRECTORIES false "${staging}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/*")
if(NOT programs)
  message(FATAL_ERROR "debian-package: no program in ${staging}${CPACK_PACKAGING_INSTALL_PREFIX}/bin")
endif()
foreach(program IN LISTS programs)
  execute_process(COMMAND strip --remove-section=.comment --remove-section=.note --strip-unneeded
                          ${program} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "debian-package: strip ${program} failed")
  endif()
endforeach()
# Not file(INSTALL): CPack's DESTDIR would be put in front of the staging tree once more.
set(overrides "${staging}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides")
file(MAKE_DIRECTORY "${overrides}")
file(COPY_FILE "${CPACK_TELORIA_LINTIAN_OVERRIDES}" "${overrides}/teloria")
file(CHMOD "${overrides}/teloria" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
