// Test fixtures: a per-test temporary folder with files of chosen content, and what the tool prints.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/console.h"
#include "support/text.h"

#ifdef _WIN32
#include <process.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

using SysString = std::basic_string<SysChar>;

// A repeatable byte stream, so that a block read out of place changes the digest.
inline uint8_t TestByte(uint64_t i) { return static_cast<uint8_t>((i * 7 + (i >> 11)) ^ (i >> 3)); }

inline std::vector<uint8_t> TestBytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = TestByte(i);
  return v;
}

// A fresh folder per test, removed with everything in it afterwards. The process id in its name
// keeps two runs of one test apart (two builds' suites at once, or two checkouts on one machine),
// which would otherwise remove and rewrite each other's files mid-test.
class TempDir {
 public:
  TempDir() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
#ifdef _WIN32
    const long pid = _getpid();
#else
    const long pid = getpid();
#endif
    std::string name = std::string("vorsum-") + info->test_suite_name() + "-" + info->name() + "-" +
                       std::to_string(pid);
    for (char& c : name)
      if (c == '/') c = '_';
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

  std::filesystem::path Write(const std::string& name, const std::vector<uint8_t>& data) const {
    const std::filesystem::path p = path_ / name;
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return p;
  }

 private:
  std::filesystem::path path_;
};

// Writes the file out to the disk and drops it from the page cache, so that reading it takes the
// device again (a file just written is all in the cache, and Linux copies cached blocks from
// there). Windows reads around the cache whatever it holds, so there is nothing to do.
inline bool DropFromCache(const std::filesystem::path& path) {
#ifdef _WIN32
  (void)path;
  return true;
#else
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fdatasync(fd) == 0 && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  close(fd);
  return ok;
#endif
}

// Collects what ConsolePrintf would have written, for as long as it lives.
class Printed {
 public:
  Printed() {
    console_capture_for_test = [this](const SysChar* text) { lines_.push_back(text); };
  }
  ~Printed() { console_capture_for_test = nullptr; }
  const std::vector<SysString>& lines() const { return lines_; }
  SysString Take() {
    SysString all;
    for (auto& l : lines_) all += l;
    lines_.clear();
    return all;
  }

 private:
  std::vector<SysString> lines_;
};
