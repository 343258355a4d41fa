// The worker threads and the in-order showing of their results.
#include "app/ordered_run.h"

#include <system_error>

namespace {
// Items a worker may run ahead of the output: enough to keep every worker busy while one slow
// file holds the head back, few enough that the memory they hold stays small.
constexpr size_t kItemsPerWorker = 64;
}  // namespace

TOrderedRun::~TOrderedRun() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
    todo_.clear();  // work nobody started is dropped; what is running finishes first
  }
  work_cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

bool TOrderedRun::Start(int workers) {
  try {
    for (int k = 0; k < workers; ++k) threads_.emplace_back(&TOrderedRun::WorkerLoop, this, k);
  } catch (const std::system_error&) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      quit_ = true;
    }
    work_cv_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    quit_ = false;
    return false;
  }
  window_ = kItemsPerWorker * static_cast<size_t>(workers);
  return true;
}

void TOrderedRun::WorkerLoop(int index) {
  for (;;) {
    std::shared_ptr<Item> item;
    {
      std::unique_lock<std::mutex> lock(mu_);
      work_cv_.wait(lock, [this] { return quit_ || !todo_.empty(); });
      if (quit_) return;
      item = std::move(todo_.front());
      todo_.pop_front();
    }
    Work work = std::move(item->work);  // the adding thread no longer touches it
    if (!Stopped()) work(index);
    work = nullptr;  // what it holds goes before the item is marked done
    {
      std::lock_guard<std::mutex> lock(mu_);
      item->done = true;
    }
    done_cv_.notify_one();
  }
}

void TOrderedRun::Add(Work work, Show show) {
  if (Stopped()) return;
  if (threads_.empty()) {
    if (work) work(0);
    if (show && !Stopped()) show();
    return;
  }
  auto item = std::make_shared<Item>();
  item->show = std::move(show);
  item->done = !work;
  order_.push_back(item);
  if (work) {
    item->work = std::move(work);
    {
      std::lock_guard<std::mutex> lock(mu_);
      todo_.push_back(item);
    }
    work_cv_.notify_one();
  }
  ShowReady(order_.size() > window_, window_);
}

void TOrderedRun::Drain() { ShowReady(true, 0); }

void TOrderedRun::ShowReady(bool wait, size_t keep) {
  while (!order_.empty()) {
    if (Stopped()) return DropAll();
    const std::shared_ptr<Item> item = order_.front();
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (!item->done) {
        if (!wait || order_.size() <= keep) return;
        done_cv_.wait(lock, [&item] { return item->done; });
      }
    }
    order_.pop_front();
    if (item->show) item->show();
  }
}

void TOrderedRun::DropAll() {
  std::deque<std::shared_ptr<Item>> dropped;
  {
    std::unique_lock<std::mutex> lock(mu_);
    dropped.swap(todo_);  // no worker has taken these: nothing to wait for
    for (const std::shared_ptr<Item>& item : dropped) item->done = true;
    for (const std::shared_ptr<Item>& item : order_) done_cv_.wait(lock, [&item] { return item->done; });
  }
  order_.clear();
}
