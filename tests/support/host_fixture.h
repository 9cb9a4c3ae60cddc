// A fresh console root in a temporary folder for each test, and helpers to fill it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace koru::test {

class HostFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Host path of a file or folder under the console root ("mc0/BADATA/file").
    std::string hostPath(const std::string& relative) const;
    // Creates a host file (and its folders) under the root with these bytes.
    void writeHostFile(const std::string& relative, const std::string& bytes) const;
    void makeHostFolder(const std::string& relative) const;
    bool hostExists(const std::string& relative) const;
    std::string readHostFile(const std::string& relative) const;
    // Creates a sparse host file of this size (zeros); false when the file system refuses.
    bool makeSparseHostFile(const std::string& relative, uint64_t size) const;
    // Debug lines captured since the test began (or since clearLog).
    std::string log() const;

    std::string root_;
};

// Every unit of the system and the console back to power-on (what each fixture starts and
// ends with, so tests run in any order).
void resetAll();

// A console started the way start-up does (settings, messages, video mode, fonts, pads), up
// to the launcher, from the boot path "host:KORU.ELF".
class SystemFixture : public HostFixture {
protected:
    void SetUp() override;
};

// Runs `koru` as a separate process with arguments; returns its exit status and output.
struct RunResult {
    int status = -1;
    std::string out;   // standard output
    std::string err;   // standard error
};
RunResult runKoru(const std::vector<std::string>& args, const std::string& stdinText = "",
                  const std::vector<std::string>& env = {});

// A new empty temporary folder.
std::string makeTempFolder();

}  // namespace koru::test
