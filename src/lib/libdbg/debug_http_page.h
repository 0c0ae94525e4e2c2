// The web console's built-in page and icon. Both are files of the source tree
// (debug_page.html, debug_icon.png) embedded into the program at build time;
// the texts are constant, so any thread may call these at any time.
#pragma once

#include <cstdint>

// The built-in page template, NUL-terminated: one HTML document with its
// style and script inline. It names the template variables $title, $sh_psa,
// $token_value and $reader_id, which the console adds before expanding it
// ($reader_id empty: the page asks for its log reader once it runs).
const char *debug_http_page();

// The built-in 256 x 256 PNG icon. Stores its length in *size (when size is
// not null) and returns the bytes.
const uint8_t *debug_http_icon(uint32_t *size);
