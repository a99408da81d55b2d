# What `cmake --install` puts where, and the packages CPack makes of it:
#   programs     databank, oxu-install, oxu-installer; README, the licence,
#                manual pages (Linux), the papers in docs/, the Ansible
#                playbooks as examples (Linux)
#   development  the engine's public headers (include/oxu/), its static
#                libraries, a CMake package (find_package(oxu CONFIG):
#                oxu::databank, oxu::platform) and a pkg-config file
# `cpack -G DEB` in build/ gives oxu_<version>_<arch>.deb; `cpack -G ZIP` in a
# Windows build gives oxu-<version>-win64.zip with the programs only.
include(CMakePackageConfigHelpers)

set(OXU_PACKAGE_SUMMARY "installer for the components of OXU, and its databank engine")

# --- papers
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${OXU_INSTALL_DOCDIR} COMPONENT programs)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE RENAME LICENSE.txt DESTINATION ${OXU_INSTALL_DOCDIR}
          COMPONENT programs)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/databank-format.md
                ${PROJECT_SOURCE_DIR}/docs/reliability.md ${PROJECT_SOURCE_DIR}/docs/performance.md
                ${PROJECT_SOURCE_DIR}/docs/deployment.md
          DESTINATION ${OXU_INSTALL_DOCDIR} COMPONENT programs)
  install(FILES ${PROJECT_SOURCE_DIR}/deploy/ansible/oxu-linux.yml ${PROJECT_SOURCE_DIR}/deploy/ansible/oxu-windows.yml
          DESTINATION ${OXU_INSTALL_DOCDIR}/examples COMPONENT programs)
  # Debian's places: the licence as copyright, a compressed changelog.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE RENAME copyright DESTINATION ${OXU_INSTALL_DOCDIR}
          COMPONENT programs)
  find_program(OXU_GZIP gzip)
  find_program(OXU_HELP2MAN help2man)
  set(oxu_generated ${PROJECT_BINARY_DIR}/packaging)
  if(OXU_GZIP)
    add_custom_command(OUTPUT ${oxu_generated}/changelog.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${oxu_generated}
      COMMAND ${OXU_GZIP} -9nc ${PROJECT_SOURCE_DIR}/cmake/debian/changelog > ${oxu_generated}/changelog.gz
      DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog VERBATIM)
    set(oxu_pages ${oxu_generated}/changelog.gz)
    install(FILES ${oxu_generated}/changelog.gz DESTINATION ${OXU_INSTALL_DOCDIR} COMPONENT programs)
    # Manual pages: the two tools' from their --help, the window's by hand.
    set(oxu_man_pages oxu-installer.1.gz)
    add_custom_command(OUTPUT ${oxu_generated}/oxu-installer.1.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${oxu_generated}
      COMMAND ${OXU_GZIP} -9nc ${PROJECT_SOURCE_DIR}/docs/oxu-installer.1 > ${oxu_generated}/oxu-installer.1.gz
      DEPENDS ${PROJECT_SOURCE_DIR}/docs/oxu-installer.1 VERBATIM)
    if(OXU_HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
      foreach(tool databank oxu-install)
        if(tool STREQUAL databank)
          set(summary "run databank engine operations from the command line")
        else()
          set(summary "install OXU components without a window")
        endif()
        add_custom_command(OUTPUT ${oxu_generated}/${tool}.1.gz
          COMMAND ${CMAKE_COMMAND} -E make_directory ${oxu_generated}
          COMMAND ${OXU_HELP2MAN} --no-info --no-discard-stderr --name=${summary} --output=${oxu_generated}/${tool}.1
                  $<TARGET_FILE:${tool}>
          COMMAND ${OXU_GZIP} -9nf ${oxu_generated}/${tool}.1
          DEPENDS ${tool} VERBATIM)
        list(APPEND oxu_man_pages ${tool}.1.gz)
      endforeach()
    endif()
    list(TRANSFORM oxu_man_pages PREPEND ${oxu_generated}/)
    list(APPEND oxu_pages ${oxu_man_pages})
    add_custom_target(oxu_papers ALL DEPENDS ${oxu_pages})
    install(FILES ${oxu_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
  endif()
endif()

# --- the engine as a library
if(OXU_INSTALL_DEVELOPMENT)
  set(oxu_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/oxu)
  install(TARGETS oxu_databank oxu_platform EXPORT oxuTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
          INCLUDES DESTINATION include/oxu)
  install(FILES ${PROJECT_SOURCE_DIR}/databank/include/databank/databank.h
                ${PROJECT_SOURCE_DIR}/databank/include/databank/text.h DESTINATION include/oxu/databank COMPONENT development)
  install(FILES ${PROJECT_SOURCE_DIR}/platform/include/platform/platform.h DESTINATION include/oxu/platform COMPONENT development)
  install(EXPORT oxuTargets NAMESPACE oxu:: DESTINATION ${oxu_cmake_dir} COMPONENT development)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/oxuConfig.cmake.in
    ${PROJECT_BINARY_DIR}/packaging/oxuConfig.cmake INSTALL_DESTINATION ${oxu_cmake_dir})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/oxuConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/oxuConfig.cmake ${PROJECT_BINARY_DIR}/packaging/oxuConfigVersion.cmake
          DESTINATION ${oxu_cmake_dir} COMPONENT development)
  # Found from where it lies, so the tree can be installed under any prefix.
  file(RELATIVE_PATH OXU_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/oxu.pc.in ${PROJECT_BINARY_DIR}/packaging/oxu.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/oxu.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT development)
endif()

# --- packages
set(CPACK_PACKAGE_NAME oxu)
set(CPACK_PACKAGE_VENDOR "OXU developers")
set(CPACK_PACKAGE_CONTACT "OXU developers <developers@oxu.example.com>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${OXU_PACKAGE_SUMMARY})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME oxu-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  # The programs and their papers, nothing else.
  set(CPACK_COMPONENTS_ALL programs)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_ARCHIVE_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://oxu.example.com/")
  # The synopsis is the summary; CPack indents these lines as Debian wants.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The installer lists the components of an OXU install source, copies their
files into the install destination and registers them in the function-server
databank, from a window (oxu-installer) or unattended (oxu-install).

The databank engine is a key/value store over plain text files, shared
safely by several programs and PCs; the databank tool runs each of its
operations from the command line. The engine's headers, static libraries,
CMake package and pkg-config file are included.")
endif()
include(CPack)
