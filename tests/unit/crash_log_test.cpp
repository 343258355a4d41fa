// The crash log's layout, byte for byte, from synthetic snapshots: 32-bit contexts and memory maps
// that no machine here can produce, and the 64-bit shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "crash/crash_log.h"

namespace {

// Memory made of readable regions; everything else is unreadable.
class TFakeMemory final : public TMemoryReader {
 public:
  // A region at start whose bytes are (offset * 7 + 1) modulo 256 unless given.
  void Add(uint64_t start, uint32_t size) {
    std::vector<uint8_t> bytes(size);
    // Since 7 is odd, any 256 bytes in a row all differ, so a read from a wrong offset shows up in
    // the text.
    for (uint32_t k = 0; k < size; ++k) bytes[k] = static_cast<uint8_t>(k * 7 + 1);
    // A second region at the same start replaces the first. Neighbouring regions are not merged: a
    // range that spans two of them counts as unreadable.
    regions_[start] = bytes;
  }
  void Put32(uint64_t at, uint32_t v) {
    // Stores the low byte first, as x86 memory does: 0x11223344 becomes 44 33 22 11.
    for (int k = 0; k < 4; ++k) *Byte(at + k) = static_cast<uint8_t>(v >> (8 * k));
  }
  // The whole range must lie in one region. The last comparison turns down a range whose end wraps
  // past the top of the 64-bit address space.
  bool Readable(uint64_t address, uint32_t length) const override {
    for (const auto& r : regions_)
      if (address >= r.first && address + length <= r.first + r.second.size() && address + length >= address)
        return true;
    return false;
  }
  // Holds the formatters to their duty to ask Readable first: a read outside the regions fails the
  // test and leaves out unwritten.
  void Read(uint64_t address, void* out, uint32_t length) const override {
    for (const auto& r : regions_)
      if (address >= r.first && address + length <= r.first + r.second.size()) {
        std::memcpy(out, r.second.data() + (address - r.first), length);
        return;
      }
    ADD_FAILURE() << "read of unchecked memory at " << address;
  }
  uint8_t At(uint64_t at) const { return const_cast<TFakeMemory*>(this)->Byte(at)[0]; }

