# What is installed besides the programs and the Debian package that CPack
# makes of it (scripts/package): the manual pages compressed, the examples,
# the copyright and changelog where Debian expects them.

# Manual pages and the changelog are installed compressed, as Debian and
# most distributions keep them (gzip -n: no name or time stamp inside, so
# that a build gives the same bytes every time).
find_program(VARNOKE_GZIP gzip REQUIRED)
set(varnoke_compressed)
foreach(source doc/varnoke.1 doc/varnoke-command.1 dist/debian/changelog)
  get_filename_component(name ${source} NAME)
  if(name STREQUAL "changelog")
    set(name changelog.Debian)
  endif()
  set(output ${CMAKE_BINARY_DIR}/compressed/${name}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/compressed
    COMMAND ${VARNOKE_GZIP} -9nc ${CMAKE_SOURCE_DIR}/${source} > ${output}
    DEPENDS ${CMAKE_SOURCE_DIR}/${source} VERBATIM)
  list(APPEND varnoke_compressed ${output})
endforeach()
add_custom_target(varnoke_compressed_docs ALL DEPENDS ${varnoke_compressed})

install(FILES ${CMAKE_BINARY_DIR}/compressed/varnoke.1.gz
              ${CMAKE_BINARY_DIR}/compressed/varnoke-command.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES dist/debian/copyright ${CMAKE_BINARY_DIR}/compressed/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The examples: a settings file, the systemd units (the path unit, its
# service and the check in the service's sandbox, for /etc/systemd/system:
# they name the board's directory and user), and the cron line (for
# /etc/cron.d).
install(FILES dist/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME varnoke)
install(FILES dist/examples/VARNOKE.CFG DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES dist/systemd/varnoke.path dist/systemd/varnoke.service dist/systemd/varnoke-check.service
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/systemd)
install(FILES dist/cron/varnoke DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/cron.d)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnoke)
set(CPACK_PACKAGE_VERSION ${VARNOKE_VERSION_TEXT})
set(CPACK_PACKAGE_CONTACT "The Varnoke developers <maintainers@users.noreply.c-seed-790fe631.example>")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "systemd | cron")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pages a bulletin board's operator on a numeric pager")
set(CPACK_PACKAGE_DESCRIPTION "Varnoke resets a Hayes-compatible modem, reads the number to show from the
board's page request file, dials the operator's pager service with it,
hangs up and deletes the request, on a coloured full-screen console. Every
modem line is carried out by its own small command interpreter,
varnoke-command. varnoke --check proves the set-up without paging anyone.

Examples for systemd units (a path unit, its hardened service and a check
in the service's sandbox) and a cron line are in
/usr/share/doc/varnoke/examples.")
include(CPack)
