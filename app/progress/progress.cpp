// The progress display's portable part: the line's text and fitting, the rate, the draw clock and
// the drawing thread.
#include "app/progress/progress.h"

#include <chrono>
#include <system_error>
#include <type_traits>

void ProgressSlot::Begin(SysString shown, uint64_t file_size) {
  file_done.store(0, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(mu);
  name = std::move(shown);
  size = file_size;
  busy = true;
}

void ProgressSlot::End() {
  files.store(files.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(mu);
  busy = false;
}

int CodePointColumns(uint32_t c) {
  // Marks drawn onto the character before them, and the invisible joiners and selectors.
  static const struct {
    uint32_t first, last;
  } joined[] = {{0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
                {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1160, 0x11FF}, {0x1AB0, 0x1AFF},
                {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0x302A, 0x302D}, {0x3099, 0x309A},
                {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xE0100, 0xE01EF}};
  static const struct {
    uint32_t first, last;
  } wide[] = {{0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
              {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F}, {0xFF00, 0xFF60},
              {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
              {0x20000, 0x3FFFD}};
  for (const auto& r : joined)
    if (c >= r.first && c <= r.last) return kTerminalJoinsMarks ? 0 : 1;
  for (const auto& r : wide)
    if (c >= r.first && c <= r.last) return 2;
  return 1;
}

namespace {

// One character of a name as it is shown: its units in the text, and its columns.
struct Shown {
  size_t begin, end;
  int columns;
  bool replaced;  // shown as '?'
};

// The next character of s from k on: UTF-8 on systems whose text is bytes, UTF-16 elsewhere.
// Malformed input (a stray byte, a lone surrogate) is one replaced unit.
Shown NextShown(const SysString& s, size_t k) {
  uint32_t c = static_cast<std::make_unsigned_t<SysChar>>(s[k]);
  size_t n = 1;
  bool bad = false;
  if constexpr (sizeof(SysChar) == 1) {
    if (c >= 0x80) {
      n = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
      bad = n == 0 || k + n > s.size();
      if (!bad) {
        c &= 0x7Fu >> n;
        for (size_t j = 1; j < n && !bad; ++j) {
          const uint32_t b = static_cast<unsigned char>(s[k + j]);
          bad = (b & 0xC0) != 0x80;
          c = c << 6 | (b & 0x3F);
        }
        // Overlong forms, surrogates and values past the last code point are no characters.
        bad = bad || (n == 3 && (c < 0x800 || (c >= 0xD800 && c < 0xE000))) || (n == 4 && (c < 0x10000 || c > 0x10FFFF));
      }
      if (bad) n = 1;
    }
  } else {
    const uint32_t d = k + 1 < s.size() ? static_cast<std::make_unsigned_t<SysChar>>(s[k + 1]) : 0;
    if (c >= 0xD800 && c < 0xDC00 && d >= 0xDC00 && d < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
      n = 2;
    } else {
      bad = c >= 0xD800 && c < 0xE000;
    }
  }
  bad = bad || c < 0x20 || (c >= 0x7F && c < 0xA0);
  return Shown{k, k + n, bad ? 1 : CodePointColumns(c), bad};
}

void Append(SysString* out, const SysString& s, const Shown& ch) {
  if (ch.replaced)
    *out += '?';
  else
    out->append(s, ch.begin, ch.end - ch.begin);
}

}  // namespace

SysString FitName(const SysString& name, int columns) {
  std::vector<Shown> chars;
  int total = 0;
  for (size_t k = 0; k < name.size();) {
    chars.push_back(NextShown(name, k));
    total += chars.back().columns;
    k = chars.back().end;
  }
  SysString out;
  if (total <= columns) {
    for (const Shown& ch : chars) Append(&out, name, ch);
    return out;
  }
  const int dots = 3;
  if (columns <= dots) return SysString(static_cast<size_t>(columns > 0 ? columns : 0), '.');
  // The end of a path (the file's name) says more than its start: it gets the larger half.
  const int room = columns - dots;
  const int head_room = room / 2;
  int tail_room = room - head_room;
  size_t head = 0;
  for (int used = 0; head < chars.size() && used + chars[head].columns <= head_room; ++head)
    used += chars[head].columns;
  size_t tail = chars.size();
  for (int used = 0; tail > head && used + chars[tail - 1].columns <= tail_room; --tail)
    used += chars[tail - 1].columns;
  // Marks whose character was left out would sit on the dots.
  while (tail < chars.size() && chars[tail].columns == 0) ++tail;
  for (size_t k = 0; k < head; ++k) Append(&out, name, chars[k]);
  out += SYS_TEXT("...");
  for (size_t k = tail; k < chars.size(); ++k) Append(&out, name, chars[k]);
  return out;
}

SysString HumanBytes(uint64_t bytes) {
  if (bytes < 1024) return FormatSysString(SYS_TEXT("%llu B"), static_cast<unsigned long long>(bytes));
  static const SysChar* const units[] = {SYS_TEXT("KiB"), SYS_TEXT("MiB"), SYS_TEXT("GiB"), SYS_TEXT("TiB"),
                                         SYS_TEXT("PiB"), SYS_TEXT("EiB")};
  double v = static_cast<double>(bytes) / 1024.0;
  size_t u = 0;
  // 1023.96 KiB would print as "1024.0 KiB": such a value is shown in the next unit.
  while (v >= 1023.95 && u + 1 < sizeof units / sizeof *units) {
    v /= 1024.0;
    ++u;
  }
  return FormatSysString(SYS_TEXT("%.1f %s"), v, units[u]);
}

SysString StatusText(const ProgressFigures& f, int width) {
  const int columns = width - 1;  // the last column is never written
  if (columns <= 0) return SysString();
  SysString text = FormatSysString(SYS_TEXT("%llu file%s, %s, %s/s"), static_cast<unsigned long long>(f.files),
                                   f.files == 1 ? SYS_TEXT("") : SYS_TEXT("s"), HumanBytes(f.bytes).c_str(),
                                   HumanBytes(f.rate).c_str());
  SysString share;
  if (!f.name.empty() && f.size >= kShareShownFrom)
    share = FormatSysString(SYS_TEXT(" %d%%"), static_cast<int>((f.done < f.size ? f.done : f.size) * 100 / f.size));
  // The counts and the share are plain ASCII, one column a unit.
  const int fixed = static_cast<int>(text.size());
  const int name_room = columns - fixed - 2 - static_cast<int>(share.size());
  // The name is fitted by columns, so the line is full at most; only counts alone can be too long,
  // and those are cut by units, which are columns there.
  if (!f.name.empty() && name_room >= 8)
    text += SYS_TEXT("  ") + FitName(f.name, name_room) + share;
  else if (fixed > columns)
    text.resize(static_cast<size_t>(columns));
  return text;
}

ProgressFigures GatherFigures(std::vector<ProgressSlot>& slots) {
  ProgressFigures f;
  bool any = false;
  for (ProgressSlot& s : slots) {
    f.bytes += s.bytes.load(std::memory_order_relaxed);
    f.files += s.files.load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(s.mu);
    if (!s.busy || (any && s.size <= f.size)) continue;
    any = true;
    f.name = s.name;
    f.size = s.size;
    f.done = s.file_done.load(std::memory_order_relaxed);
  }
  return f;
}

void RateMeter::Add(uint64_t ms, uint64_t bytes) {
  samples_.push_back(Sample{ms, bytes});
  // The oldest sample kept is the last one at least a window old, so the window is always covered.
  size_t drop = 0;
  while (drop + 1 < samples_.size() && ms - samples_[drop + 1].ms >= kWindowMs) ++drop;
  samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(drop));
}

uint64_t RateMeter::rate() const {
  if (samples_.size() < 2) return 0;
  const Sample& a = samples_.front();
  const Sample& b = samples_.back();
  if (b.ms <= a.ms || b.bytes < a.bytes) return 0;
  return static_cast<uint64_t>(static_cast<double>(b.bytes - a.bytes) * 1000.0 / static_cast<double>(b.ms - a.ms));
}

bool DrawClock::Due(uint64_t ms) {
  if (ms < kFirstMs || (drawn_ && ms - last_ < kRedrawMs)) return false;
  drawn_ = true;
  last_ = ms;
  return true;
}

std::unique_ptr<ProgressTerminal> ChooseProgressTerminal(ProgressChoice choice,
                                                         std::unique_ptr<ProgressTerminal> (*open)()) {
  if (choice == ProgressChoice::kOff) return nullptr;
  std::unique_ptr<ProgressTerminal> terminal = open();
  if (terminal && choice == ProgressChoice::kAuto && terminal->OutputIsPipe()) return nullptr;
  return terminal;
}

TProgress::TProgress(std::unique_ptr<ProgressTerminal> terminal, int slots) : terminal_(std::move(terminal)) {
  if (!terminal_) return;
  slots_ = std::vector<ProgressSlot>(static_cast<size_t>(slots > 0 ? slots : 1));
  SetStatusTerminal(terminal_.get());
  try {
    thread_ = std::thread(&TProgress::Loop, this);
  } catch (const std::system_error&) {
    // A run without its display is still the run.
    SetStatusTerminal(nullptr);
  }
}

void TProgress::Stop() {
  if (!terminal_) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  SetStatusTerminal(nullptr);  // erases the line
  terminal_.reset();
}

void TProgress::Loop() {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  RateMeter meter;
  DrawClock clock;
  meter.Add(0, 0);
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    const auto ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    // Wakes on the draw clock's steps: the first second, then a redraw's interval.
    const uint64_t next = ms < DrawClock::kFirstMs ? DrawClock::kFirstMs : ms + DrawClock::kRedrawMs;
    if (cv_.wait_until(lock, start + std::chrono::milliseconds(next), [this] { return stop_; })) return;
    const auto now = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    ProgressFigures f = GatherFigures(slots_);
    meter.Add(now, f.bytes);
    if (!clock.Due(now)) continue;
    f.rate = meter.rate();
    lock.unlock();
    const int width = terminal_->Width();
    ShowStatus(StatusText(f, width > 0 ? width : 80));  // a terminal that does not say: the usual 80
    lock.lock();
  }
}
