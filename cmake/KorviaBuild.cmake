# Shared build settings and helpers for every Korvia target.

find_program(KORVIA_CCACHE ccache)
if(KORVIA_CCACHE)
  # Precompiled headers are cached only when the cache is told it may.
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
# their templates instantiated once a batch rather than once a unit (the site base's tests: 49 s
# of CPU against 148 s one unit a file). Off unless asked for
# (KORVIA_UNITY_BUILD=ON scripts/test.sh): a batch names its units by absolute path, so it would
# miss the compiler cache other checkouts fill, and one edited unit recompiles its whole batch.
option(KORVIA_UNITY_BUILD "Compile each target's units in batches" OFF)
if(KORVIA_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
endif()
# Units that do not compile in one batch with the others of their target (names of their own that
# clash with another unit's), and targets whose units never compile together.
set(KORVIA_UNITY_BUILD_APART
  collaboration/relay/src/Dispatcher.cpp
  collaboration/relay/src/Notices.cpp
  collaboration/tests/CryptoTest.cpp
  disc/front/src/SetupModel.cpp
  disc/indexer/src/ConvertImage.cpp
  general/src/Cache.cpp
  general/src/Callbacks.cpp
  general/src/Map.cpp
  general/src/Queues.cpp
  general/src/ShmQueue.cpp
  general/src/Spline1.cpp
  general/src/StackTrace.cpp
  graycurves/tests/HeaderLutTest.cpp
  platform/codec/src/JpegRows.cpp
  platform/codec/tests/Jpeg2000Test.cpp
  platform/codec/tests/PeerTest.cpp
  platform/http/src/HttpServer.cpp
  plugins/datasource-remote/src/DSXLocalSource.cpp
  plugins/datasource-remote/src/DSXRemoteEventHandler.cpp
  plugins/datasource-remote/src/DSXRemoteQueries.cpp
  plugins/datasource-remote/src/KVDataObject.cpp
  plugins/datasource-remote/src/ServerModels.cpp
  plugins/login/src/WebService.cpp
  plugins/render3d/device/Cube.cpp
  plugins/render3d/device/GlVolumePass.cpp
  plugins/render3d/device/OsMesaDevice.cpp
  plugins/render3d/device/WireFrame.cpp
  plugins/render3d/qt/tests/HostTest.cpp
  plugins/render3d/qt/tests/WindowTest.cpp
  plugins/render3d/tests/LogTest.cpp
  services/console/tests/ConsoleModelTest.cpp
  services/console/tests/ConsoleWidgetTest.cpp
  services/imagereceiver/AssociationHandler.cpp
  services/jobboard/tests/JobBoardTest.cpp
  services/tests/WarningWindowTest.cpp
  sitebase/src/ProcessManager.cpp
  sitebase/src/SOPQueue.cpp
  streaming/src/PXJ2K.cpp
  streaming/tests/ClientTest.cpp
  studyindex/kvdkt/src/CDICOMObject.cpp
  studyindex/src/DICOMFileImporter.cpp
  studyindex/src/Maintenance.cpp
  studyservices/audit/src/AuditLog.cpp
  studyservices/src/FindUser.cpp
  studyservices/src/MoveRoot.cpp
  studyservices/src/PrintFilmBox.cpp
  studyservices/src/RetrieveUser.cpp
  studyservices/src/SendOperations.cpp
  studyservices/tests/PrintTest.cpp
  studyservices/tests/RetrieveTest.cpp
  toolkit-objects/src/ConvertFile.cpp
  toolkit-objects/src/DICOMAssociation.cpp
  toolkit-objects/src/DICOMFile.cpp
  toolkit-objects/src/DateTimeName.cpp
  toolkit-objects/src/PixelSideFiles.cpp
  toolkit-objects/src/ServiceLists.cpp
  toolkit-objects/src/UIDs.cpp
  toolkit/core/src/Services.cpp
  toolkit/transport/codecs/StandardCodec.cpp
  toolkit/transport/dicomdir/DirRead.cpp
  toolkit/transport/net/tests/HostilePeerTest.cpp
  viewer/app/core/src/OpenStudyXml.cpp
  viewer/app/import/src/FileImport.cpp
  viewer/app/import/tests/DSXDICOMFileTest.cpp
  viewer/app/import/tests/PictureImportTest.cpp
  viewer/app/qt/Desktop.cpp
  viewer/app/tests/AcceleratorTest.cpp
  viewer/app/tests/ArrivalsTest.cpp
  viewer/app/tests/CommandTableTest.cpp
  viewer/app/tests/EncryptInfoTest.cpp
  viewer/app/tests/FrameCommandStatesTest.cpp
  viewer/app/tests/FrameCommandsTest.cpp
  viewer/app/tests/FrameDisplayCommandsTest.cpp
  viewer/app/tests/FrameDropDownsTest.cpp
  viewer/app/tests/FrameLoginProfileTest.cpp
  viewer/app/tests/FrameMenusTest.cpp
  viewer/app/tests/FramePrefsTest.cpp
  viewer/app/tests/FrameWiringTest.cpp
  viewer/app/tests/HpCommandsTest.cpp
  viewer/app/tests/ModelTreeTest.cpp
  viewer/display/overlay/src/TemplateStore.cpp
  viewer/display/overlay/tests/OverlayEditTest.cpp
  viewer/display/overlay/tests/OverlayPageTest.cpp
  viewer/display/src/DIMPLRenderer.cpp
  viewer/display/src/GrayscaleBinding.cpp
  viewer/display/src/Overlay.cpp
  viewer/display/src/OverlayText.cpp
  viewer/display/tests/BindingTest.cpp
  viewer/display/tests/OverlayTest.cpp
  viewer/display/tests/OverlayTextTest.cpp
  viewer/model/src/DICOMSeries.cpp
  viewer/model/tests/MarkReadTest.cpp
  viewer/model/tests/SeriesLoadingTest.cpp
  viewer/model/tests/SeriesSettingsTest.cpp
  viewer/model/tests/TreeTest.cpp
  viewer/prefs/core/src/ProfileSettings.cpp
  viewer/prefs/core/src/ServicesSettings.cpp
  viewer/prefs/core/tests/ProfileMgrTest.cpp
  viewer/prefs/login/src/StoredDatabaseLogin.cpp
  viewer/studies/core/src/StudyList.cpp
  viewer/ui/qt/tests/ToolBarViewTest.cpp
  viewer/ui/src/MiniBarManager.cpp
  viewer/ui/src/SectionUpgrades.cpp
  viewer/ui/tests/MainBarTest.cpp
  viewer/ui/tests/ToolBarManagerTest.cpp
  viewer/view/core/src/GraphicInput.cpp
  viewer/view/core/tests/InputTest.cpp
  viewer/view/core/tests/KeyboardTest.cpp
  viewer/view/core/tests/LayoutTest.cpp
  viewer/view/core/tests/MessageMapTest.cpp
  viewer/view/core/tests/MprVolumeTest.cpp
  viewer/view/core/tests/SelectionTest.cpp
  viewer/view/core/tests/ViewItemsTest.cpp
  viewer/view/qt/tests/KeyboardWidgetTest.cpp
  viewer/view/qt/tests/WidgetTest.cpp
  viewer/view/window/core/tests/SeriesWindowTest.cpp
  viewer/view/window/core/tests/StudyInterfaceTest.cpp
  viewer/volumeview/tests/FileTransferTest.cpp
  volume/holoorder/src/OrderWizard.cpp
  volume/src/OrientCube.cpp
  volume/src/VolumeMPR.cpp
  volume/tests/CubicValueTest.cpp)
set(KORVIA_NO_UNITY_BUILD)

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
# In a batch each unit is an included file, so GCC takes a test's fixture in an anonymous namespace
# for a header's type that the test's class outside it uses; one unit a file, nothing is amiss.
if(KORVIA_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND KORVIA_WARNING_FLAGS $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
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
# targets must be, so that the tests' precompiled headers serve tests with Qt and without.
function(korvia_test_flags target)
  target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Og> -fPIC)
endfunction()

# korvia_test(<name> [SCREEN] [PAM] SOURCES ... [LINKS ...] [LABELS ...] [ENVIRONMENT ...] [RESOURCE_LOCK name])
# One GoogleTest program; each case becomes a CTest test so `ctest -j` spreads them. Cases of
# programs that name one RESOURCE_LOCK never run at the same time. SCREEN: each case runs a
# program on an X server of its own that it reads back by its pixels; no more than
# KORVIA_TEST_SCREENS such cases run at once, so that none is starved while it draws. PAM: the
# program runs with pam_wrapper (KORVIA_PAM_WRAPPER) preloaded, started through pam-launch.sh so
# that no two preloaded programs of the run start at once.
function(korvia_test name)
  if(NOT KORVIA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(KT "SCREEN;PAM" "TIMEOUT;RESOURCE_LOCK" "SOURCES;LINKS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${KT_SOURCES})
  korvia_warnings(${name})
  target_link_libraries(${name} PRIVATE ${KT_LINKS} korvia_testsupport GTest::gtest GTest::gtest_main GTest::gmock)
  korvia_test_flags(${name})
  # its precompiled header is chosen once every folder is configured (korvia_precompiled_headers)
  set_property(TARGET ${name} PROPERTY KORVIA_TEST ON)
  if(NOT KT_TIMEOUT)
    set(KT_TIMEOUT 120)
  endif()
  # after the run, no named object of a test's data root may be left (korvia_named_objects_check)
  set(props TIMEOUT ${KT_TIMEOUT} FIXTURES_REQUIRED korvia_named_objects)
  if(KT_LABELS)
    list(APPEND props LABELS "${KT_LABELS}")
  endif()
  if(KT_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${KT_RESOURCE_LOCK})
  endif()
  if(KT_SCREEN)
    list(APPEND props RESOURCE_GROUPS screens:1)
  endif()
  # The environment goes through `cmake -E env` as the test's launcher: a list-valued ENVIRONMENT
  # property does not survive test discovery, and this way discovery sees it too.
  set(launch)
  if(KT_PAM)
    set(launch PAM_WRAPPER=1 ${PROJECT_SOURCE_DIR}/platform/testsupport/scripts/pam-launch.sh ${KORVIA_PAM_WRAPPER})
  endif()
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR
    ${CMAKE_COMMAND} -E env "KORVIA_INSTALL_DIR=${CMAKE_BINARY_DIR}"
    "KORVIA_TEST_NAMESPACES=${KORVIA_TEST_NAMESPACES}" "XDG_RUNTIME_DIR=${KORVIA_TEST_RUNTIME}"
    ${KORVIA_TEST_ODBC} ${KT_ENVIRONMENT} ${launch})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()

# The system's ODBC drivers as /etc/odbcinst.ini lists them, with their logs off, for the tests:
# with Debian's settings the PostgreSQL driver leaves a log in /tmp for each process that connects.
set(KORVIA_TEST_ODBC)
if(KORVIA_BUILD_TESTS AND EXISTS /etc/odbcinst.ini)
  file(READ /etc/odbcinst.ini odbc_drivers)
  string(REGEX REPLACE "(^|\n)[ \t]*(CommLog|Debug)[ \t]*=[^\n]*" "\\1\\2=0" odbc_drivers "${odbc_drivers}")
  set(odbc_file ${CMAKE_BINARY_DIR}/test-odbc/odbcinst.ini)
  set(odbc_old)
  if(EXISTS ${odbc_file})
    file(READ ${odbc_file} odbc_old)
  endif()
  if(NOT odbc_old STREQUAL odbc_drivers)
    file(WRITE ${odbc_file} "${odbc_drivers}")
  endif()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS /etc/odbcinst.ini)
  set(KORVIA_TEST_ODBC "ODBCSYSINI=${CMAKE_BINARY_DIR}/test-odbc")
endif()

# The data roots' namespaces of a test run, and the two tests that begin and end every run: the
# last fails when named objects of those roots are left in /dev/shm.
set(KORVIA_TEST_NAMESPACES ${CMAKE_BINARY_DIR}/test-roots/namespaces.txt)
# The run-time folder of the programs a test starts: without one Qt makes /tmp/runtime-<user>,
# which would outlive the run. The first test makes it afresh, the last removes it.
set(KORVIA_TEST_RUNTIME ${CMAKE_BINARY_DIR}/test-runtime)
function(korvia_named_objects_check)
  if(NOT KORVIA_BUILD_TESTS)
    return()
  endif()
  foreach(step start end)
    add_test(NAME korvia_named_objects_${step}
      COMMAND ${CMAKE_COMMAND} -DSTEP=${step} -DNAMESPACES=${KORVIA_TEST_NAMESPACES}
              -DRUNTIME=${KORVIA_TEST_RUNTIME} -P ${PROJECT_SOURCE_DIR}/cmake/NamedObjectsCheck.cmake)
  endforeach()
  set_tests_properties(korvia_named_objects_start PROPERTIES FIXTURES_SETUP korvia_named_objects)
  set_tests_properties(korvia_named_objects_end PROPERTIES FIXTURES_CLEANUP korvia_named_objects)
endfunction()

# A directory whose targets need a part of Qt: a build without it leaves the directory out
# (a macro, so that its return() leaves the calling directory).
macro(korvia_needs_qt component)
  find_package(Qt6 COMPONENTS ${component})
  if(NOT Qt6${component}_FOUND)
    return()
  endif()
endmacro()

# The screens SCREEN tests share: ctest hands them out from this file, found in the build's
# own test file, so a plain `ctest -j` keeps to them as test.sh does.
set(KORVIA_TEST_SCREENS 2 CACHE STRING "Tests that draw on X screens run this many at once")
macro(korvia_test_resources)
  set(screens)
  foreach(i RANGE 1 ${KORVIA_TEST_SCREENS})
    list(APPEND screens "{\"id\": \"${i}\", \"slots\": 1}")
  endforeach()
  list(JOIN screens ", " screens)
  file(WRITE ${CMAKE_BINARY_DIR}/test-resources.json
    "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{\"screens\": [${screens}]}]}\n")
  set(CTEST_RESOURCE_SPEC_FILE ${CMAKE_BINARY_DIR}/test-resources.json)
endmacro()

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
  target_precompile_headers(korvia_test_headers PRIVATE ${KORVIA_TEST_HEADERS})
endfunction()
set(KORVIA_TEST_HEADERS
  <gtest/gtest.h> <gmock/gmock.h> <algorithm> <chrono> <cstdint> <filesystem> <fstream> <functional>
  <map> <memory> <optional> <set> <sstream> <string> <thread> <vector>)

# The Qt headers most of our widget code includes: parsed once for all of it rather than once a
# unit (some 4 s of CPU a unit or batch).
set(KORVIA_QT_HEADERS
  <QApplication> <QCheckBox> <QComboBox> <QDialog> <QDialogButtonBox> <QFormLayout> <QGridLayout>
  <QGroupBox> <QHBoxLayout> <QHeaderView> <QImage> <QKeyEvent> <QLabel> <QLineEdit> <QMenu>
  <QMessageBox> <QMouseEvent> <QPainter> <QPointer> <QProgressBar> <QPushButton> <QRadioButton>
  <QScreen> <QSpinBox> <QTabWidget> <QTimer> <QTreeWidget> <QVBoxLayout> <QWidget>)

# Two precompiled headers of Qt's widgets: one for libraries, one for tests (with GoogleTest's).
# Made with Qt Core's definitions only: a header made with QT_WIDGETS_LIB would be refused by a
# unit without it, while one made without serves units with any set of Qt's *_LIB definitions.
function(korvia_qt_headers)
  if(NOT TARGET Qt6::Widgets)
    return()
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/korvia_qt_headers.cpp "int KorviaQtHeaders() { return 0; }\n")
  set(includes $<TARGET_PROPERTY:Qt6::Gui,INTERFACE_INCLUDE_DIRECTORIES>
               $<TARGET_PROPERTY:Qt6::Widgets,INTERFACE_INCLUDE_DIRECTORIES>)
  add_library(korvia_qt_headers STATIC EXCLUDE_FROM_ALL ${CMAKE_BINARY_DIR}/korvia_qt_headers.cpp)
  korvia_warnings(korvia_qt_headers)
  target_link_libraries(korvia_qt_headers PRIVATE Qt6::Core)
  target_include_directories(korvia_qt_headers SYSTEM PRIVATE ${includes})
  target_precompile_headers(korvia_qt_headers PRIVATE ${KORVIA_QT_HEADERS} <algorithm> <functional>
    <map> <memory> <optional> <string> <vector>)
  if(NOT KORVIA_BUILD_TESTS)
    return()
  endif()
  add_executable(korvia_qt_test_headers EXCLUDE_FROM_ALL ${CMAKE_BINARY_DIR}/korvia_test_headers.cpp)
  korvia_warnings(korvia_qt_test_headers)
  korvia_test_flags(korvia_qt_test_headers)
  target_link_libraries(korvia_qt_test_headers PRIVATE Qt6::Core GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(korvia_qt_test_headers SYSTEM PRIVATE ${includes})
  target_precompile_headers(korvia_qt_test_headers PRIVATE ${KORVIA_TEST_HEADERS} ${KORVIA_QT_HEADERS})
endfunction()

# The targets that get <target>'s usage requirements through its links, followed as CMake follows
# them: a static library's private links ($<LINK_ONLY:...>) carry none.
function(korvia_linked_targets out target)
  get_target_property(queue ${target} LINK_LIBRARIES)
  set(seen)
  while(queue)
    list(POP_FRONT queue item)
    if(item MATCHES "^\\$<TARGET_NAME_IF_EXISTS:([^>]+)>$")
      set(item ${CMAKE_MATCH_1})
    endif()
    if(NOT TARGET "${item}" OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(more ${item} INTERFACE_LINK_LIBRARIES)
    if(more)
      list(APPEND queue ${more})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Called once every folder is configured: each test takes GoogleTest's headers precompiled, and
# the libraries and tests built on Qt's widgets take Qt's too. Not those that hide their symbols
# (the header's were made visible), nor those that compile without Qt's keywords (the header has
# them), nor programs (position-independent executables, where the header is made for libraries).
function(korvia_precompiled_headers)
  korvia_all_targets(targets ${CMAKE_SOURCE_DIR})
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(test ${target} KORVIA_TEST)
    if(test)
      set(plain korvia_test_headers)
      set(qt korvia_qt_test_headers)
    elseif(type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$")
      set(plain)
      set(qt korvia_qt_headers)
    else()
      continue()
    endif()
    get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    if(NOT TARGET ${qt} OR visibility OR own OR target MATCHES "^korvia_(qt_)?(test_)?headers$")
      set(qt)
    else()
      korvia_linked_targets(linked ${target})
      get_target_property(definitions ${target} COMPILE_DEFINITIONS)
      foreach(item IN LISTS linked)
        get_target_property(more ${item} INTERFACE_COMPILE_DEFINITIONS)
        if(more)
          list(APPEND definitions ${more})
        endif()
      endforeach()
      if(NOT Qt6::Widgets IN_LIST linked OR QT_NO_KEYWORDS IN_LIST definitions)
        set(qt)
      endif()
    endif()
    if(qt)
      target_precompile_headers(${target} REUSE_FROM ${qt})
      # with Qt's headers first GCC 12 inlines std::string's moves otherwise, and its optimised
      # builds then warn of reads past a string's buffer that do not happen (as those above)
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        target_compile_options(${target} PRIVATE $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<NOT:$<CONFIG:Debug>>>:-Wno-stringop-overread>)
      endif()
    elseif(plain)
      target_precompile_headers(${target} REUSE_FROM ${plain})
    endif()
  endforeach()
endfunction()

# More such targets, named by scripts/test.sh when their batches fail.
set(KORVIA_NO_UNITY_EXTRA "" CACHE STRING "Targets built one unit a file in a unity build")

# Called once every folder is configured: the units and targets listed above are compiled alone.
function(korvia_unity_exceptions)
  if(NOT KORVIA_UNITY_BUILD)
    return()
  endif()
  foreach(target IN LISTS KORVIA_NO_UNITY_BUILD KORVIA_NO_UNITY_EXTRA)
    if(TARGET ${target})
      set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
    endif()
  endforeach()
  korvia_all_targets(targets ${CMAKE_SOURCE_DIR})
  foreach(target IN LISTS targets)
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE path)
      cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE relative)
      if(relative IN_LIST KORVIA_UNITY_BUILD_APART)
        set_source_files_properties(${path} TARGET_DIRECTORY ${target}
          PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
endfunction()

function(korvia_all_targets out dir)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    korvia_all_targets(more ${sub})
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
