# Install rules of the tools (not of the installer, which lives on media), their manual pages
# and the bash completions: cmake --install BUILD [--prefix PREFIX], DESTDIR applies.
include(GNUInstallDirs)

# Programs for everyone (section 1) and for root (section 8).
set(OPZZ_USER_PROGRAMS odb nlscomp pkgcheck)
set(OPZZ_ADMIN_PROGRAMS printqueue upgradepkg)
# Programs that read their catalogues and help from the directory they are in: installed
# there with them, and started through a launcher in bindir.
set(OPZZ_TOOLDIR_PROGRAMS queuemenu htmlhelp)
set(OPZZ_TOOL_DIR ${CMAKE_INSTALL_LIBDIR}/opzz-tools)

install(TARGETS ${OPZZ_USER_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${OPZZ_ADMIN_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(PROGRAMS ${CMAKE_SOURCE_DIR}/tools/mkmedium DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${OPZZ_TOOLDIR_PROGRAMS} RUNTIME DESTINATION ${OPZZ_TOOL_DIR})
install(DIRECTORY ${CMAKE_BINARY_DIR}/db ${CMAKE_BINARY_DIR}/help DESTINATION ${OPZZ_TOOL_DIR})
install(FILES ${CMAKE_BINARY_DIR}/trans.conf DESTINATION ${OPZZ_TOOL_DIR})
# The launcher finds the tool directory from its own place, so any prefix works.
file(RELATIVE_PATH OPZZ_TOOL_DIR_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/opzz-tools)
foreach(program ${OPZZ_TOOLDIR_PROGRAMS})
  file(WRITE ${CMAKE_BINARY_DIR}/launchers/${program}
       "#!/bin/sh\n# Starts ${program} from its tool directory, which holds its catalogues and help.\n"
       "exec \"\${0%/*}/${OPZZ_TOOL_DIR_FROM_BIN}/${program}\" \"$@\"\n")
  install(PROGRAMS ${CMAKE_BINARY_DIR}/launchers/${program} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

# Bash completion, where bash-completion looks for it under the prefix.
install(FILES ${CMAKE_SOURCE_DIR}/data/bash-completion/setup ${CMAKE_SOURCE_DIR}/data/bash-completion/printqueue
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# Manual pages: docs/man/NAME.SECTION.md turned into roff by pandoc (without smart quotes,
# so that "--" stays two hyphens). The file formats' pages take their body from the user
# references in docs/, below a NAME section of their own.
find_program(OPZZ_PANDOC pandoc)
set(OPZZ_MAN_PAGES setup.8 printqueue.8 upgradepkg.8 odb.1 nlscomp.1 htmlhelp.1 queuemenu.1
    pkgcheck.1 mkmedium.1 opzz-pkglist.5 opzz-manifest.5)
set(OPZZ_MAN_BODY_opzz-pkglist.5 ${CMAKE_SOURCE_DIR}/docs/pkglist.md)
set(OPZZ_MAN_BODY_opzz-manifest.5 ${CMAKE_SOURCE_DIR}/docs/manifest.md)
if(OPZZ_PANDOC)
  set(OPZZ_MAN_OUTPUTS)
  foreach(page ${OPZZ_MAN_PAGES})
    set(head ${CMAKE_SOURCE_DIR}/docs/man/${page}.md)
    set(body ${OPZZ_MAN_BODY_${page}})
    set(shift)
    if(body)
      set(shift --shift-heading-level-by=-1)
    endif()
    string(REGEX REPLACE ".*\\." "" section ${page})
    set(out ${CMAKE_BINARY_DIR}/man/${page})
    add_custom_command(OUTPUT ${out}
      COMMAND ${OPZZ_PANDOC} --standalone --from markdown-smart --to man ${shift}
              --lua-filter ${CMAKE_SOURCE_DIR}/docs/man/tables.lua
              --metadata footer=opzz\ ${OPZZ_VERSION} --metadata header=opzz\ manual
              --output ${out} ${head} ${body}
      DEPENDS ${head} ${body} ${CMAKE_SOURCE_DIR}/docs/man/tables.lua
      COMMENT "Manual page ${page}"
      VERBATIM)
    list(APPEND OPZZ_MAN_OUTPUTS ${out})
    install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  endforeach()
  add_custom_target(manpages ALL DEPENDS ${OPZZ_MAN_OUTPUTS})
else()
  message(STATUS "pandoc not found: the manual pages are not built (Debian package pandoc)")
endif()