 private:
  uint8_t* Byte(uint64_t at) {
    for (auto& r : regions_)
      if (at >= r.first && at < r.first + r.second.size()) return &r.second[static_cast<size_t>(at - r.first)];
    static uint8_t none;
    return &none;
  }
  std::map<uint64_t, std::vector<uint8_t>> regions_;
};

// Keeps each Write as an entry of its own, so that a test can check how a record is divided into
// sections and in what order, besides its text. The text is copied, because the writer reuses its
// buffer.
class TSections final : public TLogSink {
 public:
  void Write(const char* text, int length) override { parts.emplace_back(text, static_cast<size_t>(length)); }
  std::vector<std::string> parts;
};

// A module list set directly by the test. The index is not checked here, so callers have to stay
// below Count(). An empty name makes Name() fail and leave out untouched, which stands for a
// module whose name the system does not give.
class TFakeModules final : public TModuleList {
 public:
  struct TModule {
    uint64_t base, size;
    std::string name;  // empty: the name cannot be told
  };
  std::vector<TModule> list;
  int Count() const override { return static_cast<int>(list.size()); }
  bool Range(int i, uint64_t* base, uint64_t* size) const override {
    *base = list[i].base;
    *size = list[i].size;
    return true;
  }
  bool Name(int i, char* out, int cap) const override {
    if (list[i].name.empty()) return false;
    std::snprintf(out, static_cast<size_t>(cap), "%s", list[i].name.c_str());
    return true;
  }
};

// Declared apart from its definition because GCC does not take the attribute on a definition. With
// it the compiler checks the arguments against the format.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
  char buf[8192];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

// One memory line as the C formatter writes it, from the fake memory.
std::string MemoryLine(const TFakeMemory& m, uint64_t at, const char* label) {
  std::string s = label;
  for (int k = 0; k < 8; ++k) {
    // Addresses are cut to 32 bits, so this helper serves only the 32-bit layouts. A unit that
    // cannot be read adds nothing, not even blanks.
    const uint64_t u = (at + 4 * k) & 0xffffffffu;
    if (m.Readable(u, 4)) s += Printf(" %02x%02x%02x%02x", m.At(u), m.At(u + 1), m.At(u + 2), m.At(u + 3));
  }
  // The label has three characters and each readable unit adds nine, so a length below 10 means
  // that no unit could be read. A full line has 3 + 8 * 9 + 2 = 77 characters.
  if (s.size() < 10) s += " ........";
  return s + "\r\n";
}

// The expected 32-bit stack block: 256 bytes as 64 values, eight to a line. Each value is put
// together low byte first, so it reads as a number where MemoryLine shows bytes in memory order.
// All 256 bytes must be readable.
std::string Block32(const TFakeMemory& m, uint32_t at) {
  std::string s;
  for (uint32_t k = 0; k < 64; ++k) {
    const uint32_t a = at + 4 * k;
    const uint32_t v = m.At(a) | m.At(a + 1) << 8 | m.At(a + 2) << 16 | static_cast<uint32_t>(m.At(a + 3)) << 24;
    s += Printf("%08X%s", v, k % 8 == 7 ? "\r\n" : " ");
  }
  return s;
}

// Runs one section formatter on a full-sized buffer. The count it returns must leave out the
// terminator and match the text's length, since the sinks are handed a length and not a terminated
// string.
std::string Format(int (*fn)(char*, int, const TCrashSnapshot&), const TCrashSnapshot& s) {
  std::vector<char> buf(kSectionBufferBytes);
  const int n = fn(buf.data(), kSectionBufferBytes, s);
  EXPECT_EQ(n, static_cast<int>(std::strlen(buf.data())));
  return std::string(buf.data(), static_cast<size_t>(n));
}

// The snapshot only points at the memory, so m has to outlive it. Registers, code and address are
// left for the test to set.
TCrashSnapshot Snapshot32(const TFakeMemory& m) {
  TCrashSnapshot s;
  s.width = TLogWidth::k32;
  s.memory = &m;
  return s;
}

// Has no line end of its own: each register block starts with one, and when all blocks are
// discarded the section is these 24 characters alone.
const char kRegHeading[] = "---- reg point info ----";

}  // namespace

TEST(CrashLog, HeaderSectionIn32And64BitForms) {
  TLogHeader h;
  h.title = "Vorsum ver5.3.0";
  h.crash_time = {2024, 3, 9, 7, 5, 1};
  h.start_time = {2024, 3, 9, 7, 4, 59};
  h.os_info = "0a/00/4a65/00/00/100";
  h.module_base = 0x400000;
  h.exe_time = {2023, 12, 31, 23, 59, 58};
  h.exe_size = 1234567;
  h.build_date = "2024/03/01 10:00:00";
  h.self_digest = "00";
  const char* body =
      " Date        : 2024/03/09 07:05:01\r\n Start       : 2024/03/09 07:04:59\r\n"
      " OS Infos    : 0a/00/4a65/00/00/100\r\n Mod Addr    : %s\r\n"
      " Mod Date    : 2023/12/31 23:59:58\r\n Mod Size    : 1234567\r\n"
      " Build Date  : 2024/03/01 10:00:00\r\n Hash        : 00\r\n";
  char buf[kSectionBufferBytes];
  FormatHeaderSection(buf, sizeof buf, TLogWidth::k32, h);
  // Only the module address depends on the width: 8 digits in the 32-bit form, 16 in the 64-bit
  // form. The rest of the body is shared.
  EXPECT_EQ(buf, "------ Vorsum ver5.3.0 -----\r\n" + Printf(body, "00400000"));
  h.module_base = 0x7ff612340000;
  FormatHeaderSection(buf, sizeof buf, TLogWidth::k64, h);
  EXPECT_EQ(buf, "------ Vorsum ver5.3.0 -----\r\n" + Printf(body, "00007FF612340000"));

  // The title and the system text show at most 100 bytes.
  const std::string long_title(150, 't');
  h.title = long_title.c_str();
  FormatHeaderSection(buf, sizeof buf, TLogWidth::k32, h);
  // 7 characters stand before the title and 8 after it, line end included, so the comparison
  // covers the whole first line and shows that the cut title is still closed properly.
  EXPECT_EQ(std::string(buf).substr(0, 7 + 100 + 8), "------ " + std::string(100, 't') + " -----\r\n");
}

