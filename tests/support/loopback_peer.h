// Loopback counterparts for network tests: a free port, an echo server on a
// thread, a scripted server that answers one connection with fixed bytes,
// and an outside program (a real proxy) run for the time of a test. All of
// them listen on 127.0.0.1 only and bound every wait.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace loopback {

using steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A listening socket on 127.0.0.1 (port 0: any), or -1.
inline int listen_on(uint16_t port, uint16_t *bound)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, (sockaddr *)&a, sizeof a) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, (sockaddr *)&a, &len) != 0) {
        close(fd);
        return -1;
    }
    if (bound)
        *bound = ntohs(a.sin_port);
    return fd;
}

// A port that was free a moment ago, for a program that binds it itself.
// Taken below the range of source ports (where a bind to port 0 picks):
// there a client socket of a test running beside this one may take it
// before the program binds it.
inline uint16_t free_port()
{
    unsigned low = 32768, high = 60999;
    if (FILE *f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (fscanf(f, "%u %u", &low, &high) != 2)
            low = 32768;
        fclose(f);
    }
    unsigned first = low > 13024 ? low - 12000 : 1024;
    std::random_device seed;
    std::minstd_rand pick(seed());
    for (int i = 0; i < 100; i++) {
        uint16_t port = low >= first + 1000 ? (uint16_t)(first + pick() % (low - first)) : 0;
        int fd = listen_on(port, &port);
        if (fd >= 0) {
            close(fd);
            return port;
        }
    }
    return 0;
}

// True when something accepts connections on 127.0.0.1:port within limit.
inline bool accepting(uint16_t port, milliseconds limit)
{
    auto end = steady::now() + limit;
    do {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(fd, (sockaddr *)&a, sizeof a) == 0;
        close(fd);
        if (ok)
            return true;
        std::this_thread::sleep_for(milliseconds(20));
    } while (steady::now() < end);
    return false;
}

// Waits for fd to become readable, at most ms; true when it did.
inline bool readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

// Echoes every byte of every connection back until destroyed; with
// close_after_echo, each connection is closed after its first echo (a client
// that reads until the end, such as curl, then finishes).
class echo_server {
  public:
    explicit echo_server(bool close_after_echo = false) : once_(close_after_echo)
    {
        fd_ = listen_on(0, &port);
        if (fd_ >= 0)
            thread_ = std::thread([this] { run(); });
    }
    ~echo_server()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
    }
    uint16_t port = 0;

  private:
    void run()
    {
        std::vector<pollfd> fds{{fd_, POLLIN, 0}};
        while (!stop_) {
            if (poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            for (size_t i = fds.size(); i-- > 1;) {
                if (!fds[i].revents)
                    continue;
                char buf[4096];
                ssize_t n = recv(fds[i].fd, buf, sizeof buf, 0);
                if (n <= 0 || send(fds[i].fd, buf, (size_t)n, MSG_NOSIGNAL) != n || once_) {
                    close(fds[i].fd);
                    fds.erase(fds.begin() + (long)i);
                }
            }
            if (fds[0].revents & POLLIN) {
                int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0)
                    fds.push_back({c, POLLIN, 0});
            }
        }
        for (size_t i = 1; i < fds.size(); i++)
            close(fds[i].fd);
    }
    bool once_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// One step of a scripted server: read `count` bytes (or, with count 0, up to
// and including an empty line), then send `reply`. A close_after step ends
// the connection right after its reply.
struct script_step {
    size_t count;
    std::string reply;
    bool close_after = false;
};

// Accepts one connection, plays the script, then keeps reading until the
// client closes (at most 3 s), so that received() holds every byte the
// client sent, also any it should not have.
class scripted_server {
  public:
    explicit scripted_server(std::vector<script_step> script) : script_(std::move(script))
    {
        fd_ = listen_on(0, &port);
        if (fd_ >= 0)
            thread_ = std::thread([this] { run(); });
    }
    ~scripted_server() { join(); }
    // Waits for the connection to end; every byte the client sent.
    std::string received()
    {
        join();
        return got_;
    }
    // Whether a client connected at all.
    bool accepted()
    {
        join();
        return accepted_;
    }
    uint16_t port = 0;

  private:
    void join()
    {
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }
    // One byte at a time within the deadline; false at the end of the stream.
    bool read_byte(int c, steady::time_point end)
    {
        for (;;) {
            int left = (int)std::chrono::duration_cast<milliseconds>(end - steady::now()).count();
            if (left <= 0 || !readable(c, left))
                return false;
            char b;
            ssize_t n = recv(c, &b, 1, 0);
            if (n == 1) {
                got_.push_back(b);
                return true;
            }
            if (n == 0 || errno != EINTR)
                return false;
        }
    }
    bool play(int c, const script_step &step, steady::time_point end)
    {
        size_t start = got_.size();
        for (;;) {
            size_t have = got_.size() - start;
            if (step.count ? have == step.count
                           : have >= 4 && got_.compare(got_.size() - 4, 4, "\r\n\r\n") == 0)
                break;
            if (!read_byte(c, end))
                return false;
        }
        return send(c, step.reply.data(), step.reply.size(), MSG_NOSIGNAL) == (ssize_t)step.reply.size() &&
               !step.close_after;
    }
    void run()
    {
        if (!readable(fd_, 5000))
            return;
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return;
        accepted_ = true;
        auto end = steady::now() + milliseconds(3000);
        bool open = true;
        for (const script_step &step : script_)
            if (!(open = play(c, step, end)))
                break;
        while (open && read_byte(c, end)) {
        }
        close(c);
    }
    std::vector<script_step> script_;
    std::string got_;
    bool accepted_ = false;
    int fd_ = -1;
    std::thread thread_;
};

// An outside program in its own process group, output to log_path, stopped
// (the whole group) when destroyed.
class peer_process {
  public:
    peer_process(const std::vector<std::string> &argv, const std::string &log_path)
    {
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        posix_spawnattr_t at;
        posix_spawnattr_init(&at);
        posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&at, 0);
        if (posix_spawnp(&pid_, args[0], &fa, &at, args.data(), environ) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&at);
    }
    ~peer_process() { stop(); }
    bool started() const { return pid_ > 0; }
    void stop()
    {
        if (pid_ <= 0)
            return;
        kill(-pid_, SIGTERM);
        auto end = steady::now() + milliseconds(3000);
        bool reaped = false;
        while (!(reaped = waitpid(pid_, nullptr, WNOHANG) != 0) && steady::now() < end)
            std::this_thread::sleep_for(milliseconds(10));
        if (!reaped) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = 0;
    }

  private:
    pid_t pid_ = 0;
};

// The program's path when it is installed (searched in PATH and the sbin
// folders), else "".
inline std::string find_program(const std::string &name)
{
    std::string path = std::string(getenv("PATH") ? getenv("PATH") : "") + ":/usr/sbin:/sbin:/usr/local/sbin";
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find(':', pos);
        if (next == std::string::npos)
            next = path.size();
        std::string candidate = path.substr(pos, next - pos) + "/" + name;
        if (next > pos && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        pos = next + 1;
    }
    return "";
}

}  // namespace loopback
