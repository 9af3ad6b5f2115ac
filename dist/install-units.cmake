# Run at install time: writes the systemd units for the prefix that the
# installation uses, so that ExecStart names the installed program.
file(READ "${SOURCE_DIR}/dist/hardening.conf" HARDENING)
string(REGEX REPLACE "#[^\n]*\n" "" HARDENING "${HARDENING}")
string(STRIP "${HARDENING}" HARDENING)
set(BINDIR "${CMAKE_INSTALL_PREFIX}/${BINDIR}")
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
foreach(unit revstackd.service revstackd@.service)
  configure_file("${SOURCE_DIR}/dist/${unit}.in" "${prefix}/${UNITDIR}/${unit}" @ONLY)
  message(STATUS "Installing: ${prefix}/${UNITDIR}/${unit}")
endforeach()
