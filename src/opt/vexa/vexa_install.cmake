# Install-time steps that plain install() rules cannot express: the unit
# names the directory chosen at install time (cmake --install --prefix) and
# goes where systemd looks for it, a configuration an operator edited
# survives a re-install, configurations are not readable by every user, and
# PREFIX/bin/vexa is a symbolic link to the executable, which resolves it
# (/proc/self/exe) to its real directory and finds its vexa.ini there.
# Expects VEXA_SOURCE_DIR, VEXA_APP_SUBDIR and VEXA_CONF_DIR to be set; the
# environment's VEXA_UNITDIR overrides the unit's directory.
set(dest "$ENV{DESTDIR}")
set(root "${dest}${CMAKE_INSTALL_PREFIX}")
set(VEXA_APP_DIR "${CMAKE_INSTALL_PREFIX}/${VEXA_APP_SUBDIR}")
set(opt "${VEXA_SOURCE_DIR}/src/opt/vexa")

# A configuration from the example, mode 0640, unless one is there already.
function(vexa_install_conf ini)
  if(EXISTS "${ini}")
    message(STATUS "Kept: ${ini}")
    return()
  endif()
  message(STATUS "Installing: ${ini}")
  get_filename_component(dir "${ini}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  file(COPY_FILE "${opt}/vexa.ini.example" "${ini}")
  file(CHMOD "${ini}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
endfunction()

function(vexa_install_file src dst)
  message(STATUS "Installing: ${dst}")
  get_filename_component(dir "${dst}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  file(COPY_FILE "${src}" "${dst}")
  file(CHMOD "${dst}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

# For runs by hand, beside the executable; the service reads the one in /etc.
vexa_install_conf("${root}/${VEXA_APP_SUBDIR}/vexa.ini")
vexa_install_conf("${dest}${VEXA_CONF_DIR}/vexa.ini")

# /usr and /usr/local are on systemd's search path for units; any other
# prefix is not, so its unit goes to /etc.
set(unitdir "$ENV{VEXA_UNITDIR}")
if(NOT unitdir)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" OR CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
    set(unitdir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
  else()
    set(unitdir "/etc/systemd/system")
  endif()
endif()
set(unit "${dest}${unitdir}/vexa.service")
message(STATUS "Installing: ${unit}")
configure_file("${opt}/vexa.service.in" "${unit}" @ONLY)

vexa_install_file("${opt}/vexa.sysusers" "${root}/lib/sysusers.d/vexa.conf")
vexa_install_file("${opt}/vexa.logrotate" "${dest}/etc/logrotate.d/vexa")

set(link "${root}/bin/vexa")
message(STATUS "Installing: ${link}")
file(MAKE_DIRECTORY "${root}/bin")
file(REMOVE "${link}")
file(CREATE_LINK "../${VEXA_APP_SUBDIR}/vexa" "${link}" SYMBOLIC)
