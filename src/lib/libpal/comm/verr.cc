/*
 * Turns numeric error codes into text and errno values, and fills the record that carries a
 * failure to the caller. Code texts and errno values come from two separate constant tables, each
 * scanned from the front, with a logged fallback for codes they lack. System errno values take
 * another path, through the C library's own texts. A failure record is first reset, then given a
 * formatted message; a reader gets that message, or the text of the stored code when the message
 * is empty. Apart from errno and the C library's text buffer, the functions share no changing
 * state.
 */
#include "libpal/comm/verr.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "liblog/log2.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tool.h"

// Table order is part of the contract: lookups return the first match.
const verr_msg verr_msgs[] = {
    {"Success.", 0},
    {"General failure - DON'T USE THIS!!!.", -1},
    {"Invalid parameter.", -2},
    {"Invalid magic or cookie.", -3},
    {"Invalid handle.", -4},
    {"Failed to lock the address range.", -5},
    {"Invalid memory pointer.", -6},
    {"Failed to patch the IDT.", -7},
    {"Memory allocation failed.", -8},
    {"Already loaded.", -9},
    {"Permission denied.", -10},
    {"Version mismatch.", -11},
    {"The request function is not implemented.", -12},
    {"Invalid flags was given.", -13},
    {"Not equal.", -18},
    {"The specified path does not point at a symbolic link.", -19},
    {"Failed to allocate temporary memory.", -20},
    {"Invalid file mode mask (RTFMODE).", -21},
    {"Incorrect call order.", -22},
    {"There is no TLS (thread local storage) available for storing the current thread.", -23},
    {"Failed to set the TLS (thread local storage) entry which points to our thread structure.", -24},
    {"Not able to allocate contiguous memory.", -26},
    {"No memory available for page table or page directory.", -27},
    {"Already initialized.", -28},
    {"The specified thread is dead.", -29},
    {"The specified thread is not waitable.", -30},
    {"Pagetable not present.", -31},
    {"Invalid context. Typically an API was used by the wrong thread.", -32},
    {"The per process timer is busy.", -33},
    {"Address conflict.", -34},
    {"Unresolved (unknown) host platform error.", -35},
    {"Invalid function.", -36},
    {"Not supported.", -37},
    {"Access denied.", -38},
    {"Call interrupted.", -39},
    {"Timeout.", -40},
    {"Buffer too small to save result.", -41},
    {"Data size overflow.", -42},
    {"Max threads number reached.", -43},
    {"Max process number reached.", -44},
    {"The recipient process has refused the signal.", -45},
    {"A signal is already pending.", -46},
    {"The signal being posted is not correct.", -47},
    {"The state changed. This is a generic error message and needs a context to make sense.", -48},
    {"Error while parsing UUID string.", -49},
    {"The specified process was not found.", -50},
    {"The process specified to a non-block wait had not exited.", -51},
    {"Retry the operation.", -52},
    {"Generic parse error.", -53},
    {"Value out of range.", -54},
    {"A numeric conversion encountered a value which was too big for the target.", -55},
    {"The number begin converted (string) contained no digits.", -56},
    {"Encountered a '-' during conversion to an unsigned value.", -57},
    {"Error while characters translation (unicode and so).", -58},
    {"Encountered unicode code point which is reserved for use as endian indicator (0xffff or 0xfffe).", -59},
    {"Encountered unicode code point in the surrogate range (0xd800 to 0xdfff).", -60},
    {"A string claiming to be UTF-8 is incorrectly encoded.", -61},
    {"A string claiming to be in UTF-16 is incorrectly encoded.", -62},
    {"Encountered a unicode code point which cannot be represented as UTF-16.", -63},
    {"Got an out of memory condition trying to allocate a string.", -64},
    {"Got an out of memory condition trying to allocate a UTF-16 (/UCS-2) string.", -65},
    {"Get an out of memory condition trying to allocate a code point array.", -66},
    {"Can't free the memory because it's used in mapping.", -67},
    {"The timer can't be started because it's already active.", -68},
    {"The timer can't be stopped because it's already suspended.", -69},
    {"The operation was cancelled by the user (copy) or another thread (local ipc).", -70},
    {"Failed to initialize a memory object. Exactly what this means is OS specific.", -71},
    {"Out of memory condition when allocating memory with low physical backing.", -72},
    {"Out of memory condition when allocating physical memory (without mapping).", -73},
    {"The address (virtual or physical) is too big.", -74},
    {"Failed to map a memory object.", -75},
    {"Trailing characters.", -76},
    {"Trailing spaces.", -77},
    {"Generic not found error.", -78},
    {"Generic invalid state error.", -79},
    {"Generic out of resources error.", -80},
    {"No more handles available, too many open handles.", -81},
    {"Preemption is disabled. The requested operation can only be performed when preemption is enabled.", -82},
    {"End of string.", -83},
    {"A page count is out of range.", -84},
    {"Generic object destroyed status.", -85},
    {"Generic dangling objects status.", -86},
    {"Invalid Base64 encoding.", -87},
    {"Return instigated by a callback or similar.", -88},
    {"Authentication failure.", -89},
    {"Not a power of two.", -90},
    {"Status code, typically given as a parameter, that isn't supposed to be used.", -91},
    {"Concurrent access to the object is not allowed.", -92},
    {"The caller does not have a reference to the object. This status is used when two threads is caught sharing the same object reference.", -93},
    {"Generic no change error.", -95},
    {"Out of memory condition when allocating executable memory.", -96},
    {"The alignment is not supported.", -97},
    {"Duplicate something.", -98},
    {"Something is missing.", -99},
    {"RTDirReadEx() failed to retrieve the extra data which was requested.", 203},
    {"Unresolved (unknown) file i/o error.", -100},
    {"File/Device open failed.", -101},
    {"File not found.", -102},
    {"Path not found.", -103},
    {"Invalid (malformed) file/path name.", -104},
    {"The object in question already exists.", -105},
    {"Too many open files.", -106},
    {"Seek error.", -107},
    {"Seek below file start.", -108},
    {"Trying to seek on device.", -109},
    {"Reached the end of the file.", -110},
    {"Generic file read error.", -111},
    {"Generic file write error.", -112},
    {"Write protect error.", -113},
    {"Sharing violation, file is being used by another process.", -114},
    {"Unable to lock a region of a file.", -115},
    {"File access error, another process has locked a portion of the file.", -116},
    {"File or directory can't be created.", -117},
    {"Directory can't be deleted.", -118},
    {"Can't move file to another disk.", -119},
    {"The filename or extension is too long.", -120},
    {"Media not present in drive.", -121},
    {"The type of media was not recognized. Not formatted?.", -122},
    {"Can't unlock - region was not locked.", -123},
    {"Unrecoverable error: lock was lost.", -124},
    {"Can't delete directory with files.", -125},
    {"A directory operation was attempted on a non-directory object.", -126},
    {"A non-directory operation was attempted on a directory object.", -127},
    {"Tried to grow a file beyond the limit imposed by the process or the filesystem.", -128},
    {"No pending request the aio context has to wait for completion.", -129},
    {"The request could not be canceled or prepared for another transfer because it is still in progress.", -130},
    {"The request could not be canceled because it already completed.", -131},
    {"The I/O context couldn't be destroyed because there are still pending requests.", -132},
    {"The requests couldn't be submitted because that would exceed the capacity of the context.", -133},
    {"The request was canceled.", -134},
    {"The request wasn't submitted so it can't be canceled.", -135},
    {"A request was not prepared and thus could not be submitted.", -136},
    {"Not all requests could be submitted due to resource shortage.", -137},
    {"Device or resource is busy.", -138},
    {"A file operation was attempted on a non-file object.", -139},
    {"A non-file operation was attempted on a file object.", -140},
    {"Unexpected filesystem object type.", -141},
    {"A path does not start with a root specification.", -142},
    {"A path is relative, expected an absolute path.", -143},
    {"A path is not relative (start with root), expected an relative path.", -144},
    {"Zero length path.", -145},
    {"There are not enough events available on the host to create the I/O context. This exact meaning is host platform dependent.", -146},
    {"Invalid file head data.", -147},
    {"Invalid file baby data.", -148},
    {"The specified file is read only.", -149},
    {"Unresolved (unknown) disk i/o error.", -150},
    {"Invalid drive number.", -151},
    {"Disk is full.", -152},
    {"Disk was changed.", -153},
    {"Drive is locked.", -154},
    {"The specified disk or diskette cannot be accessed.", -155},
    {"Too many symbolic links.", -156},
    {"The OS does not support setting the time stamps on a symbolic link.", -157},
    {"The OS does not support changing the owner of a symbolic link.", -158},
    {"Symbolic link not allowed.", -159},
    {"Unresolved (unknown) search error.", -200},
    {"No more files found.", -201},
    {"No more search handles available.", -202},
    {"Internal error - this should never happen.", -225},
    {"Internal error no. 2.", -226},
    {"Internal error no. 3.", -227},
    {"Internal error no. 4.", -228},
    {"Internal error no. 5.", -229},
    {"Internal error: Unexpected status code.", -230},
    {"Internal error: Unexpected status code.", -231},
    {"Internal error: Unexpected status code.", -232},
    {"Internal error: Uninitialized status code. @remarks This is used by value elsewhere.", -233},
    {"Internal error: Supposedly unreachable default case in a switch.", -234},
    {"Device i/o error.", -250},
    {"Device i/o: Bad unit.", -251},
    {"Device i/o: Not ready.", -252},
    {"Device i/o: Bad command.", -253},
    {"Device i/o: CRC error.", -254},
    {"Device i/o: Bad length.", -255},
    {"Device i/o: Sector not found.", -256},
    {"Device i/o: General failure.", -257},
    {"Device i/o: No such device or address.", -258},
    {"Unresolved (unknown) pipe i/o error.", -300},
    {"Broken pipe.", -301},
    {"Bad pipe.", -302},
    {"Pipe is busy.", -303},
    {"No data in pipe.", -304},
    {"Pipe is not connected.", -305},
    {"More data available in pipe.", -306},
    {"Expected read pipe, got a write pipe instead.", -307},
    {"Expected write pipe, got a read pipe instead.", -308},
    {"Unresolved (unknown) semaphore error.", -350},
    {"Too many semaphores.", -351},
    {"Exclusive semaphore is owned by another process.", -352},
    {"The semaphore is set and cannot be closed.", -353},
    {"The semaphore cannot be set again.", -354},
    {"Attempt to release mutex not owned by caller.", -355},
    {"The semaphore has been opened too many times.", -356},
    {"The maximum posts for the event semaphore has been reached.", -357},
    {"The event semaphore has already been posted.", -358},
    {"The event semaphore has already been reset.", -359},
    {"The semaphore is in use.", -360},
    {"The previous ownership of this semaphore has ended.", -361},
    {"Failed to open semaphore by name - not found.", -362},
    {"Semaphore destroyed while waiting.", -363},
    {"Nested ownership requests are not permitted for this semaphore type.", -364},
    {"Deadlock detected.", -365},
    {"Ping-Pong listen or speak out of turn error.", -366},
    {"Tried to take a semaphore in a bad context.", -367},
    {"Wrong locking order detected.", -368},
    {"Wrong release order detected.", -369},
    {"Attempt to recursively enter a non-recursive lock.", -370},
    {"Invalid parameters passed to the lock validator.", -371},
    {"The lock validator detected a deadlock.", -372},
    {"The lock validator detected an existing deadlock. The deadlock was not caused by the current operation, but existed already.", -373},
    {"Not the lock owner according our records.", -374},
    {"An illegal lock upgrade was attempted.", -375},
    {"The thread is not a valid signaller of the event.", -376},
    {"Internal error in the lock validator or related components.", -377},
    {"Unresolved (unknown) network error.", -400},
    {"The network is busy or is out of resources.", -401},
    {"Net host name not found.", -402},
    {"Network path not found.", -403},
    {"General network printing error.", -404},
    {"The machine is not on the network.", -405},
    {"Name is not unique on the network.", -406},
    {"Operation in progress.", -436},
    {"Operation already in progress.", -437},
    {"Attempted socket operation with a non-socket handle. (This includes closed handles.).", -438},
    {"Destination address required.", -439},
    {"Message too long.", -440},
    {"Protocol wrong type for socket.", -441},
    {"Protocol not available.", -442},
    {"Protocol not supported.", -443},
    {"Socket type not supported.", -444},
    {"Operation not supported.", -445},
    {"Protocol family not supported.", -446},
    {"Address family not supported by protocol family.", -447},
    {"Address already in use.", -448},
    {"Can't assign requested address.", -449},
    {"Network is down.", -450},
    {"Network is unreachable.", -451},
    {"Network dropped connection on reset.", -452},
    {"Software caused connection abort.", -453},
    {"Connection reset by peer.", -454},
    {"No buffer space available.", -455},
    {"Socket is already connected.", -456},
    {"Socket is not connected.", -457},
    {"Can't send after socket shutdown.", -458},
    {"Too many references: can't splice.", -459},
    {"Too many references: can't splice.", -460},
    {"Connection refused.", -461},
    {"Host is down.", -464},
    {"No route to host.", -465},
    {"Protocol error.", -466},
    {"Incomplete packet was submitted by guest.", -467},
    {"Invalid executable signature.", -600},
    {"Bad executable.", -608},
    {"Symbol (export) not found.", -609},
    {"Module not found.", -610},
    {"Code signing error.", -619},
    {"This indicates that the process does not have sufficient privileges to perform the operation.", -901},
    {"An account is restricted in a certain way.", -902},
    {nullptr, 0},
};

