// The daemon half of the application frame: the hooks of g_app and the
// command-line parser. Runs on the main thread during start-up.
#pragma once

#include <cstdint>

// Fills the hooks of g_app, runs the start-up sequence and the running phase.
// Returns the exit status.
int32_t app_main(int argc, char **argv);
// Parses the command line with getopt ("c:o:l:dqpiue:vhs:w"), acting on each
// option in order; -v, -h, -i, -u, -w and unknown options end the process.
int32_t app_opt_proc(int argc, char **argv);
