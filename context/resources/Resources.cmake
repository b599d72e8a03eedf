# Embeds the default window icon and the compressed stub page into the target named by VORLA_RESOURCES_TARGET.
#
#   set(VORLA_RESOURCES_TARGET <target>)
#   include(resources/Resources.cmake)
#
# Include it after the target exists. The target then sees, through
# <target>_embedded.h, context_resources::window_icon_rgba (32 x 32 RGBA,
# straight alpha, rows top to bottom) and context_resources::stub_index_html_br
# (the stub page, Brotli-compressed at build time).
if(NOT VORLA_RESOURCES_TARGET)
    message(FATAL_ERROR "Set VORLA_RESOURCES_TARGET before including Resources.cmake")
endif()
if(NOT TARGET ${VORLA_RESOURCES_TARGET})
    message(FATAL_ERROR "Resources.cmake: no target named ${VORLA_RESOURCES_TARGET}")
endif()

set(_vorla_res_dir ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(_vorla_res_tools ${_vorla_res_dir}/../tools ABSOLUTE)
get_filename_component(_vorla_res_stub ${_vorla_res_dir}/../../dist-stub/index.html ABSOLUTE)
set(_vorla_res_icon ${_vorla_res_dir}/window-icon-32.rgba)
set(_vorla_res_stub_br ${CMAKE_CURRENT_BINARY_DIR}/resources/index.html.br)

pkg_check_modules(VORLA_RES_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
add_executable(brotli_pack ${_vorla_res_tools}/brotli_pack.cpp)
target_link_libraries(brotli_pack PRIVATE PkgConfig::VORLA_RES_BROTLIENC)

add_custom_command(OUTPUT ${_vorla_res_stub_br}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/resources
    COMMAND brotli_pack ${_vorla_res_stub} ${_vorla_res_stub_br}
    DEPENDS brotli_pack ${_vorla_res_stub}
    COMMENT "Compressing the stub page" VERBATIM)

vorla_embed(${VORLA_RESOURCES_TARGET} NAMESPACE context_resources ENTRIES
    window_icon_rgba ${_vorla_res_icon}
    stub_index_html_br ${_vorla_res_stub_br})

# Draws the icons; run by hand, see the top of draw_icon.cpp. Its outputs are committed.
pkg_check_modules(VORLA_RES_PIXBUF IMPORTED_TARGET gdk-pixbuf-2.0)
if(VORLA_RES_PIXBUF_FOUND)
    add_executable(draw_icon EXCLUDE_FROM_ALL ${_vorla_res_tools}/draw_icon.cpp)
    target_link_libraries(draw_icon PRIVATE PkgConfig::VORLA_RES_PIXBUF)
endif()