namespace {

// One row of the errno mapping. Several codes may share an errno, such as -252 and -258 with ENXIO
// or -44 and -52 with EAGAIN, so the mapping cannot be run backwards to recover a code.
struct posix_pair {
    // A code from verr_msgs, negative in every row. Success is handled before the table is
    // searched and has no row.
    int32_t code;
    // The host's errno constant, used by name because its number differs between systems.
    int32_t err;
};

// The network codes -436..-461 were numbered -(400 + n) after another
// system's errno numbers n; each is mapped here to the errno of the same
// name, never by arithmetic. Codes without an errno of their own on this
// host: -44 (too many processes) gets EAGAIN, as fork reports that limit;
// -225 (a programming error) gets ENOTRECOVERABLE.
constexpr posix_pair posix_map[] = {
    {-1, EPERM},           {-2, EINVAL},        {-4, EBADF},           {-6, EFAULT},
    {-8, ENOMEM},          {-36, ENOTTY},       {-37, EOPNOTSUPP},     {-38, EPERM},
    {-39, EINTR},          {-40, ETIMEDOUT},    {-42, E2BIG},          {-44, EAGAIN},
    {-50, ESRCH},          {-52, EAGAIN},       {-58, EILSEQ},         {-102, ENOENT},
    {-103, ENOTDIR},       {-105, EEXIST},      {-106, EMFILE},        {-109, ESPIPE},
    {-113, EROFS},         {-114, ETXTBSY},     {-115, ENOLCK},        {-119, EXDEV},
    {-120, ENAMETOOLONG},  {-125, ENOTEMPTY},   {-127, EISDIR},        {-128, EFBIG},
    {-138, EBUSY},         {-152, ENOSPC},      {-156, ELOOP},         {-225, ENOTRECOVERABLE},
    {-250, EIO},           {-252, ENXIO},       {-258, ENXIO},         {-301, EPIPE},
    {-365, EDEADLK},       {-436, EINPROGRESS}, {-437, EALREADY},      {-438, ENOTSOCK},
    {-439, EDESTADDRREQ},  {-440, EMSGSIZE},    {-441, EPROTOTYPE},    {-442, ENOPROTOOPT},
    {-443, EPROTONOSUPPORT}, {-444, ESOCKTNOSUPPORT}, {-445, EOPNOTSUPP}, {-446, EPFNOSUPPORT},
    {-447, EAFNOSUPPORT},  {-448, EADDRINUSE},  {-449, EADDRNOTAVAIL}, {-450, ENETDOWN},
    {-451, ENETUNREACH},   {-452, ENETRESET},   {-453, ECONNABORTED},  {-454, ECONNRESET},
    {-455, ENOBUFS},       {-456, EISCONN},     {-457, ENOTCONN},      {-458, ESHUTDOWN},
    {-459, ETOOMANYREFS},  {-461, ECONNREFUSED}, {-464, EHOSTDOWN},    {-465, EHOSTUNREACH},
    {-466, EPROTO},        {-608, ENOEXEC},
};

}  // namespace

