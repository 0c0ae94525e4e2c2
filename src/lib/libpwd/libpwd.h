// Console login (tag "pwd"): checks a user and password offered by a client
// against the one configured account, and throttles client addresses that
// fail too often. The password may be offered in the clear or in its "{SHA}"
// form ("{SHA}" and the standard Base64 of its SHA-1 digest).
//
// Throttling keeps one record per client address in a bounded table: after
// the failure limit is reached the address is refused for the wait, whatever
// it offers; a success forgets the address. When the table is full a new
// address evicts the record worth least to throttling (see libpwd.cc).
//
// Threads: libpwd_init and libpwd_exit run while no check is in flight (the
// console starts after the one and stops before the other). Checks may run
// on any number of threads at once; the account is only read by them and the
// address table is touched under its own mutex.
#pragma once

#include <cstdint>

// Size of the message text libpwd_check_user_pwd writes, terminator included.
constexpr uint32_t LIBPWD_MSG_SIZE = 4096;
// Longest user or password the account holds.
constexpr uint32_t LIBPWD_MAX_LEN = 4095;

// Clock of the throttling table: milliseconds from any fixed origin.
typedef int64_t (*libpwd_clock_proc)();

struct libpwd_conf {
    const char *user;          // null: ""
    const char *password;      // null: ""
    int32_t fail_limit;        // failures before an address is blocked; 0 or less: no throttling
    int32_t wait_m;            // minutes an address stays blocked; 0 or less: 60
    int32_t table_size;        // most addresses recorded at once; 0 or less: 4096
    libpwd_clock_proc clock;   // null: the monotonic clock (a stepped wall clock moves no block)
};

// Sets the account and the throttling table up (an earlier set-up is released
// first). 0; -1 (logged at err level) for a null conf, a user or password
// longer than LIBPWD_MAX_LEN, or a table that cannot be made: then no
// account is set and every check refuses. A limit of 0 logs
// "vexd_login_fail_count==0 stop ipcheck" at warn level.
int32_t libpwd_init(const libpwd_conf *conf);
// Wipes the account (user, password and "{SHA}" form) with zero bytes and
// releases the address table. 0; a second call does nothing.
int32_t libpwd_exit();

// Judges one login from client (the address text). 0 accepted, 1 wrong user
// or password, 2 address blocked (checked first: a right password does not
// lift a block). message (LIBPWD_MSG_SIZE bytes) receives the reason, "" on
// success. User and password are compared in constant time; a null user or
// password counts as "". The offered password is never logged; the user and
// client are logged with control characters escaped, and an offered user
// equal to the password (or its "{SHA}" form) is logged as "". The user ":"
// is refused without a log line and without counting a failure. The address
// check, the comparison and the count of one judgement run under the table's
// lock, so that at most the limit of judgements is made for a blocked address.
int32_t libpwd_check_user_pwd(const char *client, const char *user, const char *password, char *message);

// Writes the "{SHA}" form of password into out (size bytes; 34 hold it), or
// "" for a null or empty password or a size too small. Returns out.
char *libpwd_sha_form(const char *password, char *out, uint32_t size);

// Seconds until the block of client runs out (rounded up), 0 when it is not blocked.
uint32_t libpwd_retry_after_s(const char *client);
// Records in the address table (0 while throttling is off).
uint32_t libpwd_table_count();
// Addresses refused now because their failures reached the limit (0 while
// throttling is off).
uint32_t libpwd_blocked_count();
