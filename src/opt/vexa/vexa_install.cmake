# Install-time steps that plain install() rules cannot express: the unit
# names the directory chosen at install time (cmake --install --prefix), the
# configuration an operator edited survives a re-install, and PREFIX/bin/vexa
# is a symbolic link to the executable, which resolves it (/proc/self/exe) to
# its real directory and finds its vexa.ini there.
# Expects VEXA_SOURCE_DIR and VEXA_APP_SUBDIR to be set.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(VEXA_APP_DIR "${CMAKE_INSTALL_PREFIX}/${VEXA_APP_SUBDIR}")

set(ini "${root}/${VEXA_APP_SUBDIR}/vexa.ini")
if(EXISTS "${ini}")
  message(STATUS "Kept: ${ini}")
else()
  message(STATUS "Installing: ${ini}")
  file(COPY_FILE "${VEXA_SOURCE_DIR}/src/opt/vexa/vexa.ini.example" "${ini}")
endif()

set(unit "${root}/lib/systemd/system/vexa.service")
message(STATUS "Installing: ${unit}")
configure_file("${VEXA_SOURCE_DIR}/src/opt/vexa/vexa.service.in" "${unit}" @ONLY)

set(link "${root}/bin/vexa")
message(STATUS "Installing: ${link}")
file(MAKE_DIRECTORY "${root}/bin")
file(REMOVE "${link}")
file(CREATE_LINK "../${VEXA_APP_SUBDIR}/vexa" "${link}" SYMBOLIC)
