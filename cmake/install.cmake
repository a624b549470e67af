# What each kind of tree contributes to the installed package (make install
# runs cmake --install on a native, a sanitizer and a win32 tree into one
# prefix):
#   native: headers, the CMake package, the toolchain files, the scripts,
#           keepline and its renderer, lib/i386-linux-gnu/
#   asan:   lib/i386-linux-gnu/asan/
#   win32:  lib/i686-w64-mingw32/ and the win32 host programs in lib/orvane/
set(ZQ_HOST_PROGRAMS lib/orvane)
if(WIN32)
  install(FILES $<TARGET_FILE:orvaneframework> DESTINATION lib/i686-w64-mingw32)
  # The validator's, the demo's and keepline's host programs, each an
  # ORVANE.EXE in a folder of its own; the demo's runs the product by default.
  install(PROGRAMS $<TARGET_FILE:orvane_validator> DESTINATION ${ZQ_HOST_PROGRAMS}/validate)
  install(PROGRAMS $<TARGET_FILE:demo> $<TARGET_FILE:zqkeepline> DESTINATION ${ZQ_HOST_PROGRAMS}/demo)
  install(PROGRAMS $<TARGET_FILE:keepline_runner> DESTINATION ${ZQ_HOST_PROGRAMS}/keepline)
  return()
endif()

if(ZQ_SANITIZE)
  set(ZQ_NATIVE_LIB lib/i386-linux-gnu/asan)
else()
  set(ZQ_NATIVE_LIB lib/i386-linux-gnu)
endif()
install(FILES $<TARGET_FILE:orvaneframework> $<TARGET_FILE:orvanehost> $<TARGET_FILE:orvane_plugintests>
  DESTINATION ${ZQ_NATIVE_LIB})
install(FILES $<TARGET_FILE:zq_platform_standin> DESTINATION ${ZQ_NATIVE_LIB} RENAME liborvaneplatform.a)
if(ZQ_SANITIZE)
  return()
endif()

# Headers keep their paths, so that #include "framework/orvaneframework.h"
# works as in this repository. The host stand-in's and the validator
# generator's headers are there for the plug-in test runner.
foreach(dir framework binding platform host)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/ DESTINATION include/${dir}
    FILES_MATCHING PATTERN "*.h" PATTERN "*.inc")
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/tools/validate/generator.h ${PROJECT_SOURCE_DIR}/tools/validate/model.h
  DESTINATION include/tools/validate)
install(FILES ${PROJECT_SOURCE_DIR}/tools/plugintests/plugintests.h DESTINATION include/tools/plugintests)

# The package's version is the project's. One version file serves both
# toolchains and is read by whatever CMake the developer runs: it leaves the
# word size to OrvaneFrameworkConfig.cmake, which refuses a 64-bit build
# with a message saying which toolchain file to use, rather than the
# version check calling the package unsuitable without a reason.
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/OrvaneFrameworkConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/package/OrvaneFrameworkConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/OrvaneFrameworkConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/package/OrvaneCheckExports.cmake DESTINATION lib/cmake/OrvaneFramework)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/mingw32.cmake DESTINATION share/orvane RENAME win32-toolchain.cmake)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/native-toolchain.cmake DESTINATION share/orvane)

install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/validate/orvane-validate ${PROJECT_SOURCE_DIR}/tools/orvane-demo
  DESTINATION bin)
if(TARGET keepline)
  install(PROGRAMS $<TARGET_FILE:keepline> DESTINATION bin)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/tools/keepline/render/ DESTINATION ${ZQ_HOST_PROGRAMS}/keepline/render
    USE_SOURCE_PERMISSIONS PATTERN ".gitignore" EXCLUDE)
endif()
