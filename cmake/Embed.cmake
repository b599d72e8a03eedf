# vorla_embed(<target> NAMESPACE <ns> ENTRIES <symbol> <file> [<symbol> <file> ...])
# Compiles each file's bytes into the target as
#   namespace <ns> { extern const std::span<const unsigned char> <symbol>; }
# declared in the generated header <target>_embedded.h. The files are re-read
# whenever they change.
set(VORLA_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedFile.cmake)

function(vorla_embed target)
    cmake_parse_arguments(E "" "NAMESPACE" "ENTRIES" ${ARGN})
    set(gen_dir ${CMAKE_CURRENT_BINARY_DIR}/embedded)
    set(header ${gen_dir}/${target}_embedded.h)
    set(header_text "// Generated from build inputs; do not edit.\n#pragma once\n#include <span>\n\nnamespace ${E_NAMESPACE} {\n")
    list(LENGTH E_ENTRIES n)
    math(EXPR last "${n} - 1")
    foreach(i RANGE 0 ${last} 2)
        math(EXPR j "${i} + 1")
        list(GET E_ENTRIES ${i} symbol)
        list(GET E_ENTRIES ${j} file)
        set(out ${gen_dir}/${symbol}.cpp)
        add_custom_command(OUTPUT ${out}
            COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${out}
                    -DSYMBOL=${symbol} -DNAMESPACE=${E_NAMESPACE} -P ${VORLA_EMBED_SCRIPT}
            DEPENDS ${file} ${VORLA_EMBED_SCRIPT}
            COMMENT "Embedding ${file}" VERBATIM)
        target_sources(${target} PRIVATE ${out})
        string(APPEND header_text "extern const std::span<const unsigned char> ${symbol};\n")
    endforeach()
    string(APPEND header_text "}  // namespace ${E_NAMESPACE}\n")
    file(GENERATE OUTPUT ${header} CONTENT "${header_text}")
    target_include_directories(${target} PUBLIC ${gen_dir})
endfunction()
