# Where an installation puts the program and its files, and which layout the program itself
# looks for them in (file_locations.cpp). Included before the rooms: the program is built for one
# layout; packaging.cmake installs into the same folders.
#
# CONSOLE_INSTALLED_LAYOUT off (every build but the package's): every file beside the executable.
# On (scripts/package): the desk's settings in /etc/tolmar-facematch, shipped data in
# /usr/share/tolmar-facematch, the user's settings and written files in the XDG folders.

option(CONSOLE_INSTALLED_LAYOUT
       "Find files in the desktop's places (the package's build); else beside the executable" OFF)

include(GNUInstallDirs)

set(CONSOLE_PACKAGE_NAME tolmar-facematch)
set(CONSOLE_INSTALL_PROGRAMDIR ${CMAKE_INSTALL_LIBEXECDIR}/${CONSOLE_PACKAGE_NAME})
set(CONSOLE_INSTALL_SHAREDIR ${CMAKE_INSTALL_DATADIR}/${CONSOLE_PACKAGE_NAME})
set(CONSOLE_INSTALL_CONFDIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/${CONSOLE_PACKAGE_NAME})

# The program finds the desk's and the shipped folders relative to its own real folder, so that
# an unpacked package runs where it lies; installed, they are /etc/... and /usr/share/....
file(RELATIVE_PATH CONSOLE_PROGRAM_TO_CONF ${CMAKE_INSTALL_PREFIX}/${CONSOLE_INSTALL_PROGRAMDIR}
     ${CONSOLE_INSTALL_CONFDIR})
file(RELATIVE_PATH CONSOLE_PROGRAM_TO_SHARE ${CMAKE_INSTALL_PREFIX}/${CONSOLE_INSTALL_PROGRAMDIR}
     ${CMAKE_INSTALL_PREFIX}/${CONSOLE_INSTALL_SHAREDIR})
