// The crash log's sections from a snapshot: a small bounded appender instead of the C formatter,
// which may allocate or take locks and so has no place in a crash path.
#include "crash/crash_log.h"

namespace {

// Appends to a terminated text of at most cap - 1 characters; what does not fit is cut.
class TOut {
 public:
  // With start the text goes on at that offset and anything after it is cut. A cap of 0 stores
  // nothing, not even the terminator.
  TOut(char* buf, int cap, int start = 0) : buf_(buf), cap_(cap), len_(start) {
    if (len_ < cap_) buf_[len_] = 0;
  }

  // The other appends all end here, so the bound and the terminator are kept in this one place.
  // With a cap of 10, nine characters go in and the tenth byte stays the terminator.
  void Char(char c) {
    if (len_ + 1 >= cap_) return;
    buf_[len_++] = c;
    buf_[len_] = 0;
  }
  // At most max characters of s.
  void Text(const char* s, int max = 0x7fffffff) {
    for (int k = 0; s && s[k] && k < max; ++k) Char(s[k]);
  }
  // Hexadecimal, zero-padded to digits (at least one digit).
  void Hex(uint64_t v, int digits, bool upper) {
    // Digits come out lowest first, so they are collected in t and written backwards. The loop
    // body runs before its test, which gives zero its one digit. The width is a minimum and cuts
    // nothing: 0x1A with 4 digits becomes 001A, and with 1 digit stays 1A.
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char t[16];
    int n = 0;
    do {
      t[n++] = set[v & 15];
      v >>= 4;
    } while (v && n < 16);
    for (int k = n; k < digits; ++k) Char('0');
    while (n) Char(t[--n]);
  }
  // Lower-case hexadecimal right-aligned in width with spaces.
  void HexRight(uint64_t v, int width) {
    // Counts the hex digits first, with n == 0 forcing one for zero. 0x1234 in width 8 has four
    // digits, so four spaces precede it.
    int n = 0;
    for (uint64_t w = v; n == 0 || w; w >>= 4) ++n;
    for (int k = n; k < width; ++k) Char(' ');
    Hex(v, 1, false);
  }
  // Decimal, padded to width with pad (a '0' goes after the sign).
  void Dec(int64_t v, int width = 0, char pad = ' ') {
    char t[24];
    int n = 0;
    // Negating in unsigned arithmetic keeps the most negative value defined, whose magnitude does
    // not fit in int64_t.
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    do {
      t[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u);
    // The sign counts towards the width: -5 in width 4 gives two spaces and -5, or -005 when the
    // pad is '0'.
    const int used = n + (v < 0);
    if (pad == ' ')
      for (int k = used; k < width; ++k) Char(' ');
    if (v < 0) Char('-');
    if (pad == '0')
      for (int k = used; k < width; ++k) Char('0');
    while (n) Char(t[--n]);
  }
  // A pointer-sized value: 8 or 16 upper-case digits.
  void Pointer(uint64_t v, TLogWidth w) { Hex(v, w == TLogWidth::k64 ? 16 : 8, true); }
  // A register value in lower case at the layout's full width.
  void Value(uint64_t v, TLogWidth w) { Hex(v, w == TLogWidth::k64 ? 16 : 8, false); }
  // The year is not padded, so an all-zero time prints as 0/00/00 00:00:00.
  void Time(const TLogTime& t) {
    Dec(t.year);
    Char('/');
    Dec(t.month, 2, '0');
    Char('/');
    Dec(t.day, 2, '0');
    Char(' ');
    Dec(t.hour, 2, '0');
    Char(':');
    Dec(t.minute, 2, '0');
    Char(':');
    Dec(t.second, 2, '0');
  }

  int len() const { return len_; }
  // Also moves the end forward, over text that another function has already put into the buffer
  // behind len_; FormatRegisterSection relies on this.
  void Truncate(int len) {
    len_ = len;
    if (len_ < cap_) buf_[len_] = 0;
  }

 private:
  char* buf_;
  int cap_;
  int len_;
};

bool Wide(const TCrashSnapshot& s) { return s.width == TLogWidth::k64; }

// Address arithmetic is done in 64 bits, and this brings it back to the layout's width. With a
// 32-bit stack pointer of 0x10, sp - 256 becomes 0xFFFFFF10 instead of a value with its upper half
// set.
uint64_t Wrap(uint64_t v, TLogWidth w) { return w == TLogWidth::k64 ? v : v & 0xffffffffu; }

uint32_t WordBytes(TLogWidth w) { return w == TLogWidth::k64 ? 8 : 4; }

// The register values of the exception section, by line: label and four slots.
struct TRegLine {
  const char* label;
  TLogReg regs[4];
};
// FormatExceptionSection takes the first two lines for 32 bits and all four for 64, so the 64-bit
// lines must stay last.
constexpr TRegLine kRegLines[] = {
    {" AX/BX/CX/DX : ", {kAx, kBx, kCx, kDx}},
    {" SI/DI/BP/SP : ", {kSi, kDi, kBp, kSp}},
    {" R8 - R11    : ", {kR8, kR9, kR10, kR11}},  // these two lines on 64 bits only
    {" R12 - R15   : ", {kR12, kR13, kR14, kR15}},
};

// The register blocks in their order, with their labels.
struct TRegName {
  TLogReg reg;
  // Three characters, padded where shorter: AppendMemoryLine writes at most three, and the memory
  // columns line up only if the label fills them.
  const char* name;
};
constexpr TRegName kRegs32[] = {{kAx, "Eax"}, {kBx, "Ebx"}, {kCx, "Ecx"}, {kDx, "Edx"}, {kSi, "Esi"},
                                {kDi, "Edi"}, {kBp, "Ebp"}, {kSp, "Esp"}, {kIp, "Eip"}};
constexpr TRegName kRegs64[] = {
    {kAx, "Rax"}, {kBx, "Rbx"}, {kCx, "Rcx"}, {kDx, "Rdx"}, {kSi, "Rsi"}, {kDi, "Rdi"},
    {kBp, "Rbp"}, {kSp, "Rsp"}, {kR8, "R8 "}, {kR9, "R9 "}, {kR10, "R10"}, {kR11, "R11"},
    {kR12, "R12"}, {kR13, "R13"}, {kR14, "R14"}, {kR15, "R15"}, {kIp, "Rip"}};

}  // namespace

const char kLogClosingLine[] = "------------------------\r\n\r\n";

int FormatHeaderSection(char* out, int cap, TLogWidth width, const TLogHeader& h) {
  TOut o(out, cap);
  o.Text("------ ");
  o.Text(h.title, 100);
  o.Text(" -----\r\n Date        : ");
  o.Time(h.crash_time);
  o.Text("\r\n Start       : ");
  o.Time(h.start_time);
  o.Text("\r\n OS Infos    : ");
  o.Text(h.os_info, 100);
  o.Text("\r\n Mod Addr    : ");
  o.Pointer(h.module_base, width);
  o.Text("\r\n Mod Date    : ");
  o.Time(h.exe_time);
  o.Text("\r\n Mod Size    : ");
  o.Dec(static_cast<int32_t>(h.exe_size));  // as a signed 32-bit count, like the other builds
  o.Text("\r\n Build Date  : ");
  o.Text(h.build_date);
  o.Text("\r\n Hash        : ");
  o.Text(h.self_digest);
  o.Text("\r\n");
  return o.len();
}

int FormatExceptionSection(char* out, int cap, const TCrashSnapshot& s) {
  TOut o(out, cap);
  o.Text(" Code/Addr   : ");
  o.Hex(s.code, 1, true);
  o.Text(" / ");
  o.Pointer(Wrap(s.address, s.width), s.width);
  o.Text("\r\n");
  const int lines = Wide(s) ? 4 : 2;
  for (int l = 0; l < lines; ++l) {
    o.Text(kRegLines[l].label);
    for (int k = 0; k < 4; ++k) {
      if (k) o.Text(" / ");
      o.Value(Wrap(s.regs[kRegLines[l].regs[k]], s.width), s.width);
    }
    o.Text("\r\n");
  }
  o.Text("----- pre stack info ---\r\n");
  return o.len();
}

// Prints 256 bytes as words, eight to a line: four lines of 64-bit words or eight lines of 32-bit
// ones. The address is wrapped for each word, so a block may run past the top of a 32-bit address
// space.
int FormatStackBlock(char* out, int cap, const TCrashSnapshot& s, uint64_t address) {
  TOut o(out, cap);
  const uint32_t size = WordBytes(s.width);
  const int words = static_cast<int>(256 / size);
  for (int k = 0; k < words; ++k) {
    // Zeroed for each word, because the result of Read is not looked at and an earlier word's
    // bytes must not show up again.
    uint8_t b[8] = {};
    s.memory->Read(Wrap(address + static_cast<uint64_t>(k) * size, s.width), b, size);
    uint64_t v = 0;
    // Starts at the highest byte: 78 56 34 12 in memory gives 12345678.
    for (uint32_t i = size; i-- > 0;) v = v << 8 | b[i];  // little-endian words
    o.Pointer(v, s.width);
    o.Text(k % 8 == 7 ? "\r\n" : " ");
  }
  return o.len();
}

// Shows 32 bytes as eight units of four. An unreadable unit is skipped without a gap, so the later
// ones move left and a column does not tell the address.
int AppendMemoryLine(char* out, int cap, uint64_t address, const char* label,
                     const TMemoryReader& memory) {
  TOut o(out, cap);
  o.Text(label, 3);
  for (uint64_t k = 0; k < 8; ++k) {
    const uint64_t unit = address + 4 * k;
    if (!memory.Readable(unit, 4)) continue;
    uint8_t b[4];
    memory.Read(unit, b, 4);
    o.Char(' ');
    for (uint8_t byte : b) o.Hex(byte, 2, false);
  }
  // The label takes 3 characters and a unit 9, so a length below 10 means that no unit was
  // written. The dots take the width of one unit.
  if (o.len() < 10) o.Text(" ........");
  o.Text("\r\n");
  return o.len();
}

int FormatRegisterSection(char* out, int cap, const TCrashSnapshot& s) {
  TOut o(out, cap);
  o.Text("---- reg point info ----");
  const TRegName* regs = Wide(s) ? kRegs64 : kRegs32;
  // These counts must match the lengths of kRegs64 and kRegs32.
  const int count = Wide(s) ? 17 : 9;
  for (int r = 0; r < count; ++r) {
    // Marks where the block begins, so that it can be taken back whole. A line with one unit or
    // none is 14 characters, and three of them with the leading line break make 44, below the
    // limit of 50; a line with two units brings the block to at least 53.
    const int start = o.len();
    const uint64_t v = s.regs[regs[r].reg];
    o.Text("\r\n");
    const uint64_t at[3] = {v - 32, v, v + 32};
    const char* labels[3] = {"   ", regs[r].name, "   "};
    for (int l = 0; l < 3; ++l) {
      const int used = o.len();
      if (used >= cap) break;
      // The line is written straight into the rest of out, behind this appender's back; Truncate
      // then takes its length over.
      o.Truncate(used + AppendMemoryLine(out + used, cap - used, Wrap(at[l], s.width), labels[l],
                                         *s.memory));
    }
    // A block with at most one readable unit tells nothing: it gives way to the next one.
    if (o.len() - start < 50) o.Truncate(start);
  }
  return o.len();
}

int FormatBackTrace(char* out, int cap, const TCrashSnapshot& s, const uint64_t* frames,
                    int frame_count, const TModuleList& modules) {
  if (cap > kBackTraceBytes) cap = kBackTraceBytes;
  TOut o(out, cap);
  // The register section can end right after its title, without a line break, when all its blocks
  // were dropped; the leading break here closes that line.
  o.Text("\r\n---- back trace info ----\r\n");
  if (frame_count <= 0) return o.len();
  // The trace begins at the frame that equals the crash address, and frames before it are left
  // out. Without such a frame it begins at the first one. Numbering starts at 0 either way.
  int first = 0;
  for (int k = 0; k < frame_count; ++k)
    if (Wrap(frames[k], s.width) == Wrap(s.address, s.width)) {
      first = k;
      break;
    }
  const int module_count = modules.Count() < 256 ? modules.Count() : 256;
  for (int k = first, line = 0; k < frame_count; ++k, ++line) {
    if (o.len() >= kBackTraceBytes - 1) break;
    const uint64_t pc = Wrap(frames[k], s.width);
    uint64_t base = 0, size = 0;
    int found = -1;
    // Testing pc - base < size after pc >= base cannot overflow, as base + size could. The loop
    // stops at the match, so base still belongs to that module when the offset is printed.
    for (int m = 0; m < module_count; ++m)
      if (modules.Range(m, &base, &size) && pc >= base && pc - base < size) {
        found = m;
        break;
      }
    char name[260];
    o.Dec(line, 2, ' ');
    o.Text(": ");
    o.Pointer(pc, s.width);
    if (found >= 0 && modules.Name(found, name, sizeof name)) {
      o.Text(" : ");
      o.HexRight(pc - base, 8);
      o.Text(" : ");
      o.Text(name);
    }
    o.Text("\r\n");
  }
  return o.len();
}

// Each section is formatted into the same buf and written out before the next overwrites it. The
// buffer must hold kSectionBufferBytes.
void WriteLogFront(TLogSink& sink, char* buf, const TLogHeader& h, const TCrashSnapshot& s) {
  sink.Write(buf, FormatHeaderSection(buf, kSectionBufferBytes, s.width, h));
  sink.Write(buf, FormatExceptionSection(buf, kSectionBufferBytes, s));
  // The title for the 256 bytes below the stack pointer is already out, as the last line of the
  // exception section; the block follows only if that whole range is readable.
  const uint64_t sp = s.regs[kSp];
  if (s.memory->Readable(Wrap(sp - 256, s.width), 256))
    sink.Write(buf, FormatStackBlock(buf, kSectionBufferBytes, s, Wrap(sp - 256, s.width)));
  static const char kStackLine[] = "------- stack info -----\r\n";
  sink.Write(kStackLine, sizeof kStackLine - 1);
  // Up to 1024 bytes from the stack pointer upwards, ending at the first block that is not wholly
  // readable.
  for (uint64_t k = 0; k < 4; ++k) {
    const uint64_t at = Wrap(sp + 256 * k, s.width);
    if (!s.memory->Readable(at, 256)) break;
    sink.Write(buf, FormatStackBlock(buf, kSectionBufferBytes, s, at));
  }
  sink.Write(buf, FormatRegisterSection(buf, kSectionBufferBytes, s));
}

// Ends the record that WriteLogFront began, so it must come after it on the same sink. Here buf
// must hold kBackTraceBytes.
void WriteLogBack(TLogSink& sink, char* buf, const TCrashSnapshot& s, const uint64_t* frames,
                  int frame_count, const TModuleList& modules) {
  sink.Write(buf, FormatBackTrace(buf, kBackTraceBytes, s, frames, frame_count, modules));
  sink.Write(kLogClosingLine, sizeof kLogClosingLine - 1);
}

// Takes the file's length before anything of the record is appended, as the point to cut back to;
// -1 means there is none.
TRecordSink::TRecordSink(TLogFile* file) : file_(file), start_(file ? file->Size() : -1) {}

void TRecordSink::Write(const char* text, int length) {
  if (!file_ || failed_ || length <= 0) return;
  if (file_->Append(text, length)) return;
  // Stays set, so later sections are dropped instead of following a record that has lost its
  // beginning.
  failed_ = true;
  // A log whose length was not known cannot be cut back: it keeps what went in.
  if (start_ >= 0) file_->Truncate(start_);
}
