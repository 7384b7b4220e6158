# The release: one version for the agent's --version, its Debian package and its Windows zip.

# The project's fourth version number is the build number: 26.2.2.8 is released as "26.2.2+8", a version
# that dpkg orders after 26.2.2.
set(ZAT_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}+${PROJECT_VERSION_TWEAK}")
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/lumora/run_agent/constants.cpp TARGET_DIRECTORY lumora_run_agent
             APPEND PROPERTY COMPILE_DEFINITIONS "ZAT_AGENT_VERSION=\"${ZAT_VERSION}\"")
