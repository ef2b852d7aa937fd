# Installation: headers, both libraries, a pkg-config file and a CMake
# package, so programs outside the tree build with
#   cc prog.c $(pkg-config --cflags --libs tarnwick)
# or find_package(Tarnwick) and link Tarnwick::tarnwick_shared / _static.
include(CMakePackageConfigHelpers)

file(GLOB tarnwick_public_headers ${CMAKE_SOURCE_DIR}/include/*.h)
install(FILES ${tarnwick_public_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS tarnwick_static tarnwick_shared EXPORT TarnwickTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

set(TARNWICK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tarnwick)
install(EXPORT TarnwickTargets NAMESPACE Tarnwick:: DESTINATION ${TARNWICK_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/TarnwickConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/TarnwickConfig.cmake INSTALL_DESTINATION ${TARNWICK_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/TarnwickConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/TarnwickConfig.cmake ${CMAKE_BINARY_DIR}/TarnwickConfigVersion.cmake
        DESTINATION ${TARNWICK_CMAKE_DIR})

# pkg-config: the prefix is taken from the file's own place, so the file is
# right for any prefix given at install time (cmake --install --prefix).
file(RELATIVE_PATH TARNWICK_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_SOURCE_DIR}/cmake/tarnwick.pc.in ${CMAKE_BINARY_DIR}/tarnwick.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/tarnwick.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
