// The portable part of console output: line-end expansion for text files, a line to either stream,
// and the status line that every text written to its terminal passes.
#include "support/console.h"

#include <mutex>

std::function<void(const SysChar* text)> console_capture_for_test;

int ExpandLfToCrLf(const char* src, char* dst, int cap) {
  if (!src || !dst || cap <= 0) return 0;
  char* out = dst;
  char* const last = dst + cap - 1;  // stays free for the terminator
  for (int i = 0; i < cap && src[i] && out < last; ++i) {
    const bool bare_lf = src[i] == '\n' && (i == 0 || src[i - 1] != '\r');
    if (bare_lf && out + 1 < last) *out++ = '\r';
    *out++ = src[i];
  }
  *out = 0;
  return static_cast<int>(out - dst);
}

void PrintOn(Channel channel, const SysChar* text) {
  if (channel == Channel::kOut)
    ConsolePrintf(SYS_TEXT("%s"), text);
  else
    ErrPrint(text);
}

namespace {

std::mutex status_mu;        // held by a draw, and by a text written past the line
SysString status_text;       // on the terminal now; empty: nothing is
bool at_line_start = true;   // the last text written ended its line
bool status_hidden = false;  // no line is shown any more

}  // namespace

std::atomic<StatusTerminal*> StatusPause::status_terminal_{nullptr};

void SetStatusTerminal(StatusTerminal* terminal) {
  std::lock_guard<std::mutex> lock(status_mu);
  StatusTerminal* old = StatusPause::status_terminal_.load(std::memory_order_relaxed);
  if (old && !status_text.empty()) old->Erase();
  status_text.clear();
  at_line_start = true;
  StatusPause::status_terminal_.store(terminal, std::memory_order_relaxed);
}

void ShowStatus(const SysString& text) {
  std::lock_guard<std::mutex> lock(status_mu);
  StatusTerminal* t = StatusPause::status_terminal_.load(std::memory_order_relaxed);
  if (!t || !at_line_start || status_hidden || text == status_text) return;
  if (text.empty())
    t->Erase();
  else
    t->Draw(text.c_str());
  status_text = text;
}

void HideStatusForGood() {
  std::lock_guard<std::mutex> lock(status_mu);
  status_hidden = true;
  StatusTerminal* t = StatusPause::status_terminal_.load(std::memory_order_relaxed);
  if (t && !status_text.empty()) t->Erase();
  status_text.clear();
}

void StatusPause::Pause(StatusTerminal* t, bool to_output, const SysChar* text) {
  if (to_output && !t->OutputShares()) return;
  const size_t len = std::char_traits<SysChar>::length(text);
  const bool ends_line = len > 0 && text[len - 1] == '\n';
  status_mu.lock();
  held_ = t;
  if (!status_text.empty()) t->Erase();
  // A text that leaves the cursor inside its line gets no status line after it: that would be
  // written into the line.
  at_line_start = ends_line;
  if (!ends_line) status_text.clear();
}

void StatusPause::Resume() {
  if (!status_text.empty()) held_->Draw(status_text.c_str());
  status_mu.unlock();
}
