# Installation rules and the Debian package (CPack's DEB generator); scripts/package builds it.
#
# Under the prefix (/usr for the package):
#   bin/tolmar-facematch                       a link to the program, the command on the PATH
#   libexec/tolmar-facematch/tolmar_facematch  the program (built with CONSOLE_INSTALLED_LAYOUT)
#   share/tolmar-facematch/                    data/translations.xml, gong.mp3
#   share/applications, share/icons/hicolor/scalable/apps, share/metainfo,
#   share/man/man1, share/doc/tolmar-facematch
# And the desk's settings, conffiles:
#   /etc/tolmar-facematch/                     tolmar_facematch.ini, kiosks.xml, staff.txt
# Each user's own settings and written files lie in the XDG folders (file_locations.h).
#
# The folders come from install_layout.cmake. The package's version is the project's; its
# dependencies come from dpkg-shlibdeps.

# The desktop entry, icon and AppStream component share one reverse-DNS id.
set(CONSOLE_APP_ID ru.tolmar.facematch)
set(CONSOLE_PACKAGE_MAINTAINER "Tolmar console team <console@tolmar.invalid>"
    CACHE STRING "Maintainer of the Debian package: name <address>")

set(CONSOLE_SOURCE_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
set(CONSOLE_BINARY_PACKAGING ${PROJECT_BINARY_DIR}/packaging)
set(CONSOLE_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/${CONSOLE_PACKAGE_NAME})
set(CONSOLE_CONFFILES tolmar_facematch.ini kiosks.xml staff.txt)

# The command on the PATH is a relative link to the program: the program's real path stays in
# libexec, from where it finds the desk's and the shipped folders.
file(RELATIVE_PATH CONSOLE_COMMAND_TO_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${CONSOLE_INSTALL_PROGRAMDIR}/tolmar_facematch)
file(MAKE_DIRECTORY ${CONSOLE_BINARY_PACKAGING})
file(CREATE_LINK ${CONSOLE_COMMAND_TO_PROGRAM} ${CONSOLE_BINARY_PACKAGING}/${CONSOLE_PACKAGE_NAME}
     SYMBOLIC)

# The changelog names the version and the maintainer; its date honours SOURCE_DATE_EPOCH.
string(TIMESTAMP CONSOLE_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CONSOLE_SOURCE_PACKAGING}/changelog.in ${CONSOLE_BINARY_PACKAGING}/changelog @ONLY)

# Debian keeps manual pages and changelogs compressed.
set(CONSOLE_COMPRESSED)
foreach(pair "${CONSOLE_SOURCE_PACKAGING}/tolmar-facematch.1|tolmar-facematch.1.gz"
        "${CONSOLE_BINARY_PACKAGING}/changelog|changelog.gz")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 plain)
    list(GET pair 1 packed)
    add_custom_command(OUTPUT ${CONSOLE_BINARY_PACKAGING}/${packed}
        COMMAND gzip -9 -n -c ${plain} > ${CONSOLE_BINARY_PACKAGING}/${packed}
        DEPENDS ${plain} VERBATIM)
    list(APPEND CONSOLE_COMPRESSED ${CONSOLE_BINARY_PACKAGING}/${packed})
endforeach()
# What the package holds besides the program; scripts/package builds this and the program only.
add_custom_target(console_package_files ALL DEPENDS ${CONSOLE_COMPRESSED})

install(TARGETS tolmar_facematch RUNTIME DESTINATION ${CONSOLE_INSTALL_PROGRAMDIR})
# A stripped install (the package's) also drops the sections Debian's own strip drops.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CONSOLE_INSTALL_PROGRAMDIR}/tolmar_facematch\"
            COMMAND_ERROR_IS_FATAL ANY)
    endif()")
install(FILES ${CONSOLE_BINARY_PACKAGING}/${CONSOLE_PACKAGE_NAME} DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${CONSOLE_SOURCE_PACKAGING}/data DESTINATION ${CONSOLE_INSTALL_SHAREDIR})
install(FILES ${CONSOLE_SOURCE_PACKAGING}/gong.mp3 DESTINATION ${CONSOLE_INSTALL_SHAREDIR})
list(TRANSFORM CONSOLE_CONFFILES PREPEND ${CONSOLE_SOURCE_PACKAGING}/etc/
     OUTPUT_VARIABLE CONSOLE_CONFFILE_SOURCES)
install(FILES ${CONSOLE_CONFFILE_SOURCES} DESTINATION ${CONSOLE_INSTALL_CONFDIR})
install(FILES ${CONSOLE_SOURCE_PACKAGING}/${CONSOLE_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CONSOLE_SOURCE_PACKAGING}/${CONSOLE_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CONSOLE_SOURCE_PACKAGING}/${CONSOLE_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CONSOLE_BINARY_PACKAGING}/tolmar-facematch.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CONSOLE_SOURCE_PACKAGING}/copyright ${CONSOLE_BINARY_PACKAGING}/changelog.gz
        DESTINATION ${CONSOLE_INSTALL_DOCDIR})

# dpkg keeps the files under /etc that an administrator changed, on upgrade and on removal.
list(TRANSFORM CONSOLE_CONFFILES PREPEND ${CONSOLE_INSTALL_CONFDIR}/ OUTPUT_VARIABLE conffiles)
list(JOIN conffiles "\n" conffiles)
file(WRITE ${CONSOLE_BINARY_PACKAGING}/conffiles "${conffiles}\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${CONSOLE_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tolmar")
set(CPACK_PACKAGE_CONTACT ${CONSOLE_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "operator console for remote identity confirmation at kiosks")
set(CPACK_PACKAGE_DESCRIPTION
    "A self-service kiosk photographs its customer and scans the passport photo;
when a person has to confirm that both show the same customer, the kiosk holds
a task. This console polls every kiosk over HTTP, shows the oldest task with
both photos and the customer's name, and sends the operator's accept or reject
back to the kiosk. It keeps a rotated log (in Russian) and mails log extracts
to technical staff on faults.

The desk's settings are in /etc/tolmar-facematch; a user's own copy of any
of them in ~/.config/tolmar-facematch takes its place. Logs, the window
state and the decision journal are kept, readable by their user only, in
~/.local/state/tolmar-facematch.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CONSOLE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Played through the system's media stack (MP3 decoding), and fonts with Cyrillic letters.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-plugins-good, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CONSOLE_BINARY_PACKAGING}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
