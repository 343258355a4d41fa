// Scope guards for the kernel handles and mapped views of the crash report steps.
#pragma once

#include <windows.h>

// A kernel handle closed when it goes out of scope; null and INVALID_HANDLE_VALUE mean none.
class THandle {
 public:
  explicit THandle(HANDLE h = nullptr) : h_(h) {}
  ~THandle() {
    if (valid()) CloseHandle(h_);
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

// A mapped view unmapped when it goes out of scope.
class TMappedView {
 public:
  explicit TMappedView(void* view = nullptr) : view_(view) {}
  ~TMappedView() {
    if (view_) UnmapViewOfFile(view_);
  }
  TMappedView(const TMappedView&) = delete;
  TMappedView& operator=(const TMappedView&) = delete;
  const uint8_t* get() const { return static_cast<const uint8_t*>(view_); }

 private:
  void* view_;
};
