// Check mode over the read ring: each listed file is hashed as a normal run hashes it, then
// compared with the list; verdict lines go to standard output, the summary to standard error.
#include "app/check.h"

#include <memory>

#include "app/driver.h"
#include "support/console.h"
#include "support/path.h"

namespace {

#ifdef _WIN32
constexpr char kListSep = '\\';
#else
constexpr char kListSep = '/';
#endif

// Missing is kept apart from unreadable because --ignore-missing skips only the former; without
// that option both count as unreadable.
enum class Verdict { kOk, kFailed, kUnreadable, kMissing };

// Hashes one listed file with the list's algorithm and compares; relative names are taken
// from the working directory.
Verdict CheckOne(TFileHasher& hasher, const SysString& name, HashType type, const std::string& hex,
                 SysChar* buf) {
  int error = 0;
  // An empty name is turned away before ResolveFullPath runs, so error is still 0 when
  // IsMissingError looks at it.
  if (name.empty() || !ResolveFullPath(name.c_str(), buf, kPathMax, nullptr, &error))
    return IsMissingError(error) ? Verdict::kMissing : Verdict::kUnreadable;
  const int shown = MakeLongPath(buf, buf);
  uint8_t digest[kMaxDigestSize];
  int open_error = 0;
  // Entries of one list may use different algorithms, so the hasher is switched for each entry and
  // keeps the last one's choice afterwards.
  if (!hasher.SelectAlgorithm(type)) return Verdict::kUnreadable;
  // A failure that leaves open_error at 0 did not come from opening the file, so it counts as
  // unreadable, never as missing.
  if (!hasher.DigestFile(buf, static_cast<size_t>(shown), digest, &open_error))
    return open_error && IsMissingError(open_error) ? Verdict::kMissing : Verdict::kUnreadable;
  // Two digits per digest byte and a terminator: a 32-byte SHA-256 digest takes 65 units.
  SysChar got[2 * kMaxDigestSize + 1];
  BinToHexW(digest, DigestSize(type), got);
  // The list's digits set the length compared, so hex must hold 2 * DigestSize(type) of them, in
  // the letter case BinToHexW writes.
  for (size_t k = 0; k < hex.size(); ++k)
    if (got[k] != static_cast<SysChar>(hex[k])) return Verdict::kFailed;
  return Verdict::kOk;
}

void AddCount(SysString* out, uint64_t n, const SysChar* one, const SysChar* many) {
  if (n == 0) return;
  SysChar line[160];
  BoundedFormatSys(line, 160, SYS_TEXT("WARNING: %llu %s\n"), static_cast<unsigned long long>(n),
                   n == 1 ? one : many);
  *out += line;
}

}  // namespace

void CheckListText(TFileHasher& hasher, const std::string& text, const SysString& list_name,
                   const CheckOptions& options, CheckCounts* counts) {
  std::unique_ptr<SysChar[]> buf(new SysChar[kPathBufUnits]);
  SysString header_dir;  // from the tool's own header lines; empty: the working directory
  // Kept per list, since the closing message judges this list alone while counts adds up over all
  // lists.
  uint64_t entries = 0, verified = 0;
  for (const std::string& raw : SplitListLines(text)) {
    const ListLine line = ParseListLine(raw, options.gnu_type, kListSep);
    switch (line.kind) {
      case ListLineKind::kSkip:
        continue;
      case ListLineKind::kHeader:
        header_dir = Utf8ToSys(line.name);
        continue;
      case ListLineKind::kMalformed:
        // Not an entry: a list of nothing but malformed lines still ends as having no properly
        // formatted lines.
        ++counts->malformed;
        continue;
      case ListLineKind::kEntry:
        break;
    }
    ++entries;
    // The two parts are joined as they are, so the header's directory has to end in its separator:
    // "dir/" and "a.txt" give "dir/a.txt".
    const SysString name = (line.in_header_dir ? header_dir : SysString()) + Utf8ToSys(line.name);
    const Verdict v = CheckOne(hasher, name, line.type, line.hex, buf.get());
    // Leaving before verified is raised means that a list whose files are all missing fails with
    // "no file was verified".
    if (v == Verdict::kMissing && options.ignore_missing) continue;
    ++verified;
    const SysChar* word = SYS_TEXT("OK");
    if (v == Verdict::kFailed) {
      ++counts->failed;
      word = SYS_TEXT("FAILED");
    } else if (v != Verdict::kOk) {
      ++counts->unreadable;
      word = SYS_TEXT("FAILED open or read");
    }
    // Only the printing is skipped; the counters above already hold the verdict that decides the
    // result.
    if (options.status || (options.quiet && v == Verdict::kOk)) continue;
    ConsolePrintf(SYS_TEXT("%s: %s\n"), ShownCheckName(name).c_str(), word);
  }
  counts->verified += verified;
  // With no entries verified is 0 too, so entries has to be tested first.
  const SysChar* problem = entries == 0    ? SYS_TEXT("no properly formatted lines found")
                           : verified == 0 ? SYS_TEXT("no file was verified")
                                           : nullptr;
  if (problem) {
    counts->list_failed = true;
    if (!options.status) {
      const SysString line = SYS_TEXT("\"") + list_name + SYS_TEXT("\": ") + problem + SYS_TEXT("\n");
      ErrWrite(line.c_str());
    }
  }
}

// Zero counts add no line, so the text is empty when nothing went wrong.
SysString CheckSummary(const CheckCounts& c) {
  SysString s;
  AddCount(&s, c.malformed, SYS_TEXT("line is improperly formatted"), SYS_TEXT("lines are improperly formatted"));
  AddCount(&s, c.unreadable, SYS_TEXT("listed file could not be read"), SYS_TEXT("listed files could not be read"));
  AddCount(&s, c.failed, SYS_TEXT("computed checksum did NOT match"), SYS_TEXT("computed checksums did NOT match"));
  return s;
}

bool CheckLists(TFileHasher& hasher, const std::vector<SysString>& lists, const CheckOptions& options) {
  // The check says what failed in its own words; the hasher's lines would only repeat it.
  hasher.set_report_failures(false);
  CheckCounts counts;
  for (const SysString& list : lists) {
    std::string text;
    int error = 0;
    if (!ReadWholeFile(list.c_str(), &text, &error)) {
      counts.list_failed = true;
      if (!options.status) {
        SysChar line[64];
        BoundedFormatSys(line, 64, SYS_TEXT("\" (%d)\n"), error);
        ErrWrite((SYS_TEXT("Can't open \"") + list + line).c_str());
      }
      continue;
    }
    CheckListText(hasher, text, list, options, &counts);
  }
  hasher.set_report_failures(true);
  if (!options.status) {
    const SysString summary = CheckSummary(counts);
    if (!summary.empty()) ErrWrite(summary.c_str());
  }
  // Malformed lines beside good entries fail the check only under --strict: three matches and one
  // malformed line give true without it, false with it.
  return !counts.list_failed && counts.failed == 0 && counts.unreadable == 0 &&
         !(options.strict && counts.malformed);
}
