# The Orvane plug-in framework for plug-ins built outside its repository.
#
#   find_package(OrvaneFramework REQUIRED)
#   orvane_add_plugin(zqmine SOURCES mine.cpp ...)
#   orvane_add_plugin_tests(zqmine [CHECK check.cpp ...] [RUNS n] [SEED s])
#
# Configure with PREFIX/share/orvane/win32-toolchain.cmake for the DLL, or
# with PREFIX/share/orvane/native-toolchain.cmake for the test runner. The
# toolchain decides which of the installed libraries is used:
#   lib/i686-w64-mingw32/    the framework for 32-bit Windows, optimised
#   lib/i386-linux-gnu/      natively: framework, platform and host stand-in
#   lib/i386-linux-gnu/asan/ the same under AddressSanitizer and
#                            UndefinedBehaviorSanitizer, free lists off
#
# Imported targets: OrvaneFramework::framework (headers and library of the
# toolchain's variant); natively also OrvaneFramework::framework_asan and
# OrvaneFramework::plugintests (the test runner with the host stand-in).
cmake_minimum_required(VERSION 3.21)
# No include guard: every find_package of this package, in any directory,
# must leave the same variables in its caller's scope. Only the imported
# targets, which are global, are created once.

# _orvane_settings(<the folder of this file>): the package's settings, in
# the scope it is called from. find_package gets them, and so does each of
# the functions below, since a function sees its caller's variables and its
# caller need not be in a directory that called find_package (a sibling
# folder's plug-in, say).
macro(_orvane_settings dir)
  get_filename_component(ORVANE_PREFIX "${dir}/../../.." ABSOLUTE)
  set(ORVANE_INCLUDE_DIR "${ORVANE_PREFIX}/include")
  set(ORVANE_CHECK_EXPORTS "${dir}/OrvaneCheckExports.cmake")
  set(ORVANE_EXPORTS OrvaneExtensionVersion OrvaneExtensionInit OrvaneExtensionEnumerate
    OrvaneExtensionGetMenuStatus OrvaneExtensionTerminate OrvaneExtensionInvoke)
  set(ORVANE_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
  # How plug-ins are compiled and linked: like zqkeepline.dll, optimised
  # with link-time optimisation, assertions off, the runtime linked in
  # statically (the DLL imports only system libraries). Symbols are
  # stripped except in a Debug or RelWithDebInfo build, which is how a
  # developer gets a DLL whose crashes the validator can name by line; a
  # build without a build type is stripped, like the product.
  set(ORVANE_PLUGIN_OPTIONS -O2 -DNDEBUG -flto=auto)
  set(ORVANE_PLUGIN_STRIP "$<$<OR:$<CONFIG:Release,MinSizeRel>,$<STREQUAL:$<CONFIG>,>>:-s>")
  # The test runner and the plug-in's sources under it.
  set(_orvane_sanitize -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
endmacro()

_orvane_settings("${CMAKE_CURRENT_LIST_DIR}")

if(CMAKE_SIZEOF_VOID_P AND NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(OrvaneFramework_FOUND FALSE)
  set(OrvaneFramework_NOT_FOUND_MESSAGE
    "Orvane plug-ins are 32-bit: configure with ${ORVANE_PREFIX}/share/orvane/win32-toolchain.cmake or native-toolchain.cmake")
  return()
endif()

# _orvane_import(<target> <library file> [links...])
function(_orvane_import target file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "OrvaneFramework: ${file} is not installed")
  endif()
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${file}"
    INTERFACE_INCLUDE_DIRECTORIES "${ORVANE_INCLUDE_DIR}" INTERFACE_LINK_LIBRARIES "${ARGN}")
endfunction()

if(NOT TARGET OrvaneFramework::framework)
  if(WIN32)
    set(_orvane_lib "${ORVANE_PREFIX}/lib/i686-w64-mingw32")
    _orvane_import(OrvaneFramework::framework "${_orvane_lib}/liborvaneframework.a")
  else()
    set(_orvane_lib "${ORVANE_PREFIX}/lib/i386-linux-gnu")
    # Natively the Win32 calls come from the platform stand-in.
    _orvane_import(OrvaneFramework::platform "${_orvane_lib}/liborvaneplatform.a")
    _orvane_import(OrvaneFramework::framework "${_orvane_lib}/liborvaneframework.a" OrvaneFramework::platform)
    _orvane_import(OrvaneFramework::platform_asan "${_orvane_lib}/asan/liborvaneplatform.a" ${_orvane_sanitize})
    _orvane_import(OrvaneFramework::framework_asan "${_orvane_lib}/asan/liborvaneframework.a"
      OrvaneFramework::platform_asan ${_orvane_sanitize})
    _orvane_import(OrvaneFramework::host_asan "${_orvane_lib}/asan/liborvanehost.a" OrvaneFramework::platform_asan)
    _orvane_import(OrvaneFramework::plugintests "${_orvane_lib}/asan/liborvaneplugintests.a"
      OrvaneFramework::host_asan OrvaneFramework::framework_asan ${_orvane_sanitize})
  endif()
  unset(_orvane_lib)
endif()

# Full paths of the sources given, relative ones taken from the current
# source directory; a missing one is a configure error.
function(_orvane_sources out caller)
  set(result)
  foreach(source IN LISTS ARGN)
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "${caller}: no such source file: ${source} (looked for ${path})")
    endif()
    list(APPEND result "${path}")
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# orvane_add_plugin(<name> SOURCES file... [LIBRARIES lib...])
#
# With the win32 toolchain: <name>.dll in the current binary directory,
# exporting exactly the six entry points under their plain names (from a
# generated <name>.def); a post-link check fails the build, naming them,
# when any is missing from the DLL's export table. Natively <name> is an
# object library of the plug-in's sources, compiled for the test runner
# (under the sanitizers) that orvane_add_plugin_tests links it into.
# Either way <name> is a target, so that target_include_directories,
# target_compile_definitions and target_link_libraries on it apply to the
# plug-in's sources with both toolchains.
function(orvane_add_plugin name)
  _orvane_settings("${CMAKE_CURRENT_FUNCTION_LIST_DIR}")
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "orvane_add_plugin(${name}): no SOURCES given")
  endif()
  _orvane_sources(sources "orvane_add_plugin(${name})" ${ARG_SOURCES})
  set_property(GLOBAL PROPERTY ORVANE_PLUGIN_${name} TRUE)
  if(NOT WIN32)
    add_library(${name} OBJECT ${sources})
    target_compile_features(${name} PRIVATE cxx_std_20)
    target_compile_options(${name} PRIVATE ${ORVANE_WARNINGS} -g -O1 ${_orvane_sanitize})
    # What the plug-in links (its own LIBRARIES and any target_link_libraries
    # on it) reaches the test runner through the object library.
    target_link_libraries(${name} PRIVATE OrvaneFramework::framework_asan ${ARG_LIBRARIES})
    return()
  endif()
  set(def "${CMAKE_CURRENT_BINARY_DIR}/${name}.def")
  list(JOIN ORVANE_EXPORTS "\n    " lines)
  file(CONFIGURE OUTPUT "${def}" CONTENT "LIBRARY ${name}.dll\nEXPORTS\n    ${lines}\n")
  add_library(${name} SHARED ${sources} "${def}")
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".dll" OUTPUT_NAME ${name}
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  target_compile_features(${name} PRIVATE cxx_std_20)
  target_compile_options(${name} PRIVATE ${ORVANE_WARNINGS} ${ORVANE_PLUGIN_OPTIONS})
  target_link_options(${name} PRIVATE ${ORVANE_PLUGIN_OPTIONS} ${ORVANE_PLUGIN_STRIP}
    -static -static-libgcc -static-libstdc++)
  target_link_libraries(${name} PRIVATE OrvaneFramework::framework ${ARG_LIBRARIES})
  find_program(ORVANE_OBJDUMP NAMES i686-w64-mingw32-objdump objdump REQUIRED)
  list(JOIN ORVANE_EXPORTS "," names)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DDLL=$<TARGET_FILE:${name}>" "-DOBJDUMP=${ORVANE_OBJDUMP}"
      "-DEXPORTS=${names}" -P "${ORVANE_CHECK_EXPORTS}"
    VERBATIM)