TEST(CrashLog, ExceptionSectionIn32And64BitForms) {
  TFakeMemory m;
  TCrashSnapshot s = Snapshot32(m);
  s.code = 0xC0000005;
  s.address = 0x401a2b;
  // Values in the order of the register indexes: the eight general ones, R8 to R15, then the
  // instruction pointer. Each general register has a value of its own, so two swapped columns
  // would show. In the output, addresses use upper-case hex digits and registers lower-case ones.
  const uint64_t v[kLogRegCount] = {1, 0x22, 0x333, 0x4444, 0x55555, 0x666666, 0x7777777, 0x0012ff80,
                                    8, 9, 10, 11, 12, 13, 14, 15, 0x401a2b};
  std::memcpy(s.regs, v, sizeof v);
  EXPECT_EQ(Format(FormatExceptionSection, s),
            " Code/Addr   : C0000005 / 00401A2B\r\n"
            " AX/BX/CX/DX : 00000001 / 00000022 / 00000333 / 00004444\r\n"
            " SI/DI/BP/SP : 00055555 / 00666666 / 07777777 / 0012ff80\r\n"
            "----- pre stack info ---\r\n");
  s.width = TLogWidth::k64;
  s.code = 0x80000003;
  s.address = 0x7ff6abcdef01;
  // A value that fills all 64 bits shows that no half is lost; the registers set above must come
  // out padded to 16 digits.
  s.regs[kAx] = 0xfedcba9876543210;
  EXPECT_EQ(Format(FormatExceptionSection, s),
            " Code/Addr   : 80000003 / 00007FF6ABCDEF01\r\n"
            " AX/BX/CX/DX : fedcba9876543210 / 0000000000000022 / 0000000000000333 / 0000000000004444\r\n"
            " SI/DI/BP/SP : 0000000000055555 / 0000000000666666 / 0000000007777777 / 000000000012ff80\r\n"
            " R8 - R11    : 0000000000000008 / 0000000000000009 / 000000000000000a / 000000000000000b\r\n"
            " R12 - R15   : 000000000000000c / 000000000000000d / 000000000000000e / 000000000000000f\r\n"
            "----- pre stack info ---\r\n");
}

TEST(CrashLog, MemoryLinesShowBytesInMemoryOrderStackBlocksShowValues) {
  TFakeMemory m;
  m.Add(0x1000, 0x400);
  // The same four bytes are looked at twice: the memory line shows them as they lie, 44332211, and
  // the stack block as the value 11223344.
  m.Put32(0x1100, 0x11223344);
  char buf[kSectionBufferBytes];
  AppendMemoryLine(buf, sizeof buf, 0x1100, "Eax", m);
  EXPECT_EQ(std::string(buf).substr(0, 12), "Eax 44332211");
  EXPECT_EQ(buf, MemoryLine(m, 0x1100, "Eax"));
  EXPECT_EQ(std::strlen(buf), 77u);

  const TCrashSnapshot s = Snapshot32(m);
  const int n = FormatStackBlock(buf, sizeof buf, s, 0x1100);
  EXPECT_EQ(std::string(buf).substr(0, 9), "11223344 ");
  EXPECT_EQ(buf, Block32(m, 0x1100));
  // Each line holds eight values of 8 digits. Seven are followed by a space and the last by CR LF:
  // 8 * 8 + 7 + 2 = 73.
  EXPECT_EQ(n, 8 * 73);

  // An unreadable unit is left out of its line; none readable gives the dots.
  TFakeMemory edge;
  // The line starts at 0x1ffc, four bytes below the region. Its first unit is skipped, those at
  // 0x2000 and 0x2004 are shown, and the five after them are skipped again.
  edge.Add(0x2000, 8);
  AppendMemoryLine(buf, sizeof buf, 0x1ffc, "   ", edge);
  EXPECT_EQ(buf, Printf("    %02x%02x%02x%02x %02x%02x%02x%02x\r\n", 1, 8, 15, 22, 29, 36, 43, 50));
  AppendMemoryLine(buf, sizeof buf, 0x3000, "Ebx", edge);
  EXPECT_EQ(std::string(buf), "Ebx ........\r\n");
}

