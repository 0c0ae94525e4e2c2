// Line readers over a memory stream: arbitrary bytes, read back as lines with
// both readers and a buffer size taken from the input, then with the
// buffered reader (wire or typed lines, by the input). Any result must keep
// the buffer terminated and within its size, and wire lines free of
// carriage returns.
#include <cstdint>
#include <cstring>

#include "libnet/net_ctx.h"

namespace {

void read_buffered(const uint8_t *data, size_t size)
{
    net_ctx ctx = {};
    if (net_open(&ctx, "net://mem", 0) != 0)
        return;
    net_write(&ctx, data + 1, (int32_t)(size - 1));
    static net_line_in in;
    memset(&in, 0, sizeof in);
    in.typed = data[0] & 0x40;
    static char line[NET_LINE_SIZE];
    for (int i = 0; i < 100000; i++) {
        int32_t n = net_gets_buf(&ctx, &in, line, 0);
        if (n <= 0)
            break;
        size_t len = strlen(line);
        // A typed line keeps its carriage returns and may hold zero bytes.
        bool wire_ok = !memchr(line, '\r', len) && (size_t)n == (len ? len : 1);
        if (n >= NET_LINE_SIZE || len > (size_t)n || (!in.typed && !wire_ok))
            __builtin_trap();
    }
    net_close(&ctx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    int32_t buf_size = 1 + data[0] % 64;
    bool zero_only = data[0] & 0x80;
    net_ctx ctx = {};
    if (net_open(&ctx, "net://mem", 0) != 0)
        return 0;
    net_write(&ctx, data + 1, (int32_t)(size - 1));
    char buf[64];
    for (int i = 0; i < 1000; i++) {
        int32_t n = zero_only ? net_gets0(&ctx, buf, buf_size) : net_gets(&ctx, buf, buf_size);
        if (n == 0)
            break;
        size_t len = strlen(buf);
        if (len >= (size_t)buf_size || memchr(buf, '\r', len) || (n > 0 && (size_t)n != (len ? len : 1)))
            __builtin_trap();
    }
    net_close(&ctx);
    read_buffered(data, size);
    return 0;
}
