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
    if(root STREQUAL "bench" AND NOT KORVAT_BENCHMARKS)
      continue()
    endif()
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
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${ARG_LIBS})
  korvat_warnings(${name})
endfunction()
