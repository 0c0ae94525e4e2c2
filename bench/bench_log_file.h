// The log context the log benchmarks write through: a file of its own with
// the usual line prefix, no terminal and no size cut in the way (the peers'
// files grow freely too). Header-only.
#pragma once

#include <cstdint>
#include <string>

#include "liblog/log2.h"
#include "liblog/log2_conf.h"

inline log2_ctx *bench_log_file_ctx(const std::string &path)
{
    log2_init(nullptr, nullptr);
    log2_ctx *ctx = log2_init(nullptr, nullptr);
    log2_ioctl(ctx, LOG2_IOC_LEVEL, (void *)(intptr_t)LOG2_INFO, 0);
    log2_ioctl(ctx, LOG2_IOC_FLAGS_TEXT, (void *)"time|tid|func", 0);
    log2_ioctl(ctx, LOG2_IOC_TERM_ON, (void *)(intptr_t)0, 0);
    log2_ioctl(ctx, LOG2_IOC_FILE_SIZE, (void *)(intptr_t)0x7fffffff, 0);
    log2_ioctl(ctx, LOG2_IOC_FILE, (void *)path.c_str(), 0);
    log2_ioctl(ctx, LOG2_IOC_FILE_ON, (void *)(intptr_t)1, 0);
    return ctx;
}
