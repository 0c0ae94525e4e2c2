// hello's own figures in the frame's metrics registry: the web console's
// /metrics lists them beside the frame's. A series handle is looked up once
// here; an update through it is one atomic operation, so the event thread
// and the console threads count without a lock.
#include "hello.h"
#include "libpal/metric/metric.h"

namespace {

// Upper bounds in seconds; answers take microseconds, a slow console more.
constexpr double k_bounds[] = {0.00001, 0.0001, 0.001, 0.01, 0.1, 1};

metric *g_requests[2];  // by hello_via
metric *g_duration;

}  // namespace

void hello_metrics_register()
{
    static const metric_desc requests = {METRIC_COUNTER, "hello_requests_total",
                                         "Greetings answered, by the way the request came",
                                         "via", nullptr, 0};
    static const metric_desc duration = {METRIC_HISTOGRAM, "hello_request_duration_seconds",
                                         "Time to answer one greeting", nullptr, k_bounds,
                                         sizeof k_bounds / sizeof k_bounds[0]};
    metric_family *family = metric_register(&requests);
    const char *shell[] = {"shell"};
    const char *udp[] = {"udp"};
    // A failed registration is logged by the registry; the null handles it
    // leaves make every update a no-op.
    g_requests[HELLO_VIA_SHELL] = family ? metric_series(family, shell, 1) : nullptr;
    g_requests[HELLO_VIA_UDP] = family ? metric_series(family, udp, 1) : nullptr;
    metric_family *hist = metric_register(&duration);
    g_duration = hist ? metric_single(hist) : nullptr;
}

void hello_count(hello_via via, double seconds)
{
    metric_inc(g_requests[via]);
    metric_observe(g_duration, seconds);
}

uint64_t hello_requests(hello_via via)
{
    return g_requests[via] ? (uint64_t)metric_value(g_requests[via]) : 0;
}
