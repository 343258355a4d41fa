// The crash log's text, formatted from a snapshot of the faulting moment. Pure and free of
// allocation, locks and the C formatter, so that it can run inside an exception filter or a signal
// handler, and so that the 32-bit layout can be checked byte for byte on any machine.
#pragma once

#include <cstdint>

// The layouts: 32-bit x86 (values of 8 hex digits, Eax ... Eip) and x86-64 (16 digits,
// Rax ... R15, Rip).
enum class TLogWidth { k32, k64 };

// Register slots of a snapshot; a 32-bit snapshot uses kAx ... kSp and kIp only.
enum TLogReg {
  kAx, kBx, kCx, kDx, kSi, kDi, kBp, kSp,
  kR8, kR9, kR10, kR11, kR12, kR13, kR14, kR15,
  kIp,
  kLogRegCount
};

// The largest register section: its heading and 17 blocks of 233 characters.
constexpr int kRegisterHeadingLength = 24;
constexpr int kRegisterBlockLength = 233;
constexpr int kRegisterSectionMax = kRegisterHeadingLength + 17 * kRegisterBlockLength;  // 3985

// The bytes of the buffer every section is formatted in. The back trace is bounded to the first
// kBackTraceBytes of it; the register section must fit whole, and so sets the size.
constexpr int kBackTraceBytes = 2048;
constexpr int kSectionBufferBytes = 4096;
static_assert(kSectionBufferBytes > kRegisterSectionMax, "the register section is held whole");

struct TLogTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Answers whether a range can be read, and reads one that can.
class TMemoryReader {
 public:
  virtual bool Readable(uint64_t address, uint32_t length) const = 0;
  virtual void Read(uint64_t address, void* out, uint32_t length) const = 0;

 protected:
  ~TMemoryReader() = default;
};

// The loaded modules in enumeration order.
class TModuleList {
 public:
  virtual int Count() const = 0;
  // The module's range [base, base + size); false when it cannot be told.
  virtual bool Range(int index, uint64_t* base, uint64_t* size) const = 0;
  // Its base name into out (cap bytes, terminated); false when it cannot be told.
  virtual bool Name(int index, char* out, int cap) const = 0;

 protected:
  ~TModuleList() = default;
};

// Where the record's sections go, each in one call.
class TLogSink {
 public:
  virtual void Write(const char* text, int length) = 0;

 protected:
  ~TLogSink() = default;
};

// The log file as one record sees it: its length, appending to it, and cutting it back.
class TLogFile {
 public:
  // The length in bytes, or -1 when it cannot be told.
  virtual int64_t Size() = 0;
  // Appends the text at the end; false when not all of it went in (a full disk, a refused write).
  virtual bool Append(const char* text, int length) = 0;
  virtual bool Truncate(int64_t size) = 0;

 protected:
  ~TLogFile() = default;
};

// Writes one record into a log file: whole, or not at all. Made once the record's lock is held, it
// notes the log's length; a write that falls short cuts the log back to it and drops the rest of
// the record, so that the log never ends inside a record and the next one starts a line of its
// own. A null file drops everything.
class TRecordSink final : public TLogSink {
 public:
  explicit TRecordSink(TLogFile* file);
  void Write(const char* text, int length) override;
  // True once a write fell short.
  bool Failed() const { return failed_; }

 private:
  TLogFile* file_;
  int64_t start_;
  bool failed_ = false;
};

// The values prepared before the crash, and the crash time.
struct TLogHeader {
  const char* title = "";
  TLogTime crash_time, start_time;
  const char* os_info = "";
  uint64_t module_base = 0;
  TLogTime exe_time;
  uint32_t exe_size = 0;
  const char* build_date = "";
  const char* self_digest = "00";
};

struct TCrashSnapshot {
  TLogWidth width = TLogWidth::k32;
  uint32_t code = 0;         // exception code (the signal number on Linux)
  uint64_t address = 0;      // exception address (the fault address on Linux)
  uint64_t regs[kLogRegCount] = {};
  const TMemoryReader* memory = nullptr;
};

// Each formatter writes at most cap - 1 characters and a terminator into out and gives the length.
int FormatHeaderSection(char* out, int cap, TLogWidth width, const TLogHeader& h);
int FormatExceptionSection(char* out, int cap, const TCrashSnapshot& s);
// 256 bytes from address as words (8 lines of 8 values at 32 bits, 4 lines at 64 bits); the caller
// has checked that they are readable.
int FormatStackBlock(char* out, int cap, const TCrashSnapshot& s, uint64_t address);
// The 32 bytes from address in memory order, one readable 4-byte unit at a time.
int AppendMemoryLine(char* out, int cap, uint64_t address, const char* label,
                     const TMemoryReader& memory);
int FormatRegisterSection(char* out, int cap, const TCrashSnapshot& s);
// The frames from the one equal to the exception address (else the first), with their modules.
// cap is bounded to kBackTraceBytes.
int FormatBackTrace(char* out, int cap, const TCrashSnapshot& s, const uint64_t* frames,
                    int frame_count, const TModuleList& modules);

extern const char kLogClosingLine[];

// The record's first part, section by section: header, exception, pre-stack, stack, registers.
// buf has kSectionBufferBytes bytes.
void WriteLogFront(TLogSink& sink, char* buf, const TLogHeader& h, const TCrashSnapshot& s);
// The record's last part: back trace and closing line.
void WriteLogBack(TLogSink& sink, char* buf, const TCrashSnapshot& s, const uint64_t* frames,
                  int frame_count, const TModuleList& modules);
