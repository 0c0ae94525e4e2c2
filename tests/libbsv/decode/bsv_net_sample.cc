// Packet sample maker for the independent decoder test. One request per input
// line, one answer line each:
//   pack <key hex | -> <type_id> <record hex | ->   ->  packet hex, or "error"
//   parse <key hex | -> <packet hex>                ->  the record type, or -1
// Everything else is logged to standard error.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "libbsv/bsv_net.h"
#include "libpal/env/pl_env.h"

namespace {

bool from_hex(const std::string &text, std::vector<uint8_t> *out)
{
    out->clear();
    if (text == "-")
        return true;
    if (text.size() % 2)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned v;
        if (sscanf(text.c_str() + i, "%2x", &v) != 1)
            return false;
        out->push_back((uint8_t)v);
    }
    return true;
}

std::string to_hex(const uint8_t *p, int32_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int32_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string answer(const std::string &line)
{
    std::istringstream in(line);
    std::string op, key_hex, a, b;
    in >> op >> key_hex >> a >> b;
    std::vector<uint8_t> key, data;
    if (!from_hex(key_hex, &key) || (!key.empty() && key.size() != (size_t)BSV_NET_KEY_SIZE))
        return "error";
    const uint8_t *k = key.empty() ? nullptr : key.data();
    if (op == "pack" && from_hex(b, &data)) {
        std::vector<uint8_t> packet(BSV_NET_MAX);
        int32_t n = bsv_net_pack(packet.data(), BSV_NET_MAX, std::stoi(a), data.data(), (int32_t)data.size(), k);
        return n < 0 ? "error" : to_hex(packet.data(), n);
    }
    if (op == "parse" && from_hex(a, &data))
        return std::to_string(bsv_parse_net_type(data.data(), (int32_t)data.size(), k));
    return "error";
}

}  // namespace

int main()
{
    pl_init();
    std::string line;
    while (std::getline(std::cin, line))
        std::cout << answer(line) << std::endl;
    return 0;
}
