# Run at install time (from cmake/install.cmake): installs the headless
# service's unit, made for the prefix in force now, and its configuration.
# The configuration goes to /etc/korbo for the /usr prefix (the package, see
# packaging/debian/conffiles), else below the prefix, as GNUInstallDirs does.
# Expects KORBO_SOURCE_DIR, KORBO_WORK_DIR, KORBO_INSTALL_BINDIR and
# KORBO_SYSTEMD_UNIT_DIR.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(KORBO_CONFDIR /etc/korbo)
else()
  set(KORBO_CONFDIR "${CMAKE_INSTALL_PREFIX}/etc/korbo")
endif()
set(KORBO_BINDIR "${CMAKE_INSTALL_PREFIX}/${KORBO_INSTALL_BINDIR}")
configure_file("${KORBO_SOURCE_DIR}/packaging/systemd/korbo.service.in"
               "${KORBO_WORK_DIR}/korbo.service" @ONLY)
file(INSTALL DESTINATION "${KORBO_SYSTEMD_UNIT_DIR}" TYPE FILE
     FILES "${KORBO_WORK_DIR}/korbo.service")
file(INSTALL DESTINATION "${KORBO_CONFDIR}" TYPE FILE
     FILES "${KORBO_SOURCE_DIR}/packaging/etc/settings.json"
           "${KORBO_SOURCE_DIR}/packaging/etc/routers.json")