// One register's block, by what can be read around its value; the other registers point nowhere.
TEST(CrashLog, RegisterBlocksAreKeptOrDiscardedByLength) {
  struct Case {
    const char* what;
    uint64_t eax;
    std::vector<std::pair<uint64_t, uint32_t>> regions;
    int block;  // the block's length in the section; 0: discarded
  };
  // A block is a line end and three lines. Full lines give 2 + 3 * 77 = 233. A line with no unit
  // has 14 characters, and so has one with a single unit, because eight dots are as wide as eight
  // digits. Nothing readable, one unit, and one unit in each of two lines thus all come to 44 and
  // are dropped; two units in one line give 2 + 14 + 23 + 14 = 53 and stay.
  const Case cases[] = {
      {"three readable lines", 0x5000, {{0x5000 - 32, 96}}, 233},
      {"register 0: nothing readable", 0, {}, 0},
      {"one readable unit", 0x5000, {{0x5000, 4}}, 0},
      {"two readable units in one line", 0x5000, {{0x5000, 8}}, 53},
      {"one unit in each of two lines", 0x5000, {{0x5000 - 4, 4}, {0x5000 + 32, 4}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TFakeMemory m;
    for (const auto& r : c.regions) m.Add(r.first, r.second);
    TCrashSnapshot s = Snapshot32(m);
    // This address lies outside the regions of all cases, so the other registers' blocks are
    // dropped and only Eax can add to the length.
    for (uint64_t& r : s.regs) r = 0x90000000;  // unreadable
    s.regs[kAx] = c.eax;
    const std::string text = Format(FormatRegisterSection, s);
    ASSERT_EQ(text.size(), std::strlen(kRegHeading) + static_cast<size_t>(c.block));
    if (c.block) {
      // Kept in 32 bits so that the line below the value is worked out with the same wrap as in
      // the 32-bit layout.
      const uint32_t v = static_cast<uint32_t>(c.eax);
      EXPECT_EQ(text, kRegHeading + std::string("\r\n") + MemoryLine(m, v - 32u, "   ") +
                          MemoryLine(m, v, "Eax") + MemoryLine(m, v + 32u, "   "));
    }
  }
}

TEST(CrashLog, NineReadableRegistersMakeA2121CharacterSectionHeldWhole) {
  TFakeMemory m;
  TCrashSnapshot s = Snapshot32(m);
  // The order in which the 32-bit section prints its blocks. The names below match it entry by
  // entry, so the two arrays must change together.
  const TLogReg order[] = {kAx, kBx, kCx, kDx, kSi, kDi, kBp, kSp, kIp};
  const char* names[] = {"Eax", "Ebx", "Ecx", "Edx", "Esi", "Edi", "Ebp", "Esp", "Eip"};
  std::string want = kRegHeading;
  for (int k = 0; k < 9; ++k) {
    const uint32_t v = 0x10000 + 0x1000 * static_cast<uint32_t>(k);
    // 96 bytes from 32 below the value cover exactly the three lines of its block. The values lie
    // 0x1000 apart, so the regions do not touch.
    m.Add(v - 32, 96);
    s.regs[order[k]] = v;
  }
  for (int k = 0; k < 9; ++k) {
    const uint32_t v = static_cast<uint32_t>(s.regs[order[k]]);
    want += "\r\n" + MemoryLine(m, v - 32, "   ") + MemoryLine(m, v, names[k]) + MemoryLine(m, v + 32, "   ");
  }
  // 24 characters of heading and nine blocks of 233 make 2121. The check guards the expected text
  // itself before it is compared.
  ASSERT_EQ(want.size(), 2121u);
  EXPECT_EQ(Format(FormatRegisterSection, s), want);

  // The 32-bit values wrap: a register just above 0 reads its "below" line at the top of memory.
  TFakeMemory top;
  // Two regions stand for the two ends of the 32-bit address space: Eax = 0 needs 0xffffffe0 to
  // 0xffffffff for the line below it, and 0 to 0x3f for the other two.
  top.Add(0xffffffe0, 32);
  top.Add(0, 64);
  TCrashSnapshot w = Snapshot32(top);
  for (uint64_t& r : w.regs) r = 0x90000000;
  w.regs[kAx] = 0;
  EXPECT_EQ(Format(FormatRegisterSection, w), kRegHeading + std::string("\r\n") + MemoryLine(top, 0xffffffe0, "   ") +
                                                  MemoryLine(top, 0, "Eax") + MemoryLine(top, 32, "   "));
}

TEST(CrashLog, SixtyFourBitRegisterSectionNamesAndFitsSeventeenBlocks) {
  TFakeMemory m;
  TCrashSnapshot s;
  s.width = TLogWidth::k64;
  s.memory = &m;
  for (int k = 0; k < kLogRegCount; ++k) {
    const uint64_t v = 0x7ff600000000 + 0x1000 * static_cast<uint64_t>(k);
    m.Add(v - 32, 96);
    s.regs[k] = v;
  }
  const std::string text = Format(FormatRegisterSection, s);
  // With all 17 registers pointing into readable memory the section is as long as it can get, and
  // that must be exactly the declared maximum.
  EXPECT_EQ(text.size(), static_cast<size_t>(kRegisterSectionMax));
  const char* names[] = {"Rax", "Rbx", "Rcx", "Rdx", "Rsi", "Rdi", "Rbp", "Rsp", "R8 ",
                         "R9 ", "R10", "R11", "R12", "R13", "R14", "R15", "Rip"};
  size_t at = 0;
  for (const char* name : names) {
    // Each search starts where the last name was found, so the names must appear in this order and
    // not merely somewhere in the text. "R8 " and "R9 " are padded to three characters like the
    // others.
    at = text.find(std::string("\r\n") + name + " ", at);
    EXPECT_NE(at, std::string::npos) << name;
  }
}

// The record's front part, section by section, for stacks of several shapes.
TEST(CrashLog, StackSectionsFollowWhatIsReadable) {
  struct Case {
    const char* what;
    uint32_t region_start, region_size, sp;
    bool pre_stack;
    int blocks;
  };
  // The block before the stack pointer is written only if all 256 bytes below it can be read, and
  // at most four blocks follow from it upwards. In the third row, sp is 300 bytes below the top:
  // one block of 256 fits, and the second would run past the end. In the second row, nothing below
  // sp is readable, so only the part before is lost.
  const Case cases[] = {
      {"middle of a large stack", 0x100000, 0x2000, 0x100800, true, 4},
      {"stack pointer at the lowest readable byte (as after an overflow)", 0x100000, 0x2000, 0x100000, false, 4},
      {"near the top: blocks that lie wholly in readable memory", 0x100000, 0x1000, 0x101000 - 300, true, 1},
      {"nothing readable at all", 0x100000, 0x100, 0x200000, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TFakeMemory m;
    m.Add(c.region_start, c.region_size);
    TCrashSnapshot s = Snapshot32(m);
    for (uint64_t& r : s.regs) r = 0x90000000;
    s.regs[kSp] = c.sp;
    TLogHeader h;
    TSections out;
    char buf[kSectionBufferBytes];
    WriteLogFront(out, buf, h, s);
    std::vector<std::string> want;
    // The header formatter takes a width and a header instead of a snapshot, so a lambda adapts it
    // to Format. A default header matches the untouched h given to WriteLogFront.
    want.push_back(Format([](char* b, int n, const TCrashSnapshot& x) { return FormatHeaderSection(b, n, x.width, TLogHeader()); }, s));
    want.push_back(Format(FormatExceptionSection, s));
    if (c.pre_stack) want.push_back(Block32(m, c.sp - 256));
    // This heading is written even when no block follows it, as in the last row.
    want.push_back("------- stack info -----\r\n");
    for (int k = 0; k < c.blocks; ++k) want.push_back(Block32(m, c.sp + 256 * static_cast<uint32_t>(k)));
    want.push_back(Format(FormatRegisterSection, s));  // Esp's block among them when it is readable
    // Comparing the lists checks the number of writes and their borders as well as the text.
    EXPECT_EQ(out.parts, want);
  }
}

TEST(CrashLog, BackTraceStartsAtTheFaultingFrameAndNamesModules) {
  TFakeMemory m;
  TCrashSnapshot s = Snapshot32(m);
  TFakeModules mods;
  // The second module has no name, and the list is not sorted by address, so a lookup cannot count
  // on the order.
  mods.list = {{0x400000, 0x10000, "vorsum.exe"}, {0x77000000, 0x100000, ""}, {0x76000000, 0x80000, "KERNEL32.DLL"}};
  const uint64_t frames[] = {0x401000, 0x402345, 0x76001234, 0x77000010, 0x12345678};
  char buf[kSectionBufferBytes];
  const std::string heading = "\r\n---- back trace info ----\r\n";
  const std::string lines_from_1 =
      " 0: 00402345 :     2345 : vorsum.exe\r\n"
      " 1: 76001234 :     1234 : KERNEL32.DLL\r\n"
      " 2: 77000010\r\n"   // module without a name
      " 3: 12345678\r\n";  // outside every module
  // The address equals the second frame, so the first is dropped and numbering starts at the
  // fault. The middle column is the offset in the module: 0x402345 - 0x400000 = 2345.
  s.address = 0x402345;
  FormatBackTrace(buf, sizeof buf, s, frames, 5, mods);
  EXPECT_EQ(buf, heading + lines_from_1);
  s.address = 0x999999;  // no frame equals it: from the first, numbered from 0
  FormatBackTrace(buf, sizeof buf, s, frames, 5, mods);
  EXPECT_EQ(buf, heading +
                     " 0: 00401000 :     1000 : vorsum.exe\r\n"
                     " 1: 00402345 :     2345 : vorsum.exe\r\n"
                     " 2: 76001234 :     1234 : KERNEL32.DLL\r\n"
                     " 3: 77000010\r\n"
                     " 4: 12345678\r\n");
  // Without frames the heading still appears, alone.
  FormatBackTrace(buf, sizeof buf, s, frames, 0, mods);
  EXPECT_EQ(buf, heading);
}

TEST(CrashLog, BackTraceSearchesTheFirst256ModulesAndStopsAt2047Characters) {
  TFakeMemory m;
  TCrashSnapshot s = Snapshot32(m);
  TFakeModules mods;
  // The modules lie edge to edge, 0x10000 bytes each, so number 200 starts at 0x10C80000 and
  // number 256 at 0x11000000. An address in the latter is inside a module of the list but must be
  // printed as if it were in none.
  for (uint64_t k = 0; k < 300; ++k) mods.list.push_back({0x10000000 + k * 0x10000, 0x10000, "m" + std::to_string(k) + ".dll"});
  mods.list[200].name = std::string(250, 'n');  // long names fill the section quickly
  const uint64_t frames[] = {0x10000000 + 200 * 0x10000 + 0x42, 0x10000000 + 255 * 0x10000,
                             0x10000000 + 256 * 0x10000};  // module 256 is not searched
  char buf[kSectionBufferBytes];
  FormatBackTrace(buf, sizeof buf, s, frames, 3, mods);
  EXPECT_EQ(buf, "\r\n---- back trace info ----\r\n 0: 10C80042 :       42 : " + std::string(250, 'n') +
                     "\r\n 1: 10FF0000 :        0 : m255.dll\r\n 2: 11000000\r\n");

  // A line here has 26 + 250 + 2 = 278 characters and the heading 29. Seven lines reach 1975, so
  // the limit of 2047 falls inside the eighth, and the text is cut there in mid-line.
  std::vector<uint64_t> many(62, 0x10000000 + 200 * 0x10000 + 0x42);
  std::string full = "\r\n---- back trace info ----\r\n";
  for (int k = 0; k < 62; ++k) full += Printf("%2d: 10C80042 :       42 : %s\r\n", k, std::string(250, 'n').c_str());
  const int n = FormatBackTrace(buf, sizeof buf, s, many.data(), 62, mods);
  EXPECT_EQ(n, 2047);
  EXPECT_EQ(std::string(buf), full.substr(0, 2047));
}

TEST(CrashLog, SixtyFourBitStackBlockHasFourLinesOfEightValues) {
  TFakeMemory m;
  m.Add(0x7ff000001000, 256);
  TCrashSnapshot s;
  s.width = TLogWidth::k64;
  s.memory = &m;
  char buf[kSectionBufferBytes];
  const int n = FormatStackBlock(buf, sizeof buf, s, 0x7ff000001000);
  // 256 bytes are 32 values of 8 bytes, eight to a line. Each takes 16 digits and a space, and the
  // CR LF that replaces a line's last space adds one more.
  EXPECT_EQ(n, 4 * (8 * 17 + 1));
  // The first word's bytes are 01 08 0f 16 1d 24 2b 32 in memory: the value reads backwards.
  EXPECT_EQ(std::string(buf).substr(0, 17), "322B241D160F0801 ");
}

namespace {

// A log file on a disk with room for `room` bytes in all; a write that does not fit puts in what
// fits and fails, as a full disk does.
class TFakeLogFile final : public TLogFile {
 public:
  std::string bytes;
  size_t room = 1 << 20;
  bool size_known = true;
  int64_t Size() override { return size_known ? static_cast<int64_t>(bytes.size()) : -1; }
  bool Append(const char* text, int length) override {
    // The inner min keeps the unsigned subtraction from wrapping when the file already holds more
    // than room. With 100 bytes stored and room for 110, an append of 30 puts in 10 and reports
    // failure.
    const size_t fits = std::min(static_cast<size_t>(length), room - std::min(room, bytes.size()));
    bytes.append(text, fits);
    return fits == static_cast<size_t>(length);
  }
  bool Truncate(int64_t size) override {
    // Cuts the file back to an earlier length, which is how a partly written record can be taken
    // out again.
    bytes.resize(static_cast<size_t>(size));
    return true;
  }
};

// One whole record of a snapshot with a readable stack, as the handlers write it.
void WriteRecord(TLogSink& sink) {
  TFakeMemory m;
  m.Add(0x100000, 0x2000);
  TCrashSnapshot s = Snapshot32(m);
  // All registers point into the middle of the stack, so each of their blocks is full and the
  // register section has its greatest 32-bit length.
  for (uint64_t& r : s.regs) r = 0x100800;
  TFakeModules mods;
  mods.list = {{0x100000, 0x2000, "vorsum.exe"}};
  const uint64_t frames[] = {0x100800, 0x100900};
  char buf[kSectionBufferBytes];
  // The front has to go out before the back, since together they make one record. Both use the
  // same buffer for their sections, one after another.
  WriteLogFront(sink, buf, TLogHeader(), s);
  WriteLogBack(sink, buf, s, frames, 2, mods);
}

}  // namespace

// A record that does not fit leaves the log as it was before it, so that the next one starts a
// line of its own; a log whose length cannot be told keeps what went in.
TEST(CrashLog, RecordThatDoesNotFitLeavesTheLogAsItWas) {
  // The record is first written to a sink that does not fail. The same snapshot gives the same
  // bytes each time, so their sum serves as the expected text and for working out how much room
  // each case gets.
  TSections whole;
  WriteRecord(whole);
  std::string record;
  for (const std::string& part : whole.parts) record += part;
  const std::string earlier = "an earlier record\r\n" + std::string(kLogClosingLine);
  struct Case {
    const char* what;
    size_t room;  // bytes the disk takes in all
    bool size_known;
    std::string want;
  };
  // Room is counted from the earlier text, so "- 1" leaves the record a single byte short, and
  // even then all of it must go. In the last row the length is unknown, there is no point to cut
  // back to, and the 10 bytes that fitted stay.
  const Case cases[] = {
      {"room for all of it", earlier.size() + record.size(), true, earlier + record},
      {"full inside the header", earlier.size() + 10, true, earlier},
      {"full inside the register section", earlier.size() + record.size() - 900, true, earlier},
      {"full before the closing line", earlier.size() + record.size() - 1, true, earlier},
      {"every write refused", earlier.size(), true, earlier},
      {"length not known", earlier.size() + 10, false, earlier + record.substr(0, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TFakeLogFile file;
    file.bytes = earlier;
    file.room = c.room;
    file.size_known = c.size_known;
    TRecordSink sink(&file);
    WriteRecord(sink);
    EXPECT_EQ(file.bytes, c.want);
    // Failure must be reported in all cases but the first, also when the log has been restored.
    EXPECT_EQ(sink.Failed(), c.want != earlier + record);
    // Room again: the next record follows whole.
    file.room = 1 << 20;
    // Each record gets a sink of its own, so the failure of the one before does not carry over.
    TRecordSink next(&file);
    WriteRecord(next);
    EXPECT_EQ(file.bytes, c.want + record);
  }
}
