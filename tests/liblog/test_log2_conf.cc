// The log's settings module: the "log" section, the status text and the
// shell variable.
#include "liblog/log2_conf.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "liblog/log2.h"
#include "liblog/log2_trace.h"
#include "libpal/memory/os_mem.h"
#include "libpal/value/dvar.h"
#include "log2_helpers.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Loads one section per context and reads the result back through log2_status_get. Section "main"
// shows values being taken over; "bad" shows that a refused level, tag or size is reported on
// stderr while the context still ends up with usable settings.
TEST(Log2Init, SettingsOfASection)
{
    const std::string ini = std::string(VEXA_TEST_DATA) + "/log/settings.ini";
    log2_adopt_default();  // later calls of log2_init give new contexts
    log2_ctx *c = log2_init(ini.c_str(), "main");
    log2_status st;
    log2_status_get(c, &st);
    EXPECT_EQ(st.level, 4);
    EXPECT_EQ(st.flags, 0x61u);  // time_ms wins over time
    EXPECT_EQ(st.file_max_size, 4096);
    log2_exit(c);

    CaptureStderr();
    c = log2_init(ini.c_str(), "bad");
    std::string err = GetCapturedStderr();
    log2_status_get(c, &st);
    EXPECT_NE(err.find("error: invalid level [loud]\n"), std::string::npos);
    EXPECT_NE(err.find("Invalid tags: [shiny]\n"), std::string::npos);
    EXPECT_NE(err.find("log2_ioctl log.file_size=1024 (must>=2048 error)\n"), std::string::npos);
    // The refused name "loud" leaves level 7, the same level a context has when no section was
    // found at all.
    EXPECT_EQ(st.level, 7);
    EXPECT_EQ(st.flags, 0x21u);
    EXPECT_EQ(st.file_max_size, 2097152);
    log2_exit(c);

    // A size beyond what the field holds becomes the largest one, not its low bits.
    c = log2_init(ini.c_str(), "huge");
    log2_status_get(c, &st);
    // 2147483647 is 2^31 - 1, the top of a signed 32-bit field.
    EXPECT_EQ(st.file_max_size, 2147483647);
    log2_exit(c);

    // A missing file or section leaves the context as created.
    c = log2_init("/nonexistent/vexa.ini", nullptr);
    EXPECT_EQ(log2_get_level(c), 7);
    log2_exit(c);
}

TEST(Log2Init, FileSettingsWithDirectoryAndTrace)
{
    const std::string ini = std::string(VEXA_TEST_DATA) + "/log/settings.ini";
    log2_tmpdir dir;
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    // The section names its directory relatively, as logs/sub, so the working directory decides
    // where the file lands. It belongs to the whole process and has to be put back before later
    // tests run.
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    log2_adopt_default();
    CaptureStderr();
    log2_ctx *c = log2_init(ini.c_str(), "file");
    std::string trace = GetCapturedStderr();
    // The test never switches the trace on itself, yet expects its lines, so loading the section
    // does that. The switch takes no context and would outlast this one.
    log2_trace_on(false);
    log2_status st;
    log2_status_get(c, &st);
    // With the terminal off the line goes to the file, whose output the section has already
    // switched on.
    log2_ioctl(c, LOG2_IOC_TERM_ON, (void *)(intptr_t)0, 0);
    log2_print(c, LOG2_INFO, "tst", __FILE__, __LINE__, __func__, "into the file");
    log2_exit(c);
    ASSERT_EQ(chdir(old), 0);

    EXPECT_EQ(std::string(st.file_path), dir.path + "/logs/sub/main.log");
    EXPECT_EQ(st.file_on, 1);
    EXPECT_EQ(st.file_max_size, 3000);
    EXPECT_NE(log2_read_file(dir.file("logs/sub/main.log")).find("into the file"), std::string::npos);
    for (const char *t : {"log.file_dir=logs/sub\n", "log.file=main.log\n", "log.file_size=3000\n",
                          "log2_ioctl log.file_size=3000\n"})
        EXPECT_NE(trace.find(t), std::string::npos) << t;
}

TEST(Log2Status, TextOfAContext)
{
    log2_scoped s;
    log2_ioctl(s.c, LOG2_IOC_LEVEL_NAME, (void *)"noti", 0);
    log2_ioctl(s.c, LOG2_IOC_SYSLOG, (void *)"udp://127.0.0.1:514", 0);
    log2_ioctl(s.c, LOG2_IOC_SYSLOG_ON, (void *)(intptr_t)1, 0);
    log2_ioctl(s.c, LOG2_IOC_BSVLOG, (void *)"udp://127.0.0.1:9 x;y", 0);
    char *text = log2_status_text(s.c);
    ASSERT_NE(text, nullptr);
    // The whole text is compared, so key spelling and order count too. Values are quoted where a
    // shell would need it: the empty file name and the address with a space and a semicolon get
    // single quotes, the plain syslog address stays bare.
    EXPECT_STREQ(text,
                 "log_level=noti\n"
                 "log_shell_enale_out=1\n"
                 "log_file_enale_out=0\n"
                 "log_file_name=''\n"
                 "log_file_max_size=2097152\n"
                 "log_syslog_enale_out=1\n"
                 "log_syslog_url=udp://127.0.0.1:514\n"
                 "log_bsvlog_url='udp://127.0.0.1:9 x;y'\n");
    os_free(text);
}

TEST(Log2Dvar, LevelVariableOfTheDefaultContext)
{
    dvar_mgr *mgr = dvar_mgr_new();
    ASSERT_NE(mgr, nullptr);
    // A null context means the default one, shared by the whole process, so its level is saved
    // here and restored at the end.
    int32_t before = log2_get_level(nullptr);
    EXPECT_EQ(log2_dvar_register(mgr), 0);
    char err[DVAR_ERR_SIZE] = "";
    EXPECT_EQ(dvar_mgr_set(mgr, "log.level", "noti", err), 0);
    EXPECT_EQ(log2_get_level(nullptr), 5);
    // An unknown name returns -1, fills err and leaves the level at 5, as set by "noti" just
    // before.
    EXPECT_EQ(dvar_mgr_set(mgr, "log.level", "loud", err), -1);
    EXPECT_STREQ(err, "invalid param [loud]\n");
    EXPECT_EQ(log2_get_level(nullptr), 5);
    char *values = dvar_mgr_list_values(mgr);
    EXPECT_STREQ(values, "log.level=noti\n");
    os_free(values);
    log2_set_level(nullptr, before);
    dvar_mgr_free(mgr);
}