// Scans the table from the front, so the cost grows with the position of the code. The result is
// constant text that the caller must not free and may keep for as long as it likes.
const char *verr2str(int32_t code)
{
    // The end is recognised by the null text, not by the code: the closing row carries code 0, the
    // same as "Success.". Code 0 matches the very first row, so it never gets as far as the end.
    for (const verr_msg *e = verr_msgs; e->msg != nullptr; e++) {
        if (e->code == code)
            return e->msg;
    }
    // Reached for the gaps in the numbering and for positive values other than 203. For example
    // -14 has no row, is logged as -14 (0xfffffff2) and gives the fallback text, so callers can
    // print the result without a null check.
    LOGD("pal", "Invalid errno=%d (0x%x)\n", code, (uint32_t)code);
    return "Invalid error code";
}

// Looks the code up in posix_map and returns a positive errno value, not a negated one. The result
// is 0 for code 0 alone, so a failure cannot turn into success on the way through.
int32_t verr_2_posix(int32_t code)
{
    // Needed because posix_map has no row for 0; without this, success would be logged as unknown
    // and reported as EPERM.
    if (code == 0)
        return 0;
    // The table has no closing row, the loop runs over its fixed size. A new row can go anywhere
    // as long as its code is not listed yet, since the first match wins.
    for (const posix_pair &p : posix_map) {
        if (p.code == code)
            return p.err;
    }
    // Many codes that have a message have no errno row. For example -110, the end of a file, has a
    // text in verr_msgs but ends here with a warning and EPERM. Codes -1 and -38 give EPERM as
    // well, but through their own rows and so without the warning.
    LOGW("pal", "unkown verrno = %d\n", code);
    return EPERM;
}

