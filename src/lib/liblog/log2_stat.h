// The log's own figures in the metrics registry: lines by level, lines an
// output could not write, and the cuts of the size-limited file. Each call
// is one relaxed atomic add through a handle made once; any thread, any
// time (before the log's start and after its end too).
#pragma once

#include <cstdint>

// The outputs whose lost lines are counted.
enum log2_stat_output : uint8_t { LOG2_STAT_FILE, LOG2_STAT_SYSLOG, LOG2_STAT_RECORDS, LOG2_STAT_OUTPUTS };

// One message at level (2..8; others are not counted).
void log2_stat_line(uint32_t level);
// n lines that output did not write (a full disk, an unreachable receiver).
void log2_stat_dropped(log2_stat_output output, uint32_t n);
// One cut of the log file to its newer half.
void log2_stat_cut();
// Makes the families now, so that they are listed before the first event.
void log2_stat_init();
