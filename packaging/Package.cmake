# The Debian package, made by CPack from what `cmake --install` puts in place: zornik and
# zornik-sim in /usr/bin, their manual pages, the menu entry and the icon, the copyright file and
# the changelog; and, once it is built, the service without a window: zornikd, its manual page, its
# systemd unit, its user, its polkit rule and its settings file. Its dependencies come from the
# programs themselves (dpkg-shlibdeps), with the Qt platform plugins added: libqt6gui6 only
# recommends them, and without them the window cannot open.
# The maintainer is the one who signed the newest entry of packaging/debian/changelog.
#   cmake --build BUILD --target zornik-deb && (cd BUILD && cpack -G DEB)
#                                                         (scripts/build-deb.sh does both)
set(zornik_debian ${CMAKE_CURRENT_LIST_DIR}/debian)
set(zornik_doc ${CMAKE_INSTALL_DATADIR}/doc/zornik)
install(FILES ${zornik_debian}/copyright DESTINATION ${zornik_doc})

# The changelog, compressed as Debian wants it (gzip -9n: no name, no time stamp).
set(zornik_changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${zornik_changelog_gz}
  COMMAND gzip -9nc ${zornik_debian}/changelog > ${zornik_changelog_gz}
  DEPENDS ${zornik_debian}/changelog VERBATIM)
set(zornik_docs ${zornik_changelog_gz})
install(FILES ${zornik_changelog_gz} DESTINATION ${zornik_doc})

# The manual pages, made from the programs' --help when they are built (help2man), so that they
# say what the programs say.
find_program(ZORNIK_HELP2MAN help2man)
if(ZORNIK_HELP2MAN)
  set(zornik_man_zornik "watch and set up ZORNIK UPS devices on a Modbus RTU line")
  set(zornik_man_zornik-sim "simulate ZORNIK UPS devices as Modbus RTU slaves")
  set(zornik_man_zornikd "watch ZORNIK UPS devices as a system service")
  foreach(program zornik zornik-sim zornikd)
    if(TARGET ${program})
      set(page ${CMAKE_CURRENT_BINARY_DIR}/${program}.1)
      add_custom_command(OUTPUT ${page}.gz
        COMMAND ${ZORNIK_HELP2MAN} --no-info --section=1 --version-string=${PROJECT_VERSION}
                --locale=C.UTF-8 "--name=${zornik_man_${program}}" --output=${page} $<TARGET_FILE:${program}>
        # No hyphenation: paths and options stay whole when a line is broken.
        COMMAND sed -i "/^\\.TH /a .nh" ${page}
        COMMAND gzip -9nf ${page}
        DEPENDS ${program} VERBATIM)
      list(APPEND zornik_docs ${page}.gz)
      install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
  endforeach()
else()
  message(STATUS "help2man not found: no manual pages (scripts/build-deb.sh installs it)")
endif()
add_custom_target(zornik-docs ALL DEPENDS ${zornik_docs})

install(FILES ${CMAKE_CURRENT_LIST_DIR}/zornik.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/zornik.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# What the package carries, built by one target.
add_custom_target(zornik-deb DEPENDS zornik-docs)
foreach(program zornik zornik-sim zornikd)
  if(TARGET ${program})
    add_dependencies(zornik-deb ${program})
  endif()
endforeach()

# The service (zornikd.service, see its header): installed disabled, as the user zornik that
# /usr/lib/sysusers.d/zornik.conf describes and the postinst makes, with the polkit rule that lets
# that user power the host off and nothing else, and /etc/zornik/zornikd.ini, a conffile that the
# postinst leaves readable by root and group zornik alone. The unit goes to /usr/lib/systemd/system,
# where lintian wants it (systemd reads both it and /lib/systemd/system).
if(TARGET zornikd)
  install(FILES ${zornik_debian}/zornikd.service DESTINATION lib/systemd/system)
  install(FILES ${zornik_debian}/zornik.sysusers DESTINATION lib/sysusers.d RENAME zornik.conf)
  install(FILES ${zornik_debian}/zornik.rules DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/rules.d)
  install(FILES ${zornik_debian}/zornikd.ini DESTINATION /etc/zornik)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${zornik_debian}/conffiles
    ${zornik_debian}/postinst ${zornik_debian}/prerm ${zornik_debian}/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zornik)
set(CPACK_PACKAGE_VENDOR "ZORNIK")
file(STRINGS ${zornik_debian}/changelog zornik_signature REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- (.*>)  .*$" "\\1" zornik_maintainer "${zornik_signature}")
set(CPACK_PACKAGE_CONTACT "${zornik_maintainer}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "monitor for ZORNIK UPS devices on a Modbus RTU line")
# One line of the control file per line here, each within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION [[
Finds the ZORNIK mains power supplies with a backup battery (UPS) on an
RS-485 line behind a serial port, polls the chosen one every 500 ms as the
Modbus RTU master, shows its voltages, charge current, charge level, battery
temperature and status lamps, and writes its settings. The COM port and the
baud rate are kept in config.ini; COM numbers name Linux serial devices
through links in ~/.config/zornik/ports, /dev/COMn or a fixed table.

Includes zornik-sim, a simulator of the devices on a pseudo-terminal, for
work and tests without hardware.]])
if(TARGET zornikd)
  string(APPEND CPACK_PACKAGE_DESCRIPTION [[

Includes zornikd, the monitor as a systemd service without a window: it
keeps the journal and history, serves the network UPS protocol (upsc,
upsmon) and Prometheus metrics, and can power the host off. It is installed
disabled; set up /etc/zornik/zornikd.ini, then enable it.]])
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation")
# The service's postinst makes its user with adduser where systemd-sysusers is missing, its
# reload is /bin/kill (procps), and its power-off is granted by polkit, without which logind lets
# only root power the host off.
if(TARGET zornikd)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", adduser, procps")
  string(APPEND CPACK_DEBIAN_PACKAGE_RECOMMENDS ", polkitd")
endif()
set(CPACK_STRIP_FILES ON)
include(CPack)