// The lookup, including a warning it may log, is finished before errno is written, so logging
// cannot overwrite the value stored. Code 0 sets errno to 0 and does not leave the old value in
// place.
void verr_set_errno(int32_t code) { errno = verr_2_posix(code); }

// Builds the text in the caller's buffer, which makes it usable from several threads at once,
// unlike os_strerror. It takes a system errno value, not a code of verr_msgs; those go through
// verr2str.
char *os_errno_str(int32_t err, char *buf, uint32_t size)
{
    // The steps below write a terminator and read buf[0], so they need at least one byte. On
    // failure buf is returned as it came, which may be null or still hold old content.
    if (!LOG2_ASSERT("pal", buf != nullptr && size > 0))
        return buf;
    // Answered before the C library is asked, so that 0 reads "ok" here just as in os_strerror,
    // whatever wording the library has for it.
    if (err == 0) {
        str_safecopy_trunc(buf, size, "ok");
        return buf;
    }
    // Scratch space for the library call, separate from buf, so that the final length is decided
    // by the truncating copy below and not by strerror_r.
    char tmp[256];
    // The GNU form returns either tmp or a constant text of the library.
    const char *text = strerror_r(err, tmp, sizeof tmp);
    // Copies from text and not from tmp, because the library may leave tmp untouched when it
    // returns a constant string. A null result becomes an empty string and so leads to the numeric
    // fallback below.
    str_safecopy_trunc(buf, size, text != nullptr ? text : "");
    // Trimming follows the cut, so a space left at the end by truncation goes too. With size 9,
    // "No such file or directory" is cut to "No such " and then becomes "No such".
    str_trim(buf);
    // Tested after trimming, so a text of nothing but blanks also gets the numeric form. That way
    // the errno value is still there to be read when the system has no words for it.
    if (buf[0] == 0)
        str_sprintf_s(buf, size, "unkown os_errno=%u (0x%x)", (uint32_t)err, (uint32_t)err);
    return buf;
}

