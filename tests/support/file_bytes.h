// Whole-file reads for tests that check what a writer left on disk.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

// Every byte of path; "" when it cannot be read.
inline std::string file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
