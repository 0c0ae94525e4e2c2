// The option store behind -s and the banner of the frame.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "libpal/memory/os_mem.h"
#include "libpal/os/os_stop_deadline.h"
#include "libpal/tframe/app_frame.h"
#include "libpal/tframe/os_opt.h"

namespace {

// Checks the option store, the start banner and the time limit on a stop. Options go through two
// steps: os_opt_kv_get matches the key and keeps the text, and os_opt_apply later converts it and
// writes the bound variable. The table points at the port and name of its own object, so an
// OptTable must not be copied. Stop tests call app_stop_watch_begin and read the remaining budget,
// or let it run out in a child process.
struct OptTable {
    int32_t port = 1;
    char *name = nullptr;
    os_opt table[3] = {
        {"http_server_port", &port, OS_OPT_INT, nullptr},
        {"name", &name, 0, nullptr},
        {nullptr, nullptr, 0, nullptr},
    };
    ~OptTable()
    {
        os_opt_free(table);
        os_free(name);
    }
};

TEST(OsOpt, KeyValueParsing)
{
    OptTable t;
    testing::internal::CaptureStderr();
    EXPECT_EQ(os_opt_kv_get(t.table, "HTTP_SERVER_PORT=8080"), 0) << "keys ignore case";
    EXPECT_EQ(os_opt_kv_get(t.table, "novalue"), -1);
    EXPECT_EQ(os_opt_kv_get(t.table, "other=1"), -1);
    // 256 characters is one over the longest value accepted.
    EXPECT_EQ(os_opt_kv_get(t.table, ("name=" + std::string(256, 'v')).c_str()), -1) << "values over 255";
    EXPECT_EQ(os_opt_kv_get(t.table, "name=a=b"), 0) << "split at the first =";
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("novalue syntax error Example: k=v"), std::string::npos);
    EXPECT_NE(log.find("unsupported key [other]"), std::string::npos);
    EXPECT_EQ(t.port, 1) << "nothing applied before os_opt_apply";
    os_opt_apply(t.table);
    EXPECT_EQ(t.port, 8080);
    EXPECT_STREQ(t.name, "a=b");
}

TEST(OsOpt, NumberConversion)
{
    // A refused value is warned about with key and text and leaves the setting.
    struct Case {
        int32_t kind;
        const char *text;
        int32_t expect;
        bool refused;
    } cases[] = {
        {OS_OPT_INT, " 42", 42, false},         {OS_OPT_INT, "8080x", 8080, false},
        {OS_OPT_INT, "-7", -7, false},          {OS_OPT_INT, "abc", 5, true},
        {OS_OPT_INT, "", 5, true},              {OS_OPT_INT, "99999999999", 5, true},
        {OS_OPT_INT, "2147483648", 5, true},    {OS_OPT_PORT, "65535", 65535, false},
        {OS_OPT_PORT, "0", 0, false},           {OS_OPT_PORT, "42x", 42, false},
        {OS_OPT_PORT, "65536", 5, true},        {OS_OPT_PORT, "-1", 5, true},
        {OS_OPT_PORT, "abc", 5, true},          {OS_OPT_PORT, "99999999999999999999", 5, true},
    };
    for (const Case &c : cases) {
        OptTable t;
        // 5 marks an untouched setting: a refused text must leave it, and no accepted case expects
        // it.
        t.port = 5;
        t.table[0].kind = c.kind;
        std::string arg = std::string("http_server_port=") + c.text;
        // Parsing succeeds even for "abc", since the text is converted only when applied.
        ASSERT_EQ(os_opt_kv_get(t.table, arg.c_str()), 0);
        testing::internal::CaptureStderr();
        os_opt_apply(t.table);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(t.port, c.expect) << c.text;
        // Trailing text alone is no refusal: "8080x" gives 8080 and logs nothing, whereas
        // 2147483648, one past the int32_t maximum, is refused.
        if (c.refused)
            EXPECT_NE(log.find(std::string("http_server_port=") + c.text + " refused"), std::string::npos) << log;
        else
            EXPECT_EQ(log, "") << c.text;
    }
}

TEST(OsOptDeath, ListPrintsKeysAndEnds)
{
    OptTable t;
    // The "list" key ends the process, so it runs in a child; the keys come out in table order.
    EXPECT_EXIT(os_opt_kv_get(t.table, "list"), testing::ExitedWithCode(0),
                "support the following key settings\nhttp_server_port\nname\n");
}

TEST(AppFrame, BannerWithMissingIdentityPrintsEmptyTexts)
{
    const char *saved_name = g_app.app_name;
    g_app.app_name = nullptr;
    g_app.app_ver = "9.9";
    testing::internal::CaptureStderr();
    app_baner();
    std::string out = testing::internal::GetCapturedStderr();
    // Restored before the check, so a failure does not leave the global name null.
    g_app.app_name = saved_name;
    // The null name prints as nothing, so the banner starts directly with the dash.
    EXPECT_EQ(out.rfind("-linux-x64 v9.9 () - ", 0), 0u) << out;
}

}  // namespace

namespace {

// The joins of one stop share its budget; a stop that outlives it ends the
// process (status 0) instead of hanging.
TEST(AppStopWatch, BudgetIsSharedAndCountsDown)
{
    EXPECT_EQ(os_stop_deadline_left_ms(), OS_STOP_BUDGET_MS) << "no stop running";
    app_stop_watch_begin();
    usleep(50 * 1000);
    uint32_t left = os_stop_deadline_left_ms();
    // After a 50 ms sleep at least 40 ms must be gone, which leaves 10 ms for clock rounding.
    EXPECT_LT(left, OS_STOP_BUDGET_MS - 40);
    EXPECT_GT(left, 0u);
    app_stop_watch_end();
    EXPECT_EQ(os_stop_deadline_left_ms(), OS_STOP_BUDGET_MS);
}

TEST(AppStopWatchDeath, StopPastItsDeadlineEndsTheProcess)
{
    // The child never ends the watch and only pauses, so status 0 can come only from the deadline;
    // the test lasts as long as the budget.
    EXPECT_EXIT(
        {
            app_stop_watch_begin();
            for (;;)
                pause();
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
