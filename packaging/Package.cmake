# The Debian package, made by CPack from what `cmake --install` puts in place: zornik and
# zornik-sim in /usr/bin, the menu entry and the icon. Its dependencies come from the programs
# themselves (dpkg-shlibdeps), with the Qt platform plugins added: libqt6gui6 only recommends them,
# and without them the window cannot open.
#   cmake --build BUILD && (cd BUILD && cpack -G DEB)      (scripts/build-deb.sh does both)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/zornik.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/zornik.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zornik)
set(CPACK_PACKAGE_VENDOR "ZORNIK")
set(CPACK_PACKAGE_CONTACT "ZORNIK Monitor maintainers <zornik@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "monitor for ZORNIK UPS devices on a Modbus RTU line")
set(CPACK_PACKAGE_DESCRIPTION
    "Finds the ZORNIK mains power supplies with a backup battery on an RS-485 line, polls the \
chosen one, shows its voltages, charge current, charge level, temperature and status lamps, and \
writes its settings. Includes zornik-sim, a simulator of the devices for work without hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation")
set(CPACK_STRIP_FILES ON)
include(CPack)
