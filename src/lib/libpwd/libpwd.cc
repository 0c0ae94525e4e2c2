// Console login and address throttling.
#include "libpwd/libpwd.h"

#include <string.h>

#include <string>

#include "liblog/log2.h"
#include "liblog/log2_esc.h"
#include "libpal/basic/dict.h"
#include "libpal/hash/sha1.h"
#include "libpal/memory/os_mem.h"
#include "libpal/os/os_lock.h"
#include "libpal/os/os_time.h"
#include "libpal/string/str_base64.h"
#include "libpal/string/str_safe.h"

namespace {

constexpr uint32_t k_text_size = LIBPWD_MAX_LEN + 1;
constexpr const char *k_wrong = "Wrong user or password";
constexpr int32_t k_default_wait_m = 60;
constexpr int32_t k_default_table_size = 4096;
constexpr uint32_t k_sha_form_size = 5 + 28 + 1;  // "{SHA}", Base64 of 20 bytes, terminator

// Written by libpwd_init before any check and read-only until libpwd_exit.
// Every text is zero-padded to its full size: the constant-time comparison
// reads all of it.
struct pwd_account {
    char user[k_text_size];
    char password[k_text_size];
    char sha_form[k_text_size];  // logs in like the password, so it is a secret too
    bool ready;                  // false: no account set up, every check refuses
};
pwd_account g_account;

struct ipcheck_rec {
    uint64_t first_seen;
    uint64_t last_failure;   // 0 until the first failure
    uint64_t blocked_until;  // meaningful once failures reached the limit
    int32_t failures;
};

// The table and lock exist only while throttling is on; the limits and the
// pointers are set before checks start and not changed while they run.
struct ipcheck_state {
    int32_t limit;
    uint64_t wait_ms;
    uint32_t table_size;
    libpwd_clock_proc clock;
    dict *table;  // client address text -> owned ipcheck_rec
    os_mutex *lock;
};
ipcheck_state g_ip;

uint64_t ipcheck_now()
{
    int64_t now = g_ip.clock ? g_ip.clock() : os_mono_ms();
    return now > 0 ? static_cast<uint64_t>(now) : 0;
}

bool ipcheck_blocked(const ipcheck_rec *rec, uint64_t now)
{
    return rec->failures >= g_ip.limit && now < rec->blocked_until;
}

// True when a is worth less to throttling than b: an address that never
// failed goes first, then the older latest failure; a running block goes
// last, so rotating through fresh addresses cannot cheaply push one out.
bool ipcheck_cheaper(const ipcheck_rec *a, const ipcheck_rec *b, uint64_t now)
{
    bool a_blocked = ipcheck_blocked(a, now);
    if (a_blocked != ipcheck_blocked(b, now))
        return !a_blocked;
    if (a->last_failure != b->last_failure)
        return a->last_failure < b->last_failure;
    return a->first_seen < b->first_seen;
}

// Removes the one record worth least, making room for a new address.
void ipcheck_evict(uint64_t now)
{
    const char *key = nullptr;
    uintptr_t value = 0;
    std::string victim;
    const ipcheck_rec *worst = nullptr;
    for (int32_t i = dict_next(g_ip.table, 0, &key, &value); i >= 0; i = dict_next(g_ip.table, i, &key, &value)) {
        auto *rec = reinterpret_cast<const ipcheck_rec *>(value);
        if (!worst || ipcheck_cheaper(rec, worst, now)) {
            worst = rec;
            victim = key;
        }
    }
    if (worst)
        dict_del(g_ip.table, victim.c_str());
}

void ipcheck_add(const char *client, uint64_t now)
{
    if (dict_count(g_ip.table) >= g_ip.table_size)
        ipcheck_evict(now);
    auto *rec = static_cast<ipcheck_rec *>(os_zmalloc(sizeof(ipcheck_rec)));
    if (!rec)
        return;
    rec->first_seen = now;
    if (dict_set(g_ip.table, client, reinterpret_cast<uintptr_t>(rec)) != 0) {
        LOGE("pwd", "cannot record a client address\n");
        os_free(rec);
    }
}

// Held across a whole judgement (the address check, the comparison and the
// failure count), so that requests at once from one address never get more
// judgements than the limit. Nothing is locked while throttling is off.
class table_lock {
public:
    table_lock() : m_(g_ip.table ? g_ip.lock : nullptr)
    {
        if (m_)
            mutex_lock(m_);
    }
    ~table_lock()
    {
        if (m_)
            mutex_unlock(m_);
    }
    table_lock(const table_lock &) = delete;
    table_lock &operator=(const table_lock &) = delete;

private:
    os_mutex *m_;
};

// 0 when the client may try, 2 (message set) while its block runs. Under the table's lock.
int32_t ipcheck_check(const char *client, char *message)
{
    if (!g_ip.table)
        return 0;
    uint64_t now = ipcheck_now();
    auto *rec = reinterpret_cast<ipcheck_rec *>(dict_get(g_ip.table, client, 0));
    if (!rec) {
        ipcheck_add(client, now);
        return 0;
    }
    if (rec->failures < g_ip.limit)
        return 0;
    if (now < rec->blocked_until) {
        str_sprintf_s(message, LIBPWD_MSG_SIZE, "Login failed %d times, Please try again in %0.2f minutes",
                      rec->failures, static_cast<double>(rec->blocked_until - now) / 60000.0);
        return 2;
    }
    rec->failures = 0;
    return 0;
}

// Under the table's lock, as ipcheck_ok.
void ipcheck_fail(const char *client)
{
    if (!g_ip.table)
        return;
    auto *rec = reinterpret_cast<ipcheck_rec *>(dict_get(g_ip.table, client, 0));
    if (!rec)
        return;
    uint64_t now = ipcheck_now();
    rec->last_failure = now;
    rec->failures++;
    if (rec->failures >= g_ip.limit)
        rec->blocked_until = now + g_ip.wait_ms;
}

void ipcheck_ok(const char *client)
{
    if (!g_ip.table)
        return;
    dict_del(g_ip.table, client);
}

int32_t ipcheck_init(const libpwd_conf *conf)
{
    g_ip.limit = conf->fail_limit > 0 ? conf->fail_limit : 0;
    if (g_ip.limit == 0) {
        LOGW("pwd", "vexd_login_fail_count==0 stop ipcheck\n");
        return 0;
    }
    int32_t wait_m = conf->wait_m > 0 ? conf->wait_m : k_default_wait_m;
    g_ip.wait_ms = static_cast<uint64_t>(wait_m) * 60000u;
    g_ip.table_size = static_cast<uint32_t>(conf->table_size > 0 ? conf->table_size : k_default_table_size);
    g_ip.clock = conf->clock;
    g_ip.table = dict_new(DICT_F_COPY_KEY | DICT_F_OWN_VALUE);
    g_ip.lock = mutex_malloc();
    return g_ip.table && g_ip.lock ? 0 : -1;
}

void ipcheck_exit()
{
    dict_free(g_ip.table);
    mutex_free(g_ip.lock);
    g_ip = ipcheck_state{};
}

// Compares a stored secret (zero-padded to k_text_size) with an offered text,
// reading every byte of the store whatever matches, so the time taken says
// nothing about how much of the secret was right.
bool secret_equal(const char *stored, const char *offered)
{
    uint32_t n = os_strnlen(offered, k_text_size);
    unsigned diff = n >= k_text_size;
    for (uint32_t i = 0; i < k_text_size; i++) {
        unsigned char o = i < n ? static_cast<unsigned char>(offered[i]) : 0;
        diff |= static_cast<unsigned char>(stored[i]) ^ o;
    }
    return diff == 0;
}

const char *text_or_empty(const char *s)
{
    return s ? s : "";
}

}  // namespace

