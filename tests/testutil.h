// Helpers shared by the test suites: scratch folders and running a program
// as a subprocess with its HOME and working directory under our control.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testutil {

// A fresh folder under the temporary directory, removed with its content.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "ledtick-test-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

    // Writes `content` to `name` inside the folder and returns its path.
    std::string write(const std::string &name, const std::string &content) const
    {
        std::string p = file(name);
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::ofstream out(p, std::ios::binary);
        out << content;
        return p;
    }

private:
    std::string path_;
};

// Writes all of `bytes` to `fd`, which may be non-blocking: while it takes
// no more, waits until it does. Throws `what` when a write fails.
inline void write_all(int fd, const std::string &bytes, const char *what)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += (size_t)n;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p = {fd, POLLOUT, 0};
            poll(&p, 1, 100);
        } else if (n < 0 && errno != EINTR) {
            throw std::runtime_error(what);
        }
    }
}

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Well-formed UTF-8 text as UTF-16 with its byte-order mark, as Notepad's
// "Unicode" (little-endian) or "Unicode big endian" saves it.
inline std::string utf16_with_mark(const std::string &utf8, bool big_endian)
{
    std::string out;
    auto unit = [&](unsigned u) {
        char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
    };
    unit(0xFEFF);
    for (size_t i = 0; i < utf8.size();) {
        unsigned char b = static_cast<unsigned char>(utf8[i]);
        int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        unsigned cp = len == 1 ? b : b & (0x7F >> len);
        for (int k = 1; k < len; k++)
            cp = cp << 6 | (static_cast<unsigned char>(utf8.at(i + k)) & 0x3F);
        i += len;
        if (cp < 0x10000) {
            unit(cp);
        } else {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    return out;
}

// The lines of `text`, without their line feeds.
inline std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> v;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        v.push_back(line);
    return v;
}

struct RunResult {
    int status = -1;        // exit status, or 128 + signal
    bool timed_out = false; // killed after the time limit
    std::string out;        // standard output
    std::string err;        // standard error
    double wall_s = 0;      // from start to end
    double cpu_s = 0;       // user and system time of the process and its waited-for children
};

struct RunOptions {
    std::string cwd;                 // working directory (required)
    std::string home;                // HOME; empty with unset_home false means cwd
    bool unset_home = false;         // run without HOME
    bool empty_home = false;         // HOME set to the empty string
    std::string stdin_data;          // bytes on standard input
    std::string stdin_path;          // or a file to read standard input from
    double timeout_s = 60;           // killed after this
    std::vector<std::pair<std::string, std::string>> env; // extra variables
};

// Runs `path` with `args`; standard output and error go to files in the
// working directory's parent scratch area and are read back afterwards.
inline RunResult run_program(const std::string &path, const std::vector<std::string> &args,
                             const RunOptions &opt)
{
    ScratchDir io;
    std::string in_path = opt.stdin_path.empty() ? io.write("stdin", opt.stdin_data) : opt.stdin_path;
    std::string out_path = io.file("stdout");
    std::string err_path = io.file("stderr");

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = open(in_path.c_str(), O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || chdir(opt.cwd.c_str()) != 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (opt.unset_home)
            unsetenv("HOME");
        else if (opt.empty_home)
            setenv("HOME", "", 1);
        else
            setenv("HOME", (opt.home.empty() ? opt.cwd : opt.home).c_str(), 1);
        for (const auto &kv : opt.env)
            setenv(kv.first.c_str(), kv.second.c_str(), 1);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(path.c_str()));
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }

    RunResult r;
    auto start = std::chrono::steady_clock::now();
    auto deadline = start + std::chrono::duration<double>(opt.timeout_s);
    int wstatus = 0;
    struct rusage usage = {};
    while (wait4(pid, &wstatus, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            // SIGTERM first, so that a ledtick gives back its port and its
            // lock file as a user's kill would make it.
            kill(pid, SIGTERM);
            bool ended = false;
            for (int i = 0; i < 200 && !ended; i++) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                ended = wait4(pid, &wstatus, WNOHANG, &usage) == pid;
            }
            if (!ended) {
                kill(pid, SIGKILL);
                wait4(pid, &wstatus, 0, &usage);
            }
            r.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto seconds = [](const struct timeval &t) { return (double)t.tv_sec + (double)t.tv_usec / 1e6; };
    r.cpu_s = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
}

// Runs a program that the build made but did not name for the tests (one
// that cmake --install or a package put somewhere): a cross build's under
// its emulator (TARGET_EMULATOR, qemu-user's path, which takes the program
// as its first argument), else as it is.
inline RunResult run_target(const std::string &path, std::vector<std::string> args, const RunOptions &opt)
{
#ifdef TARGET_EMULATOR
    const std::string emulator = TARGET_EMULATOR;
    if (!emulator.empty()) {
        args.insert(args.begin(), path);
        return run_program(emulator, args, opt);
    }
#endif
    return run_program(path, args, opt);
}

// Starts `argv` (its program first) in the background, in `cwd`, which is
// also its HOME, with standard input from /dev/null and both outputs into
// `log_path`; returns its process id.
inline pid_t spawn_logged(const std::vector<std::string> &argv, const std::string &cwd, const std::string &log_path)
{
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || log < 0 || chdir(cwd.c_str()) != 0)
            _exit(127);
        dup2(in, 0);
        dup2(log, 1);
        dup2(log, 2);
        setenv("HOME", cwd.c_str(), 1);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// The share of its wall time that a run spent on a CPU: near 1 for a busy
// wait. A run is judged over at least `min_wall_s`, as its start alone may
// take much of a short run.
inline double cpu_share(const RunResult &r, double min_wall_s = 0.2)
{
    return r.cpu_s / (r.wall_s > min_wall_s ? r.wall_s : min_wall_s);
}

// The path of the program `name` in PATH, or "" when there is none.
inline std::string find_program(const std::string &name)
{
    const char *path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string p = dirs.substr(start, end - start) + "/" + name;
        if (access(p.c_str(), X_OK) == 0)
            return p;
        start = end + 1;
    }
    return "";
}

} // namespace testutil
