// Path helpers. Normalising trims white space at both ends, turns "\" into
// "/", removes a leading "file://" and collapses runs of "/" into one; every
// function that takes a path normalises it into a 4096-byte buffer first.
#pragma once

#include <cstdint>

constexpr uint32_t PATH_BUF_SIZE = 4096;

char *path_normalize(char *path);  // in place; returns path
// Normalised copy into out; 0, or -1 when it does not fit (out is empty then).
int32_t path_normalize_copy(const char *path, char *out, uint32_t size);
