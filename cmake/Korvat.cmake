# Helpers shared by every module's CMakeLists.txt.

# Adds every folder below `root` (the folder itself included) that holds a CMakeLists.txt.
function(korvat_add_module_dirs root)
  set(base ${PROJECT_SOURCE_DIR}/${root})
  if(NOT EXISTS ${base})
    return()
  endif()
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${base}/CMakeLists.txt ${base}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(file IN LISTS lists)
    get_filename_component(dir ${file} DIRECTORY)
    add_subdirectory(${PROJECT_SOURCE_DIR}/${dir} ${PROJECT_BINARY_DIR}/${dir})
  endforeach()
endfunction()

# Warnings are errors on our own targets only; third-party headers come in as SYSTEM.
function(korvat_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Woverloaded-virtual -Wnon-virtual-dtor -Werror)
endfunction()

# Every library target of the project is korvat_<name> and is linked through its alias korvat::<name>:
# a `::` name that names no target stops the configuration, where a plain misspelt name would become a
# `-l<name>` link flag. Every LIBS item of the helpers below must therefore be such a name (korvat:: or an
# imported third-party target).
function(_korvat_check_links target)
  foreach(lib IN LISTS ARGN)
    if(NOT lib MATCHES "::")
      message(FATAL_ERROR "${target} links `${lib}`: link korvat::<name> or an imported target (Pkg::Target)")
    endif()
  endforeach()
endfunction()

# Headers are exported per target: each header a target lists in SOURCES gets a forwarding header
# ${PROJECT_BINARY_DIR}/include/<target>/<path>, where <path> is the header's path below src/, host/ or
# tests/ (below the target's own folder elsewhere), and that tree is the target's only exported include
# folder. So `#include <korvat/...>` finds a header only in a target its includer links, and a missing
# link edge fails the build instead of passing unseen.
function(_korvat_export_headers target scope)
  set(tree ${PROJECT_BINARY_DIR}/include/${target})
  set(exported)
  foreach(source IN LISTS ARGN)
    if(NOT source MATCHES "\\.h$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE header)
    set(base ${CMAKE_CURRENT_SOURCE_DIR})
    foreach(root src host tests)
      set(root_dir ${PROJECT_SOURCE_DIR}/${root})
      cmake_path(IS_PREFIX root_dir ${header} NORMALIZE under)
      if(under)
        set(base ${root_dir})
        break()
      endif()
    endforeach()
    cmake_path(RELATIVE_PATH header BASE_DIRECTORY ${base} OUTPUT_VARIABLE relative)
    file(CONFIGURE OUTPUT ${tree}/${relative} CONTENT "#include \"${header}\"\n" @ONLY)
    list(APPEND exported ${tree}/${relative})
  endforeach()
  # A header the target no longer lists (moved to another target, removed) loses its forwarder too.
  file(GLOB_RECURSE staged LIST_DIRECTORIES false ${tree}/*)
  foreach(file IN LISTS staged)
    if(NOT file IN_LIST exported)
      file(REMOVE ${file})
    endif()
  endforeach()
  target_include_directories(${target} ${scope} ${tree})
endfunction()

# Declares korvat_<name> (alias korvat::<name>) from SOURCES, linking LIBS publicly: a static library,
# or an interface library when SOURCES holds headers only.
function(_korvat_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(target korvat_${name})
  _korvat_check_links(${target} ${ARG_LIBS})
  set(compiled ${ARG_SOURCES})
  list(FILTER compiled EXCLUDE REGEX "\\.h$")
  if(compiled)
    add_library(${target} STATIC ${ARG_SOURCES})
    _korvat_export_headers(${target} PUBLIC ${ARG_SOURCES})
    target_link_libraries(${target} PUBLIC ${ARG_LIBS})
    korvat_warnings(${target})
  else()
    add_library(${target} INTERFACE)
    target_sources(${target} INTERFACE ${ARG_SOURCES})
    _korvat_export_headers(${target} INTERFACE ${ARG_SOURCES})
    target_link_libraries(${target} INTERFACE ${ARG_LIBS})
  endif()
  add_library(korvat::${name} ALIAS ${target})
endfunction()

# korvat_add_library(<name> SOURCES ... [LIBS ...])
# The library korvat_<name> (alias korvat::<name>) of a product module, test support or app. Its
# consumers include its own headers as <korvat/...> (<support/...>, <doubles/...> below tests/), and
# nothing else of it.
function(korvat_add_library name)
  _korvat_library(${name} ${ARGN})
endfunction()

# korvat_add_host_library(<name> SOURCES ... [LIBS ...])
# The library korvat_host_<name> (alias korvat::host_<name>) of the host stand-in. Its sources live below
# host/; it reaches a product header only through a product target it links.
function(korvat_add_host_library name)
  if(NOT CMAKE_CURRENT_SOURCE_DIR MATCHES "^${PROJECT_SOURCE_DIR}/host(/|$)")
    message(FATAL_ERROR "korvat_add_host_library(${name}) outside host/")
  endif()
  _korvat_library(host_${name} ${ARGN})
endfunction()

# korvat_add_test(<name> SOURCES ... [LIBS ...])
# One GoogleTest executable with the shared main (offscreen QApplication), registered with ctest. It
# includes from tests/ and from the targets it links, nothing else of src/ or host/.
function(korvat_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  _korvat_check_links(${name} ${ARG_LIBS})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE korvat::test_main ${ARG_LIBS})
  korvat_warnings(${name})
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
               LABELS ${name})
endfunction()

# korvat_add_benchmark(<name> SOURCES ... [LIBS ...]): a Google Benchmark program, never part of ctest.
# It includes from the targets it links (and its own folder).
function(korvat_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  _korvat_check_links(${name} ${ARG_LIBS})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${ARG_LIBS})
  korvat_warnings(${name})
endfunction()

# korvat_add_fuzz_target(<name> SOURCES ... [LIBS ...])
# A fuzz target: a source defining LLVMFuzzerTestOneInput (and optionally LLVMFuzzerInitialize), with its
# seed corpus in tests/fuzz/<name>/ beside it (folder `corpus`).
# - With KORVAT_FUZZ=ON (clang only) it becomes the libFuzzer program fuzz_<name>; scripts/fuzz.sh runs them.
# - Otherwise, when tests are built, it becomes replay_<name>, a ctest test that feeds every seed of the
#   corpus through the target once, so the ordinary (sanitizer) build keeps every past finding fixed.
# Like a test, it includes from tests/ and from the targets it links.
function(korvat_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  _korvat_check_links(${name} ${ARG_LIBS})
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
  if(KORVAT_FUZZ)
    add_executable(fuzz_${name} ${ARG_SOURCES})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    set(exe fuzz_${name})
  else()
    add_executable(replay_${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
    add_test(NAME replay_${name} COMMAND replay_${name} ${corpus})
    set_tests_properties(replay_${name} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS "fuzz_replay;replay_${name}")
    set(exe replay_${name})
  endif()
  target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS})
  korvat_warnings(${exe})
endfunction()
