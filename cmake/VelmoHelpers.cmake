# Source lists are globbed per folder so that adding a file needs no edit of a shared list.
function(velmo_glob_sources out)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.h")
    list(APPEND result ${found})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# The third-party headers nearly every file reads (Qt Core, QCoro, nlohmann), parsed once a target.
# GLib and GMime stay out: their macros would reach every file.
set(VELMO_PCH_CORE
  <QByteArray> <QCoroTask> <QDateTime> <QHash> <QList> <QLoggingCategory> <QMap> <QObject> <QPointer>
  <QRegularExpression> <QSet> <QString> <QStringList> <QTimer> <QUrl> <QVariant>
  <algorithm> <exception> <functional> <map> <memory> <optional> <string> <utility> <vector>
  <nlohmann/json.hpp>)
set(VELMO_PCH_NETWORK <QCoroNetworkReply> <QNetworkAccessManager> <QNetworkReply> <QSslSocket> <QTcpServer>
  <QTcpSocket>)
set(VELMO_PCH_QUICK <QQmlEngine> <QQuickItem> <QQuickWindow>)

# velmo_precompile(target [NETWORK] [QUICK]): precompiled core headers for a target of many files,
# with the network or Qt Quick headers on top.
function(velmo_precompile target)
  if(NOT VELMO_PCH)
    return()
  endif()
  cmake_parse_arguments(P "NETWORK;QUICK" "" "" ${ARGN})
  set(headers ${VELMO_PCH_CORE})
  if(P_NETWORK)
    list(APPEND headers ${VELMO_PCH_NETWORK})
  endif()
  if(P_QUICK)
    list(APPEND headers ${VELMO_PCH_QUICK})
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# velmo_test_pch: one precompiled header that every test executable and fuzz target reuses (each is
# one or two files, too few to pay for a header of its own). Only clang accepts it for targets whose
# definitions are a superset of its own, which is how tests differ; GCC would ignore it.
if(VELMO_PCH AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  file(WRITE ${CMAKE_BINARY_DIR}/velmo_test_pch.cpp "// The precompiled header's own file.\n")
  add_library(velmo_test_pch OBJECT ${CMAKE_BINARY_DIR}/velmo_test_pch.cpp)
  target_link_libraries(velmo_test_pch PRIVATE Qt6::Core Qt6::Network QCoro6::Core QCoro6::Network
    nlohmann_json::nlohmann_json)
  target_precompile_headers(velmo_test_pch PRIVATE ${VELMO_PCH_CORE} ${VELMO_PCH_NETWORK} <QTemporaryDir>
    <QFile> <QDir> <QProcess>)
  if(VELMO_SANITIZE)
    target_compile_options(velmo_test_pch PRIVATE ${VELMO_SANITIZE_TEST_OPT})
  endif()
endif()

# velmo_reuse_test_pch(target): the shared test header, where there is one.
function(velmo_reuse_test_pch target)
  if(TARGET velmo_test_pch)
    target_precompile_headers(${target} REUSE_FROM velmo_test_pch)
  endif()
endfunction()

# Test time-outs are written for one plain build on a free machine; the sanitizer build runs about
# three times slower, and CI may have two cores.
if(VELMO_SANITIZE)
  set(VELMO_TIMEOUT_FACTOR 3)
else()
  set(VELMO_TIMEOUT_FACTOR 1)
endif()

# velmo_add_test(name SOURCES a.cpp ... [LIBS lib ...] [LABELS l ...] [TIMEOUT s])
# One Qt Test executable, registered with CTest. Tests find the harness scripts through
# VELMO_SOURCE_DIR.
function(velmo_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  target_compile_definitions(${name} PRIVATE VELMO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VELMO_TIME_FACTOR=${VELMO_TIMEOUT_FACTOR})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${VELMO_TIMEOUT_FACTOR}")
  # QTest's own watchdog (5 min a function) would end a slow function on a busy machine before
  # the test's time-out: the time-out is the one limit.
  math(EXPR T_FUNCTION_MS "${T_TIMEOUT} * 1000")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VELMO_SOURCE_DIR=${PROJECT_SOURCE_DIR};QTEST_FUNCTION_TIMEOUT=${T_FUNCTION_MS}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# velmo_add_subfolders(base [FIRST folder ...]): adds every folder up to three levels below base
# that has a CMakeLists.txt and lies in no other such folder (tests/features/<f>/<layer>/ needs no
# list of its own in tests/features/ or tests/features/<f>/). The FIRST folders come first, in their
# order (they define what the others test for); the rest by path.
function(velmo_add_subfolders base)
  cmake_parse_arguments(S "" "" "FIRST" ${ARGN})
  file(GLOB lists CONFIGURE_DEPENDS "${base}/*/CMakeLists.txt" "${base}/*/*/CMakeLists.txt"
    "${base}/*/*/*/CMakeLists.txt")
  set(dirs)
  foreach(file IN LISTS lists)
    get_filename_component(dir "${file}" DIRECTORY)
    list(APPEND dirs "${dir}")
  endforeach()
  list(SORT dirs)
  set(ordered)
  foreach(first IN LISTS S_FIRST)
    list(APPEND ordered "${base}/${first}")
  endforeach()
  foreach(dir IN LISTS dirs)
    set(inner FALSE)
    foreach(other IN LISTS dirs)
      string(FIND "${dir}" "${other}/" at)
      if(at EQUAL 0)
        set(inner TRUE)
      endif()
    endforeach()
    if(NOT inner AND NOT dir IN_LIST ordered)
      list(APPEND ordered "${dir}")
    endif()
  endforeach()
  foreach(dir IN LISTS ordered)
    add_subdirectory("${dir}")
  endforeach()
endfunction()

# The sanitizers' settings, built into every executable so that a test started by hand behaves as
# under ctest: halt on the first fault, and the leak suppressions of cmake/lsan.supp.
if(VELMO_SANITIZE)
  # A change to the list configures again, so that the executables take it.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/lsan.supp)
  file(READ ${PROJECT_SOURCE_DIR}/cmake/lsan.supp VELMO_LSAN_SUPPRESSIONS)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/sanitizer_defaults.cpp.in
    ${CMAKE_BINARY_DIR}/sanitizer_defaults.cpp @ONLY)
  add_library(velmo_sanitizer_defaults OBJECT ${CMAKE_BINARY_DIR}/sanitizer_defaults.cpp)
endif()

function(_velmo_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _velmo_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Called once every target exists: the sanitizer settings go into each executable, the targets of
# tests/ and fuzz/ reuse the test header, and with VELMO_WERROR warnings in the project's own files
# (not generated ones) become errors.
function(velmo_finish_targets)
  _velmo_collect_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(target_dir ${target} SOURCE_DIR)
    if(TARGET velmo_test_pch AND type MATCHES "EXECUTABLE|LIBRARY$" AND NOT type STREQUAL "INTERFACE_LIBRARY"
       AND target_dir MATCHES "^${PROJECT_SOURCE_DIR}/(tests|fuzz)(/|$)")
      get_target_property(own_pch ${target} PRECOMPILE_HEADERS)
      if(NOT own_pch)
        target_precompile_headers(${target} REUSE_FROM velmo_test_pch)
      endif()
    endif()
    if(VELMO_SANITIZE AND type MATCHES "EXECUTABLE|LIBRARY$" AND NOT type STREQUAL "INTERFACE_LIBRARY"
       AND target_dir MATCHES "^${PROJECT_SOURCE_DIR}/(tests|fuzz|bench)(/|$)")
      target_compile_options(${target} PRIVATE ${VELMO_SANITIZE_TEST_OPT})
    endif()
    if(TARGET velmo_sanitizer_defaults AND type STREQUAL "EXECUTABLE")
      target_link_libraries(${target} PRIVATE velmo_sanitizer_defaults)
    endif()
    if(VELMO_WERROR AND NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(sources ${target} SOURCES)
      get_target_property(source_dir ${target} SOURCE_DIR)
      set(own)
      foreach(source IN LISTS sources)
        if(source MATCHES "\\.cpp$" AND NOT source MATCHES "^\\$<")
          if(NOT IS_ABSOLUTE "${source}")
            set(source "${source_dir}/${source}")
          endif()
          string(FIND "${source}" "${PROJECT_SOURCE_DIR}/" in_tree)
          string(FIND "${source}" "${CMAKE_BINARY_DIR}/" in_build)
          if(in_tree EQUAL 0 AND NOT in_build EQUAL 0 AND EXISTS "${source}")
            list(APPEND own "${source}")
          endif()
        endif()
      endforeach()
      if(own)
        set_property(SOURCE ${own} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS -Werror)
      endif()
    endif()
  endforeach()
endfunction()

# velmo_include_root(target base file...): the target's own include folder, <build>/include/<target>,
# where each of its headers is reachable by its path below `base` (a link to the file). A target sees
# its own headers and those of the targets it links, no others: an include across the layers finds
# no file.
function(velmo_include_root target base)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(file IN LISTS ARGN)
    get_filename_component(file ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(file MATCHES "\\.h$")
      file(RELATIVE_PATH rel ${base} ${file})
      get_filename_component(dir ${root}/${rel} DIRECTORY)
      file(MAKE_DIRECTORY ${dir})
      file(CREATE_LINK ${file} ${root}/${rel} SYMBOLIC)
    endif()
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# velmo_qml_types(library out): the QML types of a library of the "Velmo" module's C++ (the screens'
# kit, a feature's screens), one metatypes file per header, for the module to register as its own
# (its generated registration is the module target's; a linked library's types would only be known,
# not registered).
function(velmo_qml_types library out)
  qt_extract_metatypes(${library})
  get_target_property(json ${library} INTERFACE_QT_META_TYPES_BUILD_FILE)
  get_target_property(sources ${library} SOURCES)
  set(names)
  set(outputs)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/qml_types/${library})
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.h$")
      get_filename_component(name ${source} NAME)
      list(APPEND names ${name})
      list(APPEND outputs ${dir}/${name}.json)
    endif()
  endforeach()
  list(JOIN names "," joined)
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -DIN=${json} -DOUT_DIR=${dir} -DNAMES=${joined}
      -P ${PROJECT_SOURCE_DIR}/cmake/split_metatypes.cmake
    DEPENDS ${json} ${PROJECT_SOURCE_DIR}/cmake/split_metatypes.cmake
    COMMENT "QML types of ${library}"
    VERBATIM)
  set(${out} ${outputs} PARENT_SCOPE)
endfunction()
