// Path helpers. Normalising trims white space at both ends, turns "\" into
// "/", removes a leading "file://" and collapses runs of "/" into one; every
// function that takes a path normalises it into a 4096-byte buffer first.
#pragma once

#include <cstdint>

constexpr uint32_t PATH_BUF_SIZE = 4096;

char *path_normalize(char *path);  // in place; returns path
// Normalised copy into out; 0, or -1 when it does not fit (out is empty then).
int32_t path_normalize_copy(const char *path, char *out, uint32_t size);

// True when path starts with "~", "/" or "\", or with a letter and ":", or
// contains "://" or ":\"; a null path is an assertion (false).
bool path_is_absolute(const char *path);
// The part after the last "/" or "\" (the whole text when there is none).
const char *path_basename(const char *path);
// Cuts path after its last "/" or "\" (the separator stays). Returns path.
char *path_cut_dir(char *path);
// True when both normalised paths are equal.
bool path_equal(const char *a, const char *b);
// True when the normalised directory parts of both paths are equal.
bool path_same_dir(const char *a, const char *b);
// The system's real path of an existing file into out; 0, or -1 (logged).
int32_t path_real(const char *path, char *out, uint32_t size);
