// The record types this system knows, with their schemas and byte orders,
// and the identity tables (operating system, processor architecture,
// application) whose numbers travel in the network envelope. All tables are
// constant; any thread may call.
#pragma once

#include <cstdint>

#include "libbsv/bsv_value.h"

// Schemas of the system's own records.
#define BSV_SCHEMA_LOG "sec-u64,usec-u32,pid-u32,tid-u32,level-u8,tag|tid_name|file|line|func|msg-str"
#define BSV_SCHEMA_LOG_EX \
    "sec-u64,usec-u32,pid-u32,tid-u32,cpu_num-u16,irql-u8,level-u8,tag|tid_name|file|line|func|msg-str"
#define BSV_SCHEMA_NET \
    "sid-u64,bid-u64,stime-u64,ver_id-u32,app_id-u16,os_id-u8,arch_id-u8,type_id-u16,hostname|data-str"

// Record types.
constexpr int32_t BSV_TYPE_LOG = 1;     // log record, little-endian
constexpr int32_t BSV_TYPE_LOG_BE = 2;  // log record, big-endian
constexpr int32_t BSV_TYPE_LOG_EX = 3;  // extended log record, little-endian
constexpr int32_t BSV_TYPE_NET = 5;     // network envelope, little-endian
constexpr int32_t BSV_TYPE_NET_BE = 6;  // network envelope, big-endian

// Field indexes and the fixed size of the log record.
enum bsv_log_field : int32_t {
    BSV_LOG_SEC, BSV_LOG_USEC, BSV_LOG_PID, BSV_LOG_TID, BSV_LOG_LEVEL,
    BSV_LOG_TAG, BSV_LOG_TID_NAME, BSV_LOG_FILE, BSV_LOG_LINE, BSV_LOG_FUNC, BSV_LOG_MSG,
    BSV_LOG_COUNT
};
constexpr int32_t BSV_LOG_FIXED = 21;  // offset of the tag

// A new value context for type, or null: an unknown type logs
// "type=%d error: not found\n" at err level (tag "bsv").
bsv_value_ctx *bsv_type_open_value(int32_t type);
// The schema text of type, null when unknown (nothing logged).
const char *bsv_type_schema(int32_t type);
// Byte order flag of the log record types 1 to 3; any other type logs
// "type=%d error: not found\n" at err level and gives 0.
int32_t bsv_type_get_os_endian(int32_t type);

// Identity numbers. Number to name: an unknown number gives "unkown(%d)" in a
// buffer of the calling thread, valid until its next unknown lookup. Name to
// number: exact, case-sensitive.
const char *bsv_os_name(int32_t os_id);       // 1 "windows", 2 "linux", 3 "macosx", 4 "iphone", 5 "freebsd"
int32_t bsv_os_id(const char *name);          // -1 when unknown
const char *bsv_arch_name(int32_t arch_id);   // 1 "x86", 2 "x64", 10 "arm64", 12 "armv4tl", 20 "mips", 24, 25
int32_t bsv_arch_id(const char *name);        // -1 when unknown
const char *bsv_app_name(int32_t app_id);     // ids 1 to 10, "vexa" is 1
int32_t bsv_app_id(const char *name);         // 0 for a null, empty or unknown name
