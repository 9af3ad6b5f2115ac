# Run at install time: writes the systemd units for the prefix that the
# installation uses, so that ExecStart names the installed program.
file(READ "${SOURCE_DIR}/dist/hardening.conf" hardening)
string(REGEX REPLACE "#[^\n]*\n" "" hardening "${hardening}")
string(STRIP "${hardening}" hardening)
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
foreach(unit revstackd.service revstackd@.service)
  file(READ "${SOURCE_DIR}/dist/${unit}.in" text)
  string(REPLACE "@BINDIR@" "${CMAKE_INSTALL_PREFIX}/${BINDIR}" text "${text}")
  string(REPLACE "@HARDENING@" "${hardening}" text "${text}")
  file(WRITE "${prefix}/${UNITDIR}/${unit}" "${text}")
  message(STATUS "Installing: ${prefix}/${UNITDIR}/${unit}")
endforeach()
