# The release: the version (ZAT_VERSION, from CMakeLists.txt) for the agent's Debian package and its Windows zip,
# and the install rules and CPack settings that make those packages (scripts/package builds them into
# build-package/). --version takes the same version in src/lumora/run_agent/common.

set(CPACK_PACKAGE_NAME zat-run-agent)
set(CPACK_PACKAGE_VERSION ${ZAT_VERSION})
set(CPACK_PACKAGE_VENDOR Lumora)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ZAT run agent: puts this machine and its test engine at a ZAT server's disposal")
set(CPACK_STRIP_FILES ON)
set(zat_packaging ${CMAKE_SOURCE_DIR}/packaging)

# Git's ask-pass program goes beside the agent's executable, where the agent looks for it.
set(zat_commands ${CMAKE_SOURCE_DIR}/src/lumora/run_agent/commands)
if(WIN32)
  # The executable is linked statically (see the toolchain file): it needs no DLL beside it.
  install(TARGETS run_agent RUNTIME DESTINATION .)
  install(PROGRAMS ${zat_commands}/password_provider.bat DESTINATION .)
  install(FILES ${zat_packaging}/windows/README-windows.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${ZAT_VERSION}-win64)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # The executable and its ask-pass program live in a folder of their own, not on every user's PATH;
  # /usr/bin/run_agent links to the executable (the agent finds its folder with the link resolved).
  install(TARGETS run_agent RUNTIME DESTINATION lib/zat-run-agent)
  install(PROGRAMS ${zat_commands}/password_provider.sh DESTINATION lib/zat-run-agent)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
  file(CREATE_LINK ../lib/zat-run-agent/run_agent ${CMAKE_BINARY_DIR}/packaging/run_agent SYMBOLIC)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/run_agent DESTINATION bin)
  install(FILES ${zat_packaging}/debian/zat-run-agent.service DESTINATION lib/systemd/system)
  # The settings file holds the client secret: readable by the agent's group only (set by postinst).
  install(FILES ${zat_packaging}/debian/agent.ini DESTINATION /etc/zat-run-agent
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Lumora ZAT run agent developers <zat-run-agent@lumora.invalid>")
  set(CPACK_DEBIAN_PACKAGE_SECTION admin)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\nThe agent keeps a session with its ZAT server's message broker and runs the\nserver's requests: it starts and stops the test engine, runs scripts and\nsynchronises test suites. A systemd service runs it for the settings file\n/etc/zat-run-agent/agent.ini.")
  # Depends names the libraries the executable is linked with, as dpkg-shlibdeps finds them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS git)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
      ${zat_packaging}/debian/conffiles ${zat_packaging}/debian/postinst ${zat_packaging}/debian/prerm
      ${zat_packaging}/debian/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
