# Embeds the console's page and icon into the library of libdbg's layer: a source written at
# build time from the two files, rewritten whenever one of them changes.
set(VEXA_PAGE_DIR ${CMAKE_SOURCE_DIR}/src/lib/libdbg)
set(VEXA_PAGE_SOURCE ${CMAKE_BINARY_DIR}/generated/debug_http_page_data.cc)
add_custom_command(
  OUTPUT ${VEXA_PAGE_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DPAGE=${VEXA_PAGE_DIR}/debug_page.html -DICON=${VEXA_PAGE_DIR}/debug_icon.png
          -DOUT=${VEXA_PAGE_SOURCE} -P ${VEXA_PAGE_DIR}/debug_http_embed.cmake
  DEPENDS ${VEXA_PAGE_DIR}/debug_page.html ${VEXA_PAGE_DIR}/debug_icon.png ${VEXA_PAGE_DIR}/debug_http_embed.cmake
  COMMENT "Embedding the web console page and icon")
vexa_layer_of(lib/libdbg/debug_http_page VEXA_PAGE_LAYER)
target_sources(vexa_${VEXA_PAGE_LAYER} PRIVATE ${VEXA_PAGE_SOURCE})
