# Installation: the shared library with its SONAME links, the public header, a pkg-config file
# and a CMake package (find_package(audiodec) gives the imported target audiodec::audiodec).

include(CMakePackageConfigHelpers)

set(AUDIODEC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/audiodec)

# In-tree users link the name a host gets from find_package, so a misspelt target fails at
# configure time instead of becoming a bare -l flag.
add_library(audiodec::audiodec ALIAS audiodec)

set_target_properties(audiodec PROPERTIES EXPORT_NAME audiodec)
install(TARGETS audiodec EXPORT audiodecTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT audiodecTargets NAMESPACE audiodec:: DESTINATION ${AUDIODEC_CMAKE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/audiodecConfig.cmake.in
  ${PROJECT_BINARY_DIR}/audiodecConfig.cmake INSTALL_DESTINATION ${AUDIODEC_CMAKE_DIR})
# Before 1.0 every minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/audiodecConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/audiodecConfig.cmake
              ${PROJECT_BINARY_DIR}/audiodecConfigVersion.cmake
        DESTINATION ${AUDIODEC_CMAKE_DIR})

# The pkg-config file finds its prefix from its own place, so an installed tree can be moved
# (or installed with cmake --install --prefix) and still be right.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(AUDIODEC_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(AUDIODEC_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(AUDIODEC_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH AUDIODEC_PC_UP "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" AUDIODEC_PC_UP "${AUDIODEC_PC_UP}")
  set(AUDIODEC_PC_PREFIX "\${pcfiledir}/${AUDIODEC_PC_UP}")
  set(AUDIODEC_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(AUDIODEC_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/audiodec.pc.in ${PROJECT_BINARY_DIR}/audiodec.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/audiodec.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
