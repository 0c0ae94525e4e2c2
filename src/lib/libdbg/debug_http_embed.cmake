# cmake -DPAGE=html -DICON=png -DOUT=source.cc -P debug_http_embed.cmake
# Writes both files as byte arrays; the page gets a terminating zero so that
# it can be used as a C text.
function(bytes_of file var count)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR n "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  # Line breaks every 32 bytes keep the generated file readable for a compiler error.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" hex "${hex}")
  set(${var} "${hex}" PARENT_SCOPE)
  set(${count} ${n} PARENT_SCOPE)
endfunction()

bytes_of(${PAGE} page page_size)
bytes_of(${ICON} icon icon_size)
set(text "// Generated from debug_page.html and debug_icon.png; do not edit.\n#include <cstdint>\n\n")
string(APPEND text "extern const unsigned char g_debug_page_data[];\n")
string(APPEND text "const unsigned char g_debug_page_data[] = {\n${page}\n0x00};\n\n")
string(APPEND text "extern const unsigned char g_debug_icon_data[];\n")
string(APPEND text "const unsigned char g_debug_icon_data[] = {\n${icon}\n};\n")
string(APPEND text "extern const uint32_t g_debug_icon_size;\n")
string(APPEND text "const uint32_t g_debug_icon_size = ${icon_size};\n")
file(WRITE ${OUT} "${text}")
