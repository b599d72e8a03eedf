# A test binary that needs the private test world of tests/harness/world runs
# inside one, one world per binary, so binaries run in parallel without sharing
# ports, displays, buses or keyrings. The world needs root; without it such a
# test is reported as skipped (the world's status 77). A binary marked NO_WORLD
# needs nothing of it and runs as any user.
find_package(GTest REQUIRED)

set(VORLA_WORLD ${CMAKE_SOURCE_DIR}/tests/harness/world)

# The host names the world maps to 127.0.0.1, from the build's origins.
function(_vorla_origin_host origin out)
    string(REGEX REPLACE "^[A-Za-z][A-Za-z0-9+.-]*://([^/:?#]+).*$" "\\1" host "${origin}")
    string(TOLOWER "${host}" host)
    set(${out} "${host}" PARENT_SCOPE)
endfunction()
_vorla_origin_host("${VORLA_APP_ORIGIN}" VORLA_TEST_PANEL_HOST)
_vorla_origin_host("${VORLA_DATA_ORIGIN}" VORLA_TEST_DATA_HOST)
string(TOLOWER "${VORLA_PLATFORM_DOMAIN}" VORLA_TEST_PLATFORM_DOMAIN)
set(VORLA_TEST_ENVIRONMENT
    VORLA_TEST_PANEL_HOST=${VORLA_TEST_PANEL_HOST}
    VORLA_TEST_DATA_HOST=${VORLA_TEST_DATA_HOST}
    VORLA_TEST_DEEP_HOST=deep.sub.${VORLA_TEST_PLATFORM_DOMAIN}
    VORLA_TEST_PLATFORM_DOMAIN=${VORLA_TEST_PLATFORM_DOMAIN}
    VORLA_TEST_FOREIGN_HOST=foreign.example)
configure_file(${CMAKE_SOURCE_DIR}/tests/build_settings.h.in ${CMAKE_BINARY_DIR}/tests/generated/build_settings.h @ONLY)

# vorla_test(<name> SOURCES <files...> LIBS <targets...> [TIMEOUT <s>] [LABELS <l...>] [NO_WORLD])
function(vorla_test name)
    cmake_parse_arguments(T "NO_WORLD" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${name} PRIVATE ${CMAKE_BINARY_DIR}/tests/generated)
    target_compile_definitions(${name} PRIVATE
        VORLA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        VORLA_BINARY_DIR="${CMAKE_BINARY_DIR}")
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    if(T_NO_WORLD)
        add_test(NAME ${name} COMMAND $<TARGET_FILE:${name}>)
        set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}"
            ENVIRONMENT "${VORLA_TEST_ENVIRONMENT}")
        return()
    endif()
    # The world installs the stand-in binary (tests/harness) under each program's name.
    add_dependencies(${name} vorla_standin)
    add_test(NAME ${name} COMMAND ${VORLA_WORLD} -- $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}" SKIP_RETURN_CODE 77
        ENVIRONMENT "${VORLA_TEST_ENVIRONMENT};VORLA_STANDIN_BIN=$<TARGET_FILE:vorla_standin>")
endfunction()
