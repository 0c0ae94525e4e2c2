// A buffer-mode session for the shell tests: runs lines through
// exec_commands and shows each end-of-command marker (a zero byte) as "<0>".
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libpal/string/str_buf.h"
#include "libsh/dbgsh.h"
#include "libsh/libsh_alias.h"
#include "libsh/libsh.h"

struct test_session {
    str_buf *buf;
    dbgsh_ctx ctx;
    int32_t result = 0;

    test_session()
    {
        libsh_init();
        buf = str_buf_new();
        dbgsh_ctx_init(&ctx, BUFFER_MODE, buf);
    }
    ~test_session() { str_buf_free(buf); }

    // Output of one line, markers shown as "<0>"; the result lands in result.
    std::string run(const std::string &line)
    {
        str_buf_reset(buf);
        result = exec_commands(&ctx, line.c_str());
        std::string out;
        for (uint32_t i = 0; i < buf->used; i++)
            out += buf->data[i] ? std::string(1, buf->data[i]) : std::string("<0>");
        return out;
    }
};

// One line of a case table: the line, its output and its result.
struct line_case {
    const char *line;
    std::string output;
    int32_t result;
};

// Fixture of the table tests: the default aliases restored before each test.
class LibshTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        libsh_init();
        alias_clear();
        alias_init();
        libsh_last_cmd_clear();
    }
    void check(const std::vector<line_case> &cases)
    {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.line);
            EXPECT_EQ(s.run(c.line), c.output);
            EXPECT_EQ(s.result, c.result);
        }
    }
    test_session s;
};
