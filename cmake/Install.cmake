# What `cmake --install` puts under the prefix: the library and its header, the
# simulated bus and the headers that steer it, pkg-config files, a CMake package
# (kovalinder::kovalinder, kovalinder::sim) and the udev rules.
#
# The library keeps its plain file name libkovalinder.so, with no version suffix:
# its ini file and its log are found beside the file it was loaded from, by that
# name (libkovalinder.ini, libkovalinder.log), and a versioned real file would move
# them.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KOVALINDER_UDEV_RULES_DIR "lib/udev/rules.d"
    CACHE STRING "Where the udev rules go; relative paths are under the prefix")
set(KOVALINDER_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kovalinder)

install(TARGETS kovalinder EXPORT kovalinderTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/kovalinder.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(TARGET kovalinder-sim)
  set_target_properties(kovalinder-sim PROPERTIES EXPORT_NAME sim-library)
  install(TARGETS kovalinder-sim EXPORT kovalinderTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/sim/include/kovsim DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()

# The .pc files find the prefix from where they lie, so that an installed tree can
# be moved or installed with `cmake --install --prefix`.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KOVALINDER_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH up "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" up "${up}")
  set(KOVALINDER_PC_PREFIX "\${pcfiledir}/${up}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(KOVALINDER_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(KOVALINDER_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
foreach(pc kovalinder kovalinder-sim)
  if(pc STREQUAL "kovalinder-sim" AND NOT TARGET kovalinder-sim)
    continue()
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

install(EXPORT kovalinderTargets NAMESPACE kovalinder:: DESTINATION ${KOVALINDER_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kovalinderConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/kovalinderConfig.cmake INSTALL_DESTINATION ${KOVALINDER_CMAKE_DIR})
# The major number changes with the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kovalinderConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kovalinderConfig.cmake ${PROJECT_BINARY_DIR}/kovalinderConfigVersion.cmake
        DESTINATION ${KOVALINDER_CMAKE_DIR})

install(FILES ${PROJECT_SOURCE_DIR}/packaging/70-kovalinder.rules DESTINATION ${KOVALINDER_UDEV_RULES_DIR})