// The text belongs to the C library, and a later strerror call may overwrite it. Print or copy it
// at once; code that runs in several threads should use os_errno_str with its own buffer.
const char *os_strerror(int32_t err) { return err == 0 ? "ok" : strerror(err); }

// Reads errno at the moment of the call, so call it straight after the failed operation: a library
// call in between, even one for cleanup or logging, may have changed errno.
const char *os_last_error_str() { return os_strerror(errno); }

// Common start of both setters; info must not be null, which they check first. It overwrites every
// field, so nothing of an earlier failure stays visible when a record is reused.
static void info_fields(verr_info *info, const char *file, int32_t line, const char *func, int32_t code)
{
    // The pointers for file and func are stored, not the text behind them. Both must outlive the
    // record and all its copies, which string literals do.
    info->file = file;
    info->line = line;
    info->func = func;
    info->code = code;
    // Ending the string at its first byte is enough to empty it; the remaining bytes keep their
    // old content. Both setters need this step, since with a null fmt nothing else would make the
    // message a valid string.
    info->message[0] = 0;
}

// Arguments must not point into info->message, because the message is emptied before they are
// formatted. To wrap a record's own earlier message, copy the record first and pass the text of
// the copy.
void verr_info_set(verr_info *info, const char *file, int32_t line, const char *func, int32_t code,
                   const char *fmt, ...)
{
    if (info == nullptr)
        return;
    info_fields(info, file, line, func, code);
    // The record is complete at this point: with an empty message, verr_info_str gives the text of
    // the code.
    if (fmt == nullptr)
        return;
    va_list args;
    va_start(args, fmt);
    // The size limit makes a long text end early instead of running past the array into memory
    // behind the record.
    strcat_vprintf(info->message, VERR_INFO_MSG_SIZE - 1, fmt, args);
    va_end(args);
}

