// A buffer-mode session for the shell tests: runs lines through
// exec_commands and shows each end-of-command marker (a zero byte) as "<0>".
#pragma once

#include <string>

#include "libpal/string/str_buf.h"
#include "libsh/dbgsh.h"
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
