# cmake --install: the two shared objects, the public headers under
# include/vqc/, vqc.pc for pkg-config and the vqc package for find_package
# (imported target vqc::vqc).
include(CMakePackageConfigHelpers)

set(VQC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vqc)

install(TARGETS vqc zrt EXPORT vqcTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/vqc.h include/vqc_crypto.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vqc)

# vqc.pc is made at install time, for the prefix of that install (--prefix).
install(CODE "
  set(PROJECT_VERSION ${PROJECT_VERSION})
  set(CMAKE_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
  set(CMAKE_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/vqc.pc.in ${CMAKE_BINARY_DIR}/vqc.pc @ONLY)")
install(FILES ${CMAKE_BINARY_DIR}/vqc.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(EXPORT vqcTargets NAMESPACE vqc:: DESTINATION ${VQC_CMAKE_DIR})
configure_package_config_file(cmake/vqcConfig.cmake.in ${CMAKE_BINARY_DIR}/vqcConfig.cmake
                              INSTALL_DESTINATION ${VQC_CMAKE_DIR})
# A new major version changes the C interface incompatibly.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/vqcConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/vqcConfig.cmake ${CMAKE_BINARY_DIR}/vqcConfigVersion.cmake
        DESTINATION ${VQC_CMAKE_DIR})
