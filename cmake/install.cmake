# What an installation holds: the program, the simulator to try it without
# routers, their manual pages, and the desktop integration, every file named
# by the one application id (KORBO_APP_ID). Included from the GUI section.
include(GNUInstallDirs)
# Debian keeps a package's documents under its lower-case package name.
set(CMAKE_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/korbo)

install(TARGETS korbo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(korbo_packaging ${PROJECT_BINARY_DIR}/packaging)
configure_file(packaging/korbo.desktop.in ${korbo_packaging}/${KORBO_APP_ID}.desktop @ONLY)
configure_file(packaging/korbo.metainfo.xml.in ${korbo_packaging}/${KORBO_APP_ID}.metainfo.xml @ONLY)
install(FILES ${korbo_packaging}/${KORBO_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${korbo_packaging}/${KORBO_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The icon: the SVG for the scalable theme folder, and PNGs rendered from it
# for desktops that want fixed sizes.
add_executable(render_icon tools/render_icon/render_icon.cpp)
set_target_properties(render_icon PROPERTIES AUTOMOC OFF)
target_link_libraries(render_icon PRIVATE Qt6::Gui Qt6::Svg)
set(icon_svg ${PROJECT_SOURCE_DIR}/packaging/korbo.svg)
set(icon_sizes 16 22 24 32 48 64 128 256)
set(icon_pngs)
foreach(size ${icon_sizes})
  list(APPEND icon_pngs ${PROJECT_BINARY_DIR}/icons/${size}x${size}/apps/${KORBO_APP_ID}.png)
endforeach()
add_custom_command(OUTPUT ${icon_pngs}
                   COMMAND render_icon ${icon_svg} ${PROJECT_BINARY_DIR}/icons ${KORBO_APP_ID}
                           ${icon_sizes}
                   DEPENDS render_icon ${icon_svg}
                   COMMENT "Rendering the application icon")
add_custom_target(icons ALL DEPENDS ${icon_pngs})
install(DIRECTORY ${PROJECT_BINARY_DIR}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${KORBO_APP_ID}.svg)

# Manual pages go in compressed, as Debian's policy has them; -n keeps the
# name and time out of the archive so that builds are reproducible.
find_program(GZIP gzip REQUIRED)
set(man_pages)
foreach(page korbo.1 korbo-routersim.1)
  add_custom_command(OUTPUT ${korbo_packaging}/${page}.gz
                     COMMAND ${GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/${page}
                             > ${korbo_packaging}/${page}.gz
                     DEPENDS ${PROJECT_SOURCE_DIR}/packaging/${page})
  list(APPEND man_pages ${korbo_packaging}/${page}.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The headless service: its systemd unit, its configuration (the package's
# conffiles, readable by the korbo user only, see packaging/debian/postinst)
# and the examples for running it under Prometheus. The unit names the
# installed program and configuration directory, which depend on the prefix
# given at install time (cmake --install --prefix, cpack), so it is made
# then, by cmake/install_service.cmake.
find_package(PkgConfig)
if(PKG_CONFIG_FOUND)
  pkg_get_variable(korbo_systemd_unit_dir systemd systemdsystemunitdir)
endif()
if(NOT korbo_systemd_unit_dir)
  set(korbo_systemd_unit_dir /lib/systemd/system)
endif()
set(KORBO_SYSTEMD_UNIT_DIR ${korbo_systemd_unit_dir} CACHE PATH
    "Where the korbo.service unit is installed")
install(CODE "
  set(KORBO_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
  set(KORBO_WORK_DIR \"${korbo_packaging}\")
  set(KORBO_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(KORBO_SYSTEMD_UNIT_DIR \"${KORBO_SYSTEMD_UNIT_DIR}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/install_service.cmake\")
")
install(FILES packaging/examples/prometheus.yml packaging/examples/korbo-rules.yml
              packaging/examples/korbo-rules.test.yml packaging/examples/web-config.yml
              packaging/examples/grafana-dashboard.json
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES packaging/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME korbo)

# The Debian package (cpack -G DEB in the build directory): its library
# dependencies are found by dpkg-shlibdeps from what the programs link.
install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
add_custom_command(OUTPUT ${korbo_packaging}/changelog.gz
                   COMMAND ${GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog
                           > ${korbo_packaging}/changelog.gz
                   DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog)
add_custom_target(package_changelog ALL DEPENDS ${korbo_packaging}/changelog.gz)
install(FILES ${korbo_packaging}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korbo)
set(CPACK_PACKAGE_VENDOR "The Korbo developers")
set(CPACK_PACKAGE_CONTACT "The Korbo developers <korbo@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "watch MikroTik routers over the RouterOS API")
set(CPACK_PACKAGE_DESCRIPTION
    "Korbo checks every configured MikroTik router in the background, plain or\n"
    "over TLS, directly or through a SOCKS5 proxy, and shows one live row per\n"
    "router: online, offline or being checked, its model, RouterOS version and\n"
    "uptime, or why it cannot be reached. It keeps each router's history,\n"
    "notifies when a router goes down or comes back, and reads its router list\n"
    "and settings from two hand-editable JSON files.\n"
    "\n"
    "Without a display it runs as a system service, korbo.service (not enabled\n"
    "on install), that serves its routers' figures to Prometheus. Examples of\n"
    "the scrape configuration, alerting rules and a Grafana dashboard are in\n"
    "/usr/share/doc/korbo/examples.\n"
    "\n"
    "The package also holds korbo-routersim, a RouterOS API simulator for\n"
    "trying Korbo without routers.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KORBO_WEBSITE_URL}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Notifications and the tray speak D-Bus on the session bus.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "dbus-user-session | dbus-x11")
# korbo-routersim makes its test certificate with the openssl program; the
# headless service is scraped by Prometheus.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "openssl, prometheus")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# The service's user is made by postinst with adduser; its configuration
# files are conffiles.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
