# Installing where each platform expects a program, and packages of that.
#   Linux:   cmake --install <build>  or  cpack -G DEB   (the system's Qt)
#   Windows: cmake --install <build>  or  cpack -G ZIP   (Qt copied alongside)
#   macOS:   cmake --install <build>  or  cpack -G DragNDrop
# Included at the end of the top-level CMakeLists.txt, after every other
# install rule, so that the Qt deployment sees the installed program.

if(UNIX AND NOT APPLE)
    set(_vantorel_resources "${PROJECT_SOURCE_DIR}/resources")
    install(FILES "${_vantorel_resources}/linux/org.vantorel.Vantorel.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
    install(FILES "${_vantorel_resources}/linux/org.vantorel.Vantorel.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
    install(DIRECTORY "${_vantorel_resources}/icons/hicolor"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons")
    install(FILES "${_vantorel_resources}/icons/vantorel.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
        RENAME org.vantorel.Vantorel.svg)
    # What Debian asks of every package: the copyright, and a changelog
    # compressed without a time stamp.
    find_program(VANTOREL_GZIP gzip REQUIRED)
    set(_vantorel_changelog "${PROJECT_BINARY_DIR}/debian/changelog.gz")
    add_custom_command(OUTPUT "${_vantorel_changelog}"
        COMMAND sh -c "\"$1\" -9nc \"$2\" > \"$3\"" sh "${VANTOREL_GZIP}"
                "${_vantorel_resources}/linux/debian/changelog" "${_vantorel_changelog}"
        DEPENDS "${_vantorel_resources}/linux/debian/changelog"
        VERBATIM)
    add_custom_target(vantorel_changelog ALL DEPENDS "${_vantorel_changelog}")
    install(FILES "${_vantorel_resources}/linux/debian/copyright" "${_vantorel_changelog}"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/vantorel")
    # The manual page, compressed as Debian wants it, where man looks.
    set(_vantorel_manpage "${PROJECT_BINARY_DIR}/man/vantorel.1.gz")
    add_custom_command(OUTPUT "${_vantorel_manpage}"
        COMMAND sh -c "mkdir -p \"$(dirname \"$3\")\" && \"$1\" -9nc \"$2\" > \"$3\"" sh "${VANTOREL_GZIP}"
                "${_vantorel_resources}/linux/vantorel.1" "${_vantorel_manpage}"
        DEPENDS "${_vantorel_resources}/linux/vantorel.1"
        VERBATIM)
    add_custom_target(vantorel_manpage ALL DEPENDS "${_vantorel_manpage}")
    install(FILES "${_vantorel_manpage}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
    unset(_vantorel_manpage)
    unset(_vantorel_changelog)
    unset(_vantorel_resources)
endif()

# Debian carries the licence in the copyright file; elsewhere it travels as is.
if(WIN32 OR APPLE)
    install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION . RENAME LICENSE.txt)
endif()

# Windows and macOS have no system Qt: windeployqt or macdeployqt copy the
# libraries, plugins, web-engine process and translations next to the program
# at install time. Debian's package depends on the system's Qt instead. A Qt
# whose tools run on Linux has no windeployqt: cmake/WindowsDeploy.cmake does it.
if(APPLE OR (WIN32 AND TARGET Qt6::windeployqt))
    # Qt 6.5 renamed the argument that receives the script's path.
    if(Qt6_VERSION VERSION_GREATER_EQUAL 6.5)
        set(_vantorel_script_argument OUTPUT_SCRIPT)
    else()
        set(_vantorel_script_argument FILENAME_VARIABLE)
    endif()
    qt_generate_deploy_app_script(TARGET vantorel
        ${_vantorel_script_argument} _vantorel_deploy_script
        NO_UNSUPPORTED_PLATFORM_ERROR)
    install(SCRIPT "${_vantorel_deploy_script}")
    unset(_vantorel_script_argument)
    unset(_vantorel_deploy_script)
endif()

set(CPACK_PACKAGE_NAME vantorel)
set(CPACK_PACKAGE_VENDOR "L'équipe Vantorel")
set(CPACK_PACKAGE_CONTACT "L'équipe Vantorel <vantorel@example.org>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://vantorel.example.org/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Keeps the next booking of a lab instrument in view")
set(CPACK_PACKAGE_DESCRIPTION
    "A small window in the corner of the screen shows the next booking of one\n\
lab instrument, as published by the lab's web reservation service, and reloads\n\
it every five minutes. The interface is in French.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Vantorel)
# Shown by the installers that ask for consent (the macOS disk image).
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
elseif(APPLE)
    set(CPACK_GENERATOR DragNDrop)
else()
    set(CPACK_GENERATOR DEB)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# Dependencies from the libraries the program links (dpkg-shlibdeps), so the
# package follows whatever Qt it was built against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own dialogs and menus in French; without them they stay in English.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-translations-l10n)

# The service's address and the session autostart, asked at install through
# debconf (preseedable for a fleet) and written by the maintainer scripts.
# The address rule and the settings file's handling are shared shell pieces,
# written into the scripts here.
set(_vantorel_debian "${PROJECT_SOURCE_DIR}/resources/linux/debian")
file(READ "${_vantorel_debian}/service-url-rule.sh" VANTOREL_DEBIAN_SERVICE_URL_RULE)
file(READ "${_vantorel_debian}/settings.sh" VANTOREL_DEBIAN_SETTINGS)
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${_vantorel_debian}/service-url-rule.sh" "${_vantorel_debian}/settings.sh")
foreach(script config postinst)
    configure_file("${_vantorel_debian}/${script}.in" "${PROJECT_BINARY_DIR}/debian/${script}" @ONLY)
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${PROJECT_BINARY_DIR}/debian/config"
    "${_vantorel_debian}/templates"
    "${PROJECT_BINARY_DIR}/debian/postinst"
    "${_vantorel_debian}/postrm")
# 0755 scripts and 0644 templates whatever the checkout's modes.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# As Debian policy asks of a package that uses debconf; dpkg-shlibdeps'
# libraries are added to it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "debconf (>= 0.5) | debconf-2.0")
unset(_vantorel_debian)

include(CPack)