int32_t libpwd_init(const libpwd_conf *conf)
{
    libpwd_exit();
    if (!LOG2_ASSERT("pwd", conf != nullptr))
        return -1;
    const char *user = text_or_empty(conf->user);
    const char *password = text_or_empty(conf->password);
    // A cut secret would let a prefix of the password in: refuse instead.
    if (os_strnlen(user, k_text_size) > LIBPWD_MAX_LEN || os_strnlen(password, k_text_size) > LIBPWD_MAX_LEN) {
        LOGE("pwd", "user or password longer than %u characters\n", LIBPWD_MAX_LEN);
        return -1;
    }
    str_safecopy(g_account.user, k_text_size, user);
    str_safecopy(g_account.password, k_text_size, password);
    libpwd_sha_form(password, g_account.sha_form, k_text_size);
    if (ipcheck_init(conf) != 0) {
        LOGE("pwd", "cannot set up the address table\n");
        libpwd_exit();
        return -1;
    }
    g_account.ready = true;
    return 0;
}

int32_t libpwd_exit()
{
    explicit_bzero(&g_account, sizeof g_account);
    ipcheck_exit();
    return 0;
}

int32_t libpwd_check_user_pwd(const char *client, const char *user, const char *password, char *message)
{
    if (!LOG2_ASSERT("pwd", message != nullptr))
        return 1;
    message[0] = '\0';
    client = text_or_empty(client);
    user = text_or_empty(user);
    password = text_or_empty(password);
    char esc_client[512];
    table_lock hold;
    if (!g_account.ready) {
        str_safecopy(message, LIBPWD_MSG_SIZE, k_wrong);
        LOGE("pwd", "ip=[%s] refused: no account set up\n",
             log2_esc(LOG2_ERR, client, esc_client, sizeof esc_client));
        return 1;
    }
    if (ipcheck_check(client, message) != 0) {
        LOGW("pwd", "ip=[%s] error: %s\n", log2_esc(LOG2_WARN, client, esc_client, sizeof esc_client), message);
        return 2;
    }
    // Both are compared whatever the first gives, so timing does not tell a
    // right user from a wrong one.
    bool user_ok = secret_equal(g_account.user, user);
    bool password_ok = secret_equal(g_account.password, password);
    password_ok |= secret_equal(g_account.sha_form, password);
    if (!user_ok) {
        str_safecopy(message, LIBPWD_MSG_SIZE, k_wrong);
        if (strcmp(user, ":") == 0)
            return 1;
        // A password typed into the user field is a secret all the same.
        bool secret = secret_equal(g_account.password, user) || secret_equal(g_account.sha_form, user);
        char esc_user[LOG2_ESC_SIZE];
        LOGW("pwd", "ip=[%s] wrong user [%s]\n", log2_esc(LOG2_WARN, client, esc_client, sizeof esc_client),
             secret ? "" : log2_esc(LOG2_WARN, user, esc_user, sizeof esc_user));
        ipcheck_fail(client);
        return 1;
    }
    if (!password_ok) {
        LOGW("pwd", "ip=[%s] wrong pwd [%s]\n", log2_esc(LOG2_WARN, client, esc_client, sizeof esc_client), "");
        str_safecopy(message, LIBPWD_MSG_SIZE, k_wrong);
        ipcheck_fail(client);
        return 1;
    }
    ipcheck_ok(client);
    // Every request of a page logs in again: verbose, the page load logs at debug.
    LOGV("pwd", "ip=[%s] login_ok\n", log2_esc(LOG2_VERB, client, esc_client, sizeof esc_client));
    return 0;
}

