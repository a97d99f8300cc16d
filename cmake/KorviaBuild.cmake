# Shared build settings and helpers for every Korvia target.

find_program(KORVIA_CCACHE ccache)
if(KORVIA_CCACHE)
  # The tests' precompiled header is cached only when the cache is told it may be.
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros ${KORVIA_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros ${KORVIA_CCACHE})
endif()

# lld links the large programs with full debug information several times faster than the default
# linker (a test program of the viewer: 1.5 s of CPU against 7.3 s).
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld KORVIA_HAVE_LLD)
if(KORVIA_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Unity builds: each target's units compiled in batches, so the headers they share are parsed and
# their templates instantiated once a batch rather than once a unit. Off unless asked for
# (KORVIA_UNITY_BUILD=ON scripts/test.sh): a batch names its units by absolute path, so it would
# miss the compiler cache other checkouts fill, and one edited unit recompiles its whole batch.
option(KORVIA_UNITY_BUILD "Compile each target's units in batches" OFF)
if(KORVIA_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
endif()
# Targets whose units do not compile as one (names of their own that clash between units).
set(KORVIA_NO_UNITY_BUILD
  AuditTrail
  HoloOrder
  KorviaCodec
  KorviaCubeData
  KorviaGeneral
  KorviaHttpServer
  KorviaViewerDisplay
  KorviaViewerPrefs
  KorviaViewerUI
  KvDkt
  SiteBase
  StudyIndex
  codec_tests
  dicora_codecs_objects
  dicora_core_objects
  dicora_dicomdir_objects
  dicora_net_tests
  graycurves_tests
  viewer_display_tests
  viewer_prefs_tests
  viewer_ui_qt_tests
  viewer_ui_tests
  volume_tests)

# A user's build of any type only warns; the project's scripts and CI turn warnings into errors.
option(KORVIA_WERROR "Treat warnings in Korvia code as errors" OFF)
set(KORVIA_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(KORVIA_WERROR)
  list(APPEND KORVIA_WARNING_FLAGS -Werror)
endif()
# GCC 12's optimised builds warn inside libstdc++'s own string and vector code where nothing is
# wrong (GCC bugs 105329, 105651, 107852); later compilers keep these warnings on.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND KORVIA_WARNING_FLAGS
       $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<NOT:$<CONFIG:Debug>>>:-Wno-restrict;-Wno-array-bounds;-Wno-stringop-overflow>)
endif()

# korvia_warnings(<target>): our warning set on one target.
function(korvia_warnings target)
  target_compile_options(${target} PRIVATE ${KORVIA_WARNING_FLAGS})
endfunction()

# korvia_library(<name> [SHARED|STATIC|INTERFACE] SOURCES ... [PUBLIC_INCLUDE dir] [LINKS ...] [PRIVATE_LINKS ...])
function(korvia_library name)
  cmake_parse_arguments(KL "SHARED;STATIC;INTERFACE" "PUBLIC_INCLUDE" "SOURCES;LINKS;PRIVATE_LINKS" ${ARGN})
  if(KL_INTERFACE)
    add_library(${name} INTERFACE)
    if(KL_PUBLIC_INCLUDE)
      target_include_directories(${name} INTERFACE ${KL_PUBLIC_INCLUDE})
    endif()
    target_link_libraries(${name} INTERFACE ${KL_LINKS})
    return()
  endif()
  set(kind SHARED)
  if(KL_STATIC)
    set(kind STATIC)
  endif()
  add_library(${name} ${kind} ${KL_SOURCES})
  korvia_warnings(${name})
  if(KL_PUBLIC_INCLUDE)
    target_include_directories(${name} PUBLIC ${KL_PUBLIC_INCLUDE})
  endif()
  target_link_libraries(${name} PUBLIC ${KL_LINKS} PRIVATE ${KL_PRIVATE_LINKS})
endfunction()

# korvia_program(<name> SOURCES ... [LINKS ...])
function(korvia_program name)
  cmake_parse_arguments(KP "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${KP_SOURCES})
  korvia_warnings(${name})
  target_link_libraries(${name} PRIVATE ${KP_LINKS})
endfunction()

# Test code is compiled for debugging rather than speed (what it tests is built optimised): half
# the compile time of -O2 with the same full debug information. Position-independent as Qt's
# targets must be, so that one precompiled header serves tests with Qt and without.
function(korvia_test_flags target)
  target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Og> -fPIC)
endfunction()

# korvia_test(<name> SOURCES ... [LINKS ...] [LABELS ...] [ENVIRONMENT ...] [RESOURCE_LOCK name])
# One GoogleTest program; each case becomes a CTest test so `ctest -j` spreads them. Cases of
# programs that name one RESOURCE_LOCK never run at the same time.
function(korvia_test name)
  if(NOT KORVIA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(KT "" "TIMEOUT;RESOURCE_LOCK" "SOURCES;LINKS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${KT_SOURCES})
  korvia_warnings(${name})
  target_link_libraries(${name} PRIVATE ${KT_LINKS} korvia_testsupport GTest::gtest GTest::gtest_main GTest::gmock)
  korvia_test_flags(${name})
  target_precompile_headers(${name} REUSE_FROM korvia_test_headers)
  if(NOT KT_TIMEOUT)
    set(KT_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${KT_TIMEOUT})
  if(KT_LABELS)
    list(APPEND props LABELS "${KT_LABELS}")
  endif()
  if(KT_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${KT_RESOURCE_LOCK})
  endif()
  # The environment goes through `cmake -E env` as the test's launcher: a list-valued ENVIRONMENT
  # property does not survive test discovery, and this way discovery sees it too.
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR
    ${CMAKE_COMMAND} -E env "KORVIA_INSTALL_DIR=${CMAKE_BINARY_DIR}" ${KT_ENVIRONMENT})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()

# The precompiled header every test reuses; built as a test itself would be, so its flags match.
function(korvia_test_headers)
  if(NOT KORVIA_BUILD_TESTS)
    return()
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/korvia_test_headers.cpp "int KorviaTestHeaders() { return 0; }\n")
  add_executable(korvia_test_headers EXCLUDE_FROM_ALL ${CMAKE_BINARY_DIR}/korvia_test_headers.cpp)
  korvia_warnings(korvia_test_headers)
  korvia_test_flags(korvia_test_headers)
  target_link_libraries(korvia_test_headers PRIVATE GTest::gtest GTest::gtest_main GTest::gmock)
  target_precompile_headers(korvia_test_headers PRIVATE
    <gtest/gtest.h> <gmock/gmock.h> <algorithm> <chrono> <cstdint> <filesystem> <fstream> <functional>
    <map> <memory> <optional> <set> <sstream> <string> <thread> <vector>)
endfunction()

# Called once every folder is configured: the targets listed above keep one unit a file.
function(korvia_unity_exceptions)
  foreach(target IN LISTS KORVIA_NO_UNITY_BUILD)
    if(TARGET ${target})
      set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
    endif()
  endforeach()
endfunction()
