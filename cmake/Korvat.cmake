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
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# korvat_add_library(<name> SOURCES ... [LIBS ...])
# A static library whose headers are found as <korvat/...> from both src/ and host/.
function(korvat_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/host)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  korvat_warnings(${name})
endfunction()

# korvat_add_host_library(<name> SOURCES ... [LIBS ...])
# A static library of the host stand-in. Its own headers are found as <korvat/...> from host/ only:
# a product header reaches it only through a linked product target.
function(korvat_add_host_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/host)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  korvat_warnings(${name})
endfunction()

# korvat_add_test(<name> SOURCES ... [LIBS ...])
# One GoogleTest executable with the shared main (offscreen QApplication), registered with ctest.
function(korvat_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/host)
  target_link_libraries(${name} PRIVATE korvat_test_main ${ARG_LIBS})
  korvat_warnings(${name})
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
               LABELS ${name})
endfunction()

# korvat_add_benchmark(<name> SOURCES ... [LIBS ...]): a Google Benchmark program, never part of ctest.
function(korvat_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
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
function(korvat_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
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
  target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/host)
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS})
  korvat_warnings(${exe})
endfunction()