endfunction()

# orvane_add_plugin_tests(<name> [CHECK file...] [RUNS n] [SEED s])
#
# Natively: <name>_tests, the plug-in's object library with the test runner of
# tools/plugintests/plugintests.h, under AddressSanitizer and
# UndefinedBehaviorSanitizer with the free lists off. CHECK names sources
# that define the optional hook OrvaneCheckRun. Also a CTest test of that
# name that runs RUNS documents (default 400) from SEED.
# With the win32 toolchain it does nothing.
function(orvane_add_plugin_tests name)
  _orvane_settings("${CMAKE_CURRENT_FUNCTION_LIST_DIR}")
  cmake_parse_arguments(ARG "" "RUNS;SEED" "CHECK" ${ARGN})
  if(WIN32)
    return()
  endif()
  get_property(added GLOBAL PROPERTY ORVANE_PLUGIN_${name})
  if(NOT added)
    message(FATAL_ERROR "orvane_add_plugin_tests(${name}): call orvane_add_plugin(${name} SOURCES ...) first")
  endif()
  _orvane_sources(checks "orvane_add_plugin_tests(${name})" ${ARG_CHECK})
  add_executable(${name}_tests ${checks})
  target_compile_features(${name}_tests PRIVATE cxx_std_20)
  target_compile_options(${name}_tests PRIVATE ${ORVANE_WARNINGS} -g -O1 ${_orvane_sanitize})
  target_link_options(${name}_tests PRIVATE ${_orvane_sanitize})
  # The runner's main comes from the library (the C runtime asks for main).
  target_link_libraries(${name}_tests PRIVATE ${name} OrvaneFramework::plugintests
    OrvaneFramework::host_asan OrvaneFramework::framework_asan)
  set(args)
  # Given is what counts: RUNS 0 reaches the runner, which refuses it.
  if(DEFINED ARG_RUNS)
    list(APPEND args --runs ${ARG_RUNS})
  endif()
  if(DEFINED ARG_SEED)
    list(APPEND args --seed ${ARG_SEED})
  endif()
  add_test(NAME ${name}_tests COMMAND ${name}_tests ${args})
  set_tests_properties(${name}_tests PROPERTIES ENVIRONMENT "ORVANE_FREELISTS=off")
endfunction()
