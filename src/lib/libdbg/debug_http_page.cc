#include "libdbg/debug_http_page.h"

// Written by the build from debug_page.html and debug_icon.png (see
// debug_http_page.cmake); the page carries its own terminating zero.
extern const unsigned char g_debug_page_data[];
extern const unsigned char g_debug_icon_data[];
extern const uint32_t g_debug_icon_size;

const char *debug_http_page()
{
    return reinterpret_cast<const char *>(g_debug_page_data);
}

const uint8_t *debug_http_icon(uint32_t *size)
{
    if (size)
        *size = g_debug_icon_size;
    return g_debug_icon_data;
}
