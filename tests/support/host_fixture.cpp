/*
 * Gives each test a console root in a new temporary folder, points the host options at it and
 * starts a headless console, then resets every unit of the system and the console before and after
 * each test so no state carries over. SystemFixture builds on that by running startUp with a
 * one-entry argv. runKoru runs the built binary as a child process whose standard streams go to
 * files in a temporary folder of its own, then reads back the exit status and output and removes
 * that folder. The environment variable set at load time is set only when it is absent (overwrite
 * is 0).
 */
#include "tests/support/host_fixture.h"

#include "system/system.h"
#include "platform/host/host.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace koru::test {

namespace {
// Test roots start empty: the first-run demo console stays out (also in runKoru children)
// unless a test passes "KORU_NO_DEMO=" to ask for it.
[[maybe_unused]] const int g_noDemo = setenv("KORU_NO_DEMO", "1", 0);
}  // namespace

// mkdtemp replaces the six X's in place, so the pattern must be a writable buffer; on failure the
// result is empty, which SetUp asserts against.
std::string makeTempFolder() {
    std::string pattern = (fs::temp_directory_path() / "koru-test-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    return made ? std::string(made) : std::string();
}

// The options are reset to their defaults before root and headless are set, so nothing a previous
// test put there survives.
void HostFixture::SetUp() {
    root_ = makeTempFolder();
    ASSERT_FALSE(root_.empty());
    host::options() = host::Options{};
    host::options().root = root_;
    host::options().headless = true;
    ASSERT_EQ(host::startConsole(), 0);
    resetAll();
}

// The error_code form of remove_all keeps a failed removal from throwing out of TearDown.
void HostFixture::TearDown() {
    resetAll();
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
}

void resetAll() {
    resetSystem();
    host::resetConsole();
}

void SystemFixture::SetUp() {
    HostFixture::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so this check keeps
    // startUp from running without a root.
    if (HasFatalFailure()) return;
    char arg0[] = "host:KORU.ELF";
    char* argv[] = {arg0, nullptr};
    ASSERT_EQ(startUp(1, argv), 0);
}

std::string HostFixture::hostPath(const std::string& relative) const { return root_ + "/" + relative; }

void HostFixture::writeHostFile(const std::string& relative, const std::string& bytes) const {
    fs::path p = hostPath(relative);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

void HostFixture::makeHostFolder(const std::string& relative) const { fs::create_directories(hostPath(relative)); }

bool HostFixture::hostExists(const std::string& relative) const { return fs::exists(hostPath(relative)); }

std::string HostFixture::readHostFile(const std::string& relative) const {
    std::ifstream in(hostPath(relative), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool HostFixture::makeSparseHostFile(const std::string& relative, uint64_t size) const {
    fs::path p = hostPath(relative);
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    { std::ofstream(p, std::ios::binary | std::ios::trunc); }
    fs::resize_file(p, size, ec);
    return !ec;
}

std::string HostFixture::log() const { return host::capturedLog(); }

static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

RunResult runKoru(const std::vector<std::string>& args, const std::string& stdinText,
                  const std::vector<std::string>& env) {
    RunResult r;
    std::string dir = makeTempFolder();
    std::string in = dir + "/in", out = dir + "/out", err = dir + "/err";
    std::ofstream(in, std::ios::binary) << stdinText;
    pid_t pid = fork();
    if (pid == 0) {
        freopen(in.c_str(), "rb", stdin);
        freopen(out.c_str(), "wb", stdout);
        freopen(err.c_str(), "wb", stderr);
        // Never touch the user's own console root from a test.
        setenv("KORU_ROOT", (dir + "/root").c_str(), 1);
        // putenv keeps the pointer it is given rather than a copy, so each string is duplicated
        // and never freed in the child.
        for (const auto& e : env) putenv(strdup(e.c_str()));
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        std::vector<char*> argv;
        std::string binary = KORU_BINARY;
        argv.push_back(binary.data());
        // execv needs non-const char pointers, so the arguments are copied into strings the child
        // may point into.
        std::vector<std::string> copy(args);
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        // Reached only when execv fails; _exit leaves without running the forked copy's exit
        // handlers or flushing its buffers.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal reports 128 plus its number, e.g. 9 gives 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = slurp(out);
    r.err = slurp(err);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return r;
}

}  // namespace koru::test
