// Pieces of HTTP replies and files, for the HTTP server tests.
#pragma once

#include <cstdio>
#include <string>

// The status line without its CR LF.
inline std::string status_line(const std::string &reply)
{
    return reply.substr(0, reply.find("\r\n"));
}

// What follows the head; empty when there is no complete head.
inline std::string body_of(const std::string &reply)
{
    size_t p = reply.find("\r\n\r\n");
    return p == std::string::npos ? "" : reply.substr(p + 4);
}

// The whole content of a file written so far.
inline std::string file_text(FILE *f)
{
    fflush(f);
    rewind(f);
    std::string s;
    for (int c; (c = fgetc(f)) != EOF;)
        s += (char)c;
    return s;
}
