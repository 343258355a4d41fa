// Fuzz target: the option parser over any argument vector (the arguments are the input's NUL-separated
// parts). The result is a run, a usage error or one of the reports, and a run's settings hold.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/driver.h"
#include "fuzz_check.h"
#include "support/globals.h"

namespace {

bool Within(const char* p, const std::string& s) { return p >= s.data() && p <= s.data() + s.size(); }

ParseResult Parse(const std::vector<const char*>& argv, RunSettings* s) {
  stop_on_error = true;
  recursive = false;
  verbose = false;
  return ParseOptions(static_cast<int>(argv.size()), argv.data(), s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = {"vorsum"};
  std::string part;
  for (size_t k = 0; k < size && args.size() < 256; ++k) {
    if (data[k]) {
      part.push_back(static_cast<char>(data[k]));
    } else {
      args.push_back(part);
      part.clear();
    }
  }
  if (!part.empty()) args.push_back(part);
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());

  RunSettings s;
  const ParseResult r = Parse(argv, &s);
  FUZZ_CHECK(r == ParseResult::kRun || r == ParseResult::kUsage || r == ParseResult::kVersion ||
             r == ParseResult::kBuildInfo);
  const int argc = static_cast<int>(argv.size());
  // A usage error always says what it refused, as a whole line.
  if (r == ParseResult::kUsage) FUZZ_CHECK(!s.usage_error.empty() && s.usage_error.back() == '\n');
  if (r == ParseResult::kRun) {
    FUZZ_CHECK(s.first_path >= 1 && s.first_path <= argc);
    // Some path or a list of them; or a record, whose own paths serve.
    FUZZ_CHECK(s.first_path < argc || s.files_from || s.audit || s.update);
    FUZZ_CHECK(!(s.audit && s.update) && (!s.against || s.audit) && (!s.rehash || s.update));
    FUZZ_CHECK(!((s.audit || s.update) && (s.check || s.format_given || s.algorithm_given || s.files_from)));
    if (s.files_from) {
      FUZZ_CHECK(*s.files_from);
      bool inside = false;
      for (const std::string& a : args) inside = inside || Within(s.files_from, a);
      FUZZ_CHECK(inside);
    }
    FUZZ_CHECK(s.check || !(s.ignore_missing || s.strict));
    FUZZ_CHECK(s.check || s.audit || s.update || !(s.quiet || s.status));
    FUZZ_CHECK(!(s.check && s.format_given));
    FUZZ_CHECK(DigestSize(s.algorithm) > 0);
    // --digests: each name once, the first the run's algorithm, one alone unless the form tags lines.
    for (size_t k = 0; k < s.digests.size(); ++k)
      for (size_t j = 0; j < k; ++j) FUZZ_CHECK(s.digests[j] != s.digests[k]);
    FUZZ_CHECK(s.digests.empty() || s.digests[0] == s.algorithm);
    FUZZ_CHECK(s.digests.size() <= 1 || (!s.check && s.format != OutputFormat::kGnu));
    // Every argument before the first path is an option.
    for (int k = 1; k < s.first_path; ++k) FUZZ_CHECK(argv[static_cast<size_t>(k)][0] == '-');
  }

  // The same vector gives the same answer: nothing is left over from the last parse.
  const bool keep_going = !stop_on_error, walk_down = recursive, plans = verbose;
  RunSettings again;
  FUZZ_CHECK(Parse(argv, &again) == r);
  FUZZ_CHECK(!stop_on_error == keep_going && recursive == walk_down && verbose == plans);
  if (r == ParseResult::kRun) {
    FUZZ_CHECK(again.first_path == s.first_path && again.algorithm == s.algorithm && again.jobs == s.jobs &&
               again.files_from == s.files_from && again.io_unit_kib == s.io_unit_kib && again.ovl == s.ovl &&
               again.digests == s.digests);
  }
  return 0;
}