char *libpwd_sha_form(const char *password, char *out, uint32_t size)
{
    if (!out || size == 0)
        return out;
    out[0] = '\0';
    if (!password || !*password || size < k_sha_form_size)
        return out;
    uint8_t digest[20];
    sha1(password, static_cast<uint32_t>(strlen(password)), digest);
    char encoded[PL_BASE64_ENCODE_LEN(20)];
    int32_t len = str_base64_encode_imp(digest, sizeof digest, encoded, sizeof encoded, false);
    if (len > 0) {
        str_safecopy(out, size, "{SHA}");
        str_safecat(out, size, encoded);
    }
    // Both are as good as the password for logging in.
    explicit_bzero(digest, sizeof digest);
    explicit_bzero(encoded, sizeof encoded);
    return out;
}

uint32_t libpwd_retry_after_s(const char *client)
{
    if (!g_ip.table || !client)
        return 0;
    os_mutex_guard hold(g_ip.lock);
    auto *rec = reinterpret_cast<const ipcheck_rec *>(dict_get(g_ip.table, client, 0));
    uint64_t now = ipcheck_now();
    if (!rec || !ipcheck_blocked(rec, now))
        return 0;
    return static_cast<uint32_t>((rec->blocked_until - now + 999) / 1000);
}

uint32_t libpwd_table_count()
{
    if (!g_ip.table)
        return 0;
    os_mutex_guard hold(g_ip.lock);
    return dict_count(g_ip.table);
}

uint32_t libpwd_blocked_count()
{
    if (!g_ip.table)
        return 0;
    os_mutex_guard hold(g_ip.lock);
    uint64_t now = ipcheck_now();
    uint32_t n = 0;
    const char *key;
    uintptr_t value;
    for (int32_t i = dict_next(g_ip.table, 0, &key, &value); i >= 0; i = dict_next(g_ip.table, i, &key, &value))
        n += ipcheck_blocked(reinterpret_cast<const ipcheck_rec *>(value), now);
    return n;
}
