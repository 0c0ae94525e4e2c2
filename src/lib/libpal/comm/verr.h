// The platform's own error codes (verr): 0 is success, failures are negative
// and each has a fixed English message; 203 is the one positive, informational
// code. This module holds the message table, the mapping of a code to the
// nearest errno value, errno texts, and the verr_info record through which
// client-side network code tells its caller where and why an attempt failed.
// Everything is reentrant except os_strerror/os_last_error_str, which return
// the C library's shared text. A verr_info belongs to one thread at a time.
#pragma once

#include <cstdint>

// One entry of the message table.
struct verr_msg {
    const char *msg;  // null ends the table
    int32_t code;
};

// The message table in its fixed order, ended by a null text. The first entry
// whose code matches is the code's message.
extern const verr_msg verr_msgs[];

constexpr uint32_t VERR_INFO_MSG_SIZE = 4096;

// Where and why an operation failed; a plain value, usually on the caller's stack.
struct verr_info {
    const char *file;  // constant text: source module that recorded the failure
    const char *func;  // constant text: operation that recorded it
    int32_t line;      // position within the module
    int32_t code;      // a verr code, or a positive errno from a system call
    char message[VERR_INFO_MSG_SIZE];  // formatted description, "" when none
};

// The code's constant message; an unknown code logs "Invalid errno=%d (0x%x)"
// at dbg level and gives "Invalid error code". Never null.
const char *verr2str(int32_t code);
// The nearest errno value: 0 for 0, EPERM silently for -1 and -38, EPERM with a
// warning for codes without a mapping.
int32_t verr_2_posix(int32_t code);
// Stores verr_2_posix(code) in the calling thread's errno.
void verr_set_errno(int32_t code);

// "ok" for 0, else the system's text for err, truncated to size and trimmed;
// "unkown os_errno=%u (0x%x)" when that text is empty. Returns buf.
char *os_errno_str(int32_t err, char *buf, uint32_t size);
// "ok" for 0, else the system's shared text for err (or for the current errno).
const char *os_strerror(int32_t err);
const char *os_last_error_str();

// Fills info (null is ignored); the message is formatted from fmt cut at 4095
// bytes, or empty when fmt is null.
void verr_info_set(verr_info *info, const char *file, int32_t line, const char *func, int32_t code,
                   const char *fmt, ...) __attribute__((format(printf, 6, 7)));
// As verr_info_set, then appends ": " and detail strictly: an append that does
// not fit leaves the message empty (logged).
void verr_info_set2(verr_info *info, const char *file, int32_t line, const char *func, int32_t code,
                    const char *detail, const char *fmt, ...) __attribute__((format(printf, 7, 8)));
// The message when it is not empty, else verr2str(code).
const char *verr_info_str(const verr_info *info);
// Copies every field of src into dst (nothing when they are the same record).
void verr_info_copy(verr_info *dst, const verr_info *src);