// Builds a message of the form "text: detail", for example "connect failed: timed out" from fmt
// "connect failed" and detail "timed out". As in verr_info_set, neither detail nor the format
// arguments may point into info->message, which is emptied first.
void verr_info_set2(verr_info *info, const char *file, int32_t line, const char *func, int32_t code,
                    const char *detail, const char *fmt, ...)
{
    if (info == nullptr)
        return;
    info_fields(info, file, line, func, code);
    // A null fmt leaves out just the text in front, so the message then starts with the separator,
    // as in ": timed out".
    if (fmt != nullptr) {
        va_list args;
        va_start(args, fmt);
        strcat_vprintf(info->message, VERR_INFO_MSG_SIZE, fmt, args);
        va_end(args);
    }
    // A strict append that does not fit empties the message, so each is
    // checked before the next can add to an emptied text.
    if (str_safecat(info->message, VERR_INFO_MSG_SIZE, ": ") != 0)
        return;
    // The text, the two separator bytes and detail must together stay within 4095 bytes plus the
    // terminator. If detail is too long, the text before it is lost as well, and verr_info_str
    // falls back to the text of the code. A null detail leaves the message ending in ": ".
    str_safecat(info->message, VERR_INFO_MSG_SIZE, detail != nullptr ? detail : "");
}

// The result may point into the record itself, so it is valid only while the record exists and is
// not filled again. Copy the text if it has to live longer, for instance when the record is on the
// stack of a function about to return.
const char *verr_info_str(const verr_info *info)
{
    // Without a record there is no code to look up, so the caller gets the text of -2, "Invalid
    // parameter.", and still has a printable string.
    if (!LOG2_ASSERT("pal", info != nullptr))
        return verr2str(-2);
    // A formatted message wins over the code. With an empty message, code -40 gives "Timeout." and
    // code 0 gives "Success.". A positive errno stored in code is not translated by the system's
    // texts here, so a setter that records one should also give a message.
    return info->message[0] != 0 ? info->message : verr2str(info->code);
}

// Both records must be real ones and src must have been filled before, since its message is read
// up to the terminator. Afterwards dst has its own message, while file and func point to the same
// texts as in src.
void verr_info_copy(verr_info *dst, const verr_info *src)
{
    // Copying a record onto itself is allowed and returns without a log entry. The test comes
    // before the string copy, which would otherwise have the same buffer as source and target.
    if (!LOG2_ASSERT("pal", dst != nullptr && src != nullptr) || dst == src)
        return;
    dst->file = src->file;
    dst->func = src->func;
    dst->line = src->line;
    dst->code = src->code;
    // Both arrays have the same size, so a terminated message fits whole. Copying it as a string
    // can stop at the terminator, where a plain struct assignment would move all 4096 bytes.
    str_safecopy(dst->message, VERR_INFO_MSG_SIZE, src->message);
}
