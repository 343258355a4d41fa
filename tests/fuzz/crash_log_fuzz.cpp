// Fuzz target: the crash log formatter over any snapshot: registers, stack words, memory that is
// readable in places, loaded modules and back-trace frames. Each section stays within its buffer
// (given exactly its room, so a byte past it is seen) and keeps its shape, and no memory is read
// that the reader did not call readable.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crash/crash_log.h"
#include "fuzz_check.h"

namespace {

// Readable ranges of made-up memory, each byte a function of its address.
class TMemory final : public TMemoryReader {
 public:
  struct Range {
    uint64_t start, size;
  };
  std::vector<Range> ranges;
  uint8_t seed = 0;

  bool Readable(uint64_t address, uint32_t length) const override {
    for (const Range& r : ranges)
      if (address >= r.start && address - r.start <= r.size && length <= r.size - (address - r.start)) return true;
    return false;
  }
  void Read(uint64_t address, void* out, uint32_t length) const override {
    FUZZ_CHECK(Readable(address, length));
    for (uint32_t k = 0; k < length; ++k) static_cast<uint8_t*>(out)[k] = static_cast<uint8_t>((address + k) * 131 + seed);
  }
};

class TModules final : public TModuleList {
 public:
  struct Module {
    uint64_t base, size;
    std::string name;
    bool named, ranged;
  };
  std::vector<Module> list;

