# Helpers shared by every folder's CMakeLists.txt.
#
#   qvn_library(<target> SOURCES <files...> DEPS <targets...>)
#       A static library; includes are written from the repository root.
#   qvn_test(<target> SOURCES <files...> DEPS <targets...>)
#       One GoogleTest binary per folder, discovered by CTest.
#   qvn_benchmark(<target> SOURCES <files...> DEPS <targets...>)
#       A Google Benchmark program (built only with QVN_BENCHMARKS, never run by CTest).

function(qvn_library target)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

function(qvn_test target)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 600)
endfunction()

function(qvn_benchmark target)
    if(NOT QVN_BENCHMARKS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()
