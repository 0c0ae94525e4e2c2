// The embedded page and icon: what the console serves when no debug.html is
// beside the executable.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "libdbg/debug_http_page.h"

namespace {

uint32_t be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

TEST(DebugHttpPage, PageNamesEveryTemplateVariable)
{
    std::string page = debug_http_page();
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    for (const char *name : {"$title", "$sh_psa", "$token_value", "$reader_id"})
        EXPECT_NE(page.find(name), std::string::npos) << name;
    EXPECT_NE(page.find("</html>"), std::string::npos);
}

// The HTTP server expands at most 65535 characters of a template.
TEST(DebugHttpPage, PageFitsTheTemplateExpansion)
{
    EXPECT_LT(strlen(debug_http_page()), 65535u);
}

TEST(DebugHttpPage, IconIsA256SquarePng)
{
    uint32_t size = 0;
    const uint8_t *icon = debug_http_icon(&size);
    ASSERT_NE(icon, nullptr);
    ASSERT_GT(size, 33u);
    EXPECT_EQ(memcmp(icon, "\x89PNG\r\n\x1a\n", 8), 0);
    EXPECT_EQ(memcmp(icon + 12, "IHDR", 4), 0);
    EXPECT_EQ(be32(icon + 16), 256u);
    EXPECT_EQ(be32(icon + 20), 256u);
    EXPECT_EQ(memcmp(icon + size - 8, "IEND", 4), 0);
    EXPECT_EQ(debug_http_icon(nullptr), icon);
}

}  // namespace