  int Count() const override { return static_cast<int>(list.size()); }
  bool Range(int i, uint64_t* base, uint64_t* size) const override {
    FUZZ_CHECK(i >= 0 && i < Count());
    *base = list[static_cast<size_t>(i)].base;
    *size = list[static_cast<size_t>(i)].size;
    return list[static_cast<size_t>(i)].ranged;
  }
  bool Name(int i, char* out, int cap) const override {
    FUZZ_CHECK(i >= 0 && i < Count() && cap > 0);
    const Module& m = list[static_cast<size_t>(i)];
    const size_t n = std::min(m.name.size(), static_cast<size_t>(cap) - 1);
    std::memcpy(out, m.name.data(), n);
    out[n] = 0;
    return m.named;
  }
};

class TSink final : public TLogSink {
 public:
  void Write(const char* text, int length) override {
    FUZZ_CHECK(length >= 0 && std::strlen(text) >= static_cast<size_t>(length));
    parts.emplace_back(text, static_cast<size_t>(length));
  }
  std::vector<std::string> parts;
};

// A section formatted into exactly cap bytes: terminated within them, its length its text's.
template <typename Format>
std::string Section(int cap, Format format) {
  std::unique_ptr<char[]> buf(new char[static_cast<size_t>(cap)]);
  const int len = format(buf.get(), cap);
  FUZZ_CHECK(len >= 0 && len < cap && buf[static_cast<size_t>(len)] == 0 && std::strlen(buf.get()) == static_cast<size_t>(len));
  return std::string(buf.get(), static_cast<size_t>(len));
}

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < s.size();) {
    const size_t end = s.find("\r\n", at);
    FUZZ_CHECK(end != std::string::npos);  // every line ends in CR LF
    lines.push_back(s.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

bool HexDigits(const std::string& s, size_t at, size_t n, bool upper) {
  if (at + n > s.size()) return false;
  for (size_t k = at; k < at + n; ++k) {
    const char c = s[k];
    if (!((c >= '0' && c <= '9') || (upper ? c >= 'A' && c <= 'F' : c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// " ab12cd34" units or " ........" after a three-character label.
void MemoryLineShape(const std::string& line) {
  FUZZ_CHECK(line.size() >= 12);
  if (line.compare(3, std::string::npos, " ........") == 0) return;
  FUZZ_CHECK((line.size() - 3) % 9 == 0 && (line.size() - 3) / 9 <= 8);
  for (size_t at = 3; at < line.size(); at += 9) FUZZ_CHECK(line[at] == ' ' && HexDigits(line, at + 1, 8, false));
}

void StackShape(const std::string& block, TLogWidth w) {
  const size_t digits = w == TLogWidth::k64 ? 16 : 8;
  const std::vector<std::string> lines = Lines(block);
  FUZZ_CHECK(lines.size() == (w == TLogWidth::k64 ? 4u : 8u));
  for (const std::string& l : lines) {
    FUZZ_CHECK(l.size() == 8 * digits + 7);
    for (size_t k = 0; k < 8; ++k) FUZZ_CHECK(HexDigits(l, k * (digits + 1), digits, true));
  }
}

void RegisterShape(const std::string& section, TLogWidth w) {
  const std::string heading = "---- reg point info ----";
  FUZZ_CHECK(section.compare(0, heading.size(), heading) == 0);
  FUZZ_CHECK(static_cast<int>(section.size()) <= kRegisterSectionMax);
  const std::vector<std::string> lines = Lines(section.substr(heading.size()) + "\r\n");
  // Each block: an empty line, then three memory lines labelled blank, with the register, blank.
  FUZZ_CHECK(lines.size() % 4 == 1 && lines.size() / 4 <= (w == TLogWidth::k64 ? 17u : 9u));
  for (size_t k = 0; k + 1 < lines.size(); k += 4) {
    FUZZ_CHECK(lines[k].empty());
    FUZZ_CHECK(lines[k + 1].compare(0, 3, "   ") == 0 && lines[k + 3].compare(0, 3, "   ") == 0);
    FUZZ_CHECK(lines[k + 2][0] == (w == TLogWidth::k64 ? 'R' : 'E'));
    for (size_t l = 1; l <= 3; ++l) MemoryLineShape(lines[k + l]);
  }
}

void BackTraceShape(const std::string& trace, TLogWidth w, int frames) {
  const std::string heading = "\r\n---- back trace info ----\r\n";
  FUZZ_CHECK(trace.compare(0, heading.size(), heading) == 0 && trace.size() < kBackTraceBytes);
  std::string rest = trace.substr(heading.size());
  const size_t cut = rest.rfind("\r\n");
  // A frame line cut by the bound is the only one without its line end.
  const std::string last = cut == std::string::npos ? rest : rest.substr(cut + 2);
  if (!last.empty()) FUZZ_CHECK(trace.size() == kBackTraceBytes - 1);
  rest.resize(cut == std::string::npos ? 0 : cut + 2);
  const std::vector<std::string> lines = Lines(rest);
  FUZZ_CHECK(static_cast<int>(lines.size()) <= frames);
  const size_t digits = w == TLogWidth::k64 ? 16 : 8;
  for (size_t k = 0; k < lines.size(); ++k) {
    const std::string& l = lines[k];
    const std::string number = std::to_string(k);
    FUZZ_CHECK(l.compare(0, 4, (number.size() < 2 ? " " : "") + number + ": ") == 0 || k >= 100);
    const size_t at = l.find(": ") + 2;
    FUZZ_CHECK(HexDigits(l, at, digits, true));
    FUZZ_CHECK(l.size() == at + digits || l.compare(at + digits, 3, " : ") == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  TMemory memory;
  TModules modules;
  TCrashSnapshot s;
  s.width = in.ConsumeBool() ? TLogWidth::k64 : TLogWidth::k32;
  s.code = in.ConsumeIntegral<uint32_t>();
  s.address = in.ConsumeIntegral<uint64_t>();
  for (uint64_t& r : s.regs) r = in.ConsumeIntegral<uint64_t>();
  s.memory = &memory;
  memory.seed = in.ConsumeIntegral<uint8_t>();
  // Readable ranges near the registers (where the formatter looks), or anywhere.
  for (int n = in.ConsumeIntegralInRange<int>(0, 6); n > 0; --n) {
    const uint64_t near = s.regs[in.ConsumeIntegralInRange<int>(0, kLogRegCount - 1)];
    const uint64_t start = in.ConsumeBool() ? near + in.ConsumeIntegralInRange<int64_t>(-1200, 1200) : in.ConsumeIntegral<uint64_t>();
    uint64_t length = in.ConsumeIntegralInRange<uint64_t>(0, 2048);
    // Memory ends where the address space does: 4 GiB for a 32-bit process.
    const uint64_t end = s.width == TLogWidth::k64 ? UINT64_MAX : 0xFFFFFFFFu;
    if (start > end) continue;
    if (length > end - start) length = end - start;
    memory.ranges.push_back({start, length});
  }
  // Names and texts as the system gives them: no line ends in them.
  const auto text = [&](size_t max) {
    std::string t = in.ConsumeRandomLengthString(max);
    t.erase(std::remove_if(t.begin(), t.end(), [](char c) { return c == '\r' || c == '\n' || c == 0; }), t.end());
    return t;
  };
  for (int n = in.ConsumeIntegralInRange<int>(0, 300); n > 0 && in.remaining_bytes() > 0; --n) {
    const uint64_t base = in.ConsumeIntegral<uint64_t>(), length = in.ConsumeIntegral<uint64_t>();
    const std::string name = text(400);
    modules.list.push_back({base, length, name, in.ConsumeBool(), in.ConsumeBool()});
  }
  std::vector<uint64_t> frames;
  for (int n = in.ConsumeIntegralInRange<int>(0, 200); n > 0; --n)
    frames.push_back(in.ConsumeBool() ? s.address : in.ConsumeIntegral<uint64_t>());
  TLogHeader h;
  const std::string title = text(300), os = text(300);
  h.title = title.c_str();
  h.os_info = os.c_str();
  h.module_base = in.ConsumeIntegral<uint64_t>();
  for (TLogTime* t : {&h.crash_time, &h.start_time, &h.exe_time})
    *t = {in.ConsumeIntegral<int>(), in.ConsumeIntegral<int>(), in.ConsumeIntegral<int>(),
          in.ConsumeIntegral<int>(), in.ConsumeIntegral<int>(), in.ConsumeIntegral<int>()};
  h.exe_size = in.ConsumeIntegral<uint32_t>();
  const int small = in.ConsumeIntegralInRange<int>(1, 4200);  // a buffer too small for some sections

  // The whole record through the sink, in the tool's buffer.
  TSink sink;
  std::unique_ptr<char[]> buf(new char[kSectionBufferBytes]);
  WriteLogFront(sink, buf.get(), h, s);
  WriteLogBack(sink, buf.get(), s, frames.data(), static_cast<int>(frames.size()), modules);
  const std::vector<std::string>& p = sink.parts;
  FUZZ_CHECK(p.size() >= 6);
  FUZZ_CHECK(p[0].compare(0, 7, "------ ") == 0 && Lines(p[0]).size() == 9);
  const std::vector<std::string> exception = Lines(p[1]);
  FUZZ_CHECK(exception.size() == (s.width == TLogWidth::k64 ? 6u : 4u) && exception.back() == "----- pre stack info ---");
  size_t k = 2;
  if (p[k] != "------- stack info -----\r\n") StackShape(p[k++], s.width);
  FUZZ_CHECK(p[k++] == "------- stack info -----\r\n");
  FUZZ_CHECK(p.size() - k >= 3 && p.size() - k <= 7);
  for (; k < p.size() - 3; ++k) StackShape(p[k], s.width);
  RegisterShape(p[k], s.width);
  BackTraceShape(p[k + 1], s.width, static_cast<int>(frames.size()));
  FUZZ_CHECK(p[k + 2] == kLogClosingLine);

  // Each section in a buffer of any size: cut, never past it.
  Section(small, [&](char* b, int cap) { return FormatHeaderSection(b, cap, s.width, h); });
  Section(small, [&](char* b, int cap) { return FormatExceptionSection(b, cap, s); });
  Section(small, [&](char* b, int cap) { return FormatRegisterSection(b, cap, s); });
  Section(small, [&](char* b, int cap) {
    return FormatBackTrace(b, cap, s, frames.data(), static_cast<int>(frames.size()), modules);
  });
  Section(small, [&](char* b, int cap) { return AppendMemoryLine(b, cap, s.regs[kIp], "Rip", memory); });
  const uint64_t sp = s.regs[kSp];
  if (memory.Readable(sp, 256)) {
    const std::string block = Section(small, [&](char* b, int cap) { return FormatStackBlock(b, cap, s, sp); });
    if (small > 1200) StackShape(block, s.width);
  }
  return 0;
}
