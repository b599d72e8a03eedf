# Every test binary runs inside the private test world of tests/harness/world,
# one world per binary, so binaries run in parallel without sharing ports,
# displays, buses or keyrings.
find_package(GTest REQUIRED)

set(VORLA_WORLD ${CMAKE_SOURCE_DIR}/tests/harness/world)

# vorla_test(<name> SOURCES <files...> LIBS <targets...> [TIMEOUT <s>] [LABELS <l...>])
function(vorla_test name)
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE
        VORLA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        VORLA_BINARY_DIR="${CMAKE_BINARY_DIR}")
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    add_test(NAME ${name} COMMAND ${VORLA_WORLD} -- $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()
