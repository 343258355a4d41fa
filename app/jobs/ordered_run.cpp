// The worker threads and the in-order showing of their results. A hand-over that wakes a sleeping
// thread costs a system call and a switch, more than a small cached file costs to hash: so the
// adding thread wakes a worker only while one sleeps unwoken, a woken worker takes its share of
// all the work queued meanwhile, and the adding thread is woken only while it waits.
#include "app/jobs/ordered_run.h"

#include <system_error>

namespace {
// Items a worker may run ahead of the output: enough to keep every worker busy while one slow
// file holds the head back, few enough that the memory they hold stays small.
constexpr size_t kItemsPerWorker = 64;
// The most items a worker takes at once: enough to spare most wake-ups, few enough that a worker
// slowed by a large file holds back little of the output.
constexpr size_t kMostTaken = 16;
// Lines shown for each item added while the window has room: more than one, so that the output
// keeps up, and few, so that the workers never wait for a long run of lines to be written.
constexpr size_t kShownPerAdd = 2;
// Started on demand, the workers come once the work run on the adding thread has taken this long
// since the last look at least this long an item: a small cached file costs a few microseconds,
// a hand-over to a worker about as much again in the kernel, a file read from the device or a
// large one far more.
constexpr std::chrono::milliseconds kLookEvery{20};
constexpr std::chrono::microseconds kSlowItem{50};
// Items the adding thread lets wait for their show while it keeps work in flight itself: room for
// its flight's files and for the lines of those done meanwhile.
constexpr size_t kOwnWindow = 128;
}  // namespace

TOrderedRun::~TOrderedRun() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
    todo_.clear();  // work nobody started is dropped; what is running finishes first
  }
  work_cv_.notify_all();
  for (std::thread& t : threads_) t.join();
  // Work in flight here may use what the items lend it: it ends before they go.
  if (Flight* own = OwnFlight())
    while (own->Busy()) own->Pump(true);
}

bool TOrderedRun::Start(int workers) {
  workers_ = workers > 0 ? static_cast<size_t>(workers) : 1;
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

void TOrderedRun::StartOnDemand(int workers) {
  workers_ = 1;
  pending_ = workers > 1 ? workers : 0;
}

bool TOrderedRun::StartedOnDemand() {
  // One clock reading an item: the time from one item to the next holds its work, its line and
  // the walk between them, all of which a run without workers spends in turn.
  const auto now = clock_();
  if (batch_items_++) batch_time_ += now - last_added_;
  last_added_ = now;
  if (batch_time_ < kLookEvery) return false;
  const bool slow = batch_time_ >= kSlowItem * (batch_items_ - 1);
  batch_time_ = {};
  batch_items_ = 1;
  if (!slow) return false;
  const int workers = pending_;
  pending_ = 0;
  // The first worker takes over the adding thread's flight: what it holds is ended first.
  if (Flight* own = OwnFlight())
    while (own->Busy()) own->Pump(true);
  if (Start(workers)) return true;
  workers_ = 1;  // no threads to be had: the run goes on here
  return false;
}

bool TOrderedRun::Take(std::deque<std::shared_ptr<Item>>* taken, bool wait) {
  std::unique_lock<std::mutex> lock(mu_);
  while (wait && !quit_ && todo_.empty()) {
    ++idle_;
    work_cv_.wait(lock);
    --idle_;
    if (woken_) --woken_;
  }
  if (quit_) return false;
  // An even share of what is queued, so that workers woken together all get some.
  size_t n = (todo_.size() + workers_ - 1) / workers_;
  if (n > kMostTaken) n = kMostTaken;
  for (; n; --n) {
    taken->push_back(std::move(todo_.front()));
    todo_.pop_front();
  }
  return true;
}

void TOrderedRun::Begin(const std::shared_ptr<Item>& item, int worker) {
  if (item->flight_work) {
    FlightWork work = std::move(item->flight_work);  // the adding thread no longer touches it
    if (Stopped()) return Finish(*item);
    work(worker, Done(this, item.get()));
    return;
  }
  Work work = std::move(item->work);
  if (work && !Stopped()) work(worker);
  work = nullptr;  // what it holds goes before the item is marked done
  Finish(*item);
}

void TOrderedRun::WorkerLoop(int index) {
  Flight* const flight = static_cast<size_t>(index) < flights_.size() ? flights_[static_cast<size_t>(index)] : nullptr;
  std::deque<std::shared_ptr<Item>> taken;
  bool go_on = true;
  while (go_on) {
    // What was taken starts as the flight has room; work of its own kind runs to its end here.
    while (!taken.empty() && (!flight || !taken.front()->flight_work || flight->Room())) {
      Begin(taken.front(), index);
      taken.pop_front();
    }
    if (flight && flight->Busy()) {
      // More work is taken without waiting for it, so that the flight stays full; otherwise the
      // flight is waited for, and work queued meanwhile is taken once some of it is over.
      if (taken.empty()) go_on = Take(&taken, false);
      if (go_on && (taken.empty() || !flight->Room())) flight->Pump(true);
      continue;
    }
    go_on = Take(&taken, true);
  }
  // The run ends: work taken but not started is dropped, and the flight's waited for, since it
  // may use what the items lend it.
  for (const std::shared_ptr<Item>& item : taken) Finish(*item);
  if (flight)
    while (flight->Busy()) flight->Pump(true);
}

void TOrderedRun::Finish(Item& item) {
  item.done = true;
  // Either the adding thread sees the item done before it would wait for it, or this sees it
  // awaited; taking the lock makes sure it is inside its wait before it is woken.
  if (awaited_ == &item) {
    { std::lock_guard<std::mutex> lock(mu_); }
    done_cv_.notify_one();
  }
}

void TOrderedRun::WaitFor(const Item& item) {
  if (item.done) return;
  if (Flight* own = OwnFlight()) {
    // Without workers, everything not over is in this thread's own flight.
    while (!item.done && own->Busy()) own->Pump(true);
    return;
  }
  std::unique_lock<std::mutex> lock(mu_);
  awaited_ = &item;
  done_cv_.wait(lock, [&item] { return item.done.load(); });
  awaited_ = nullptr;
}

void TOrderedRun::Add(Work work, Show show) { AddItem(std::move(work), nullptr, std::move(show)); }

void TOrderedRun::AddInFlight(FlightWork work, Show show) { AddItem(nullptr, std::move(work), std::move(show)); }

void TOrderedRun::AddItem(Work work, FlightWork flight_work, Show show) {
  if (Stopped()) return;
  if (threads_.empty() && !(pending_ && StartedOnDemand())) {
    Flight* const own = OwnFlight();
    if (order_.empty() && !(own && flight_work)) {
      // One item at a time, nothing in flight before it: its work and show run now.
      if (work) work(0);
      if (flight_work) flight_work(0, Done(nullptr, nullptr));
      if (show && !Stopped()) show();
      return;
    }
    // Items in flight come before it: it is shown in its turn, once they are.
    auto item = std::make_shared<Item>();
    item->show = std::move(show);
    order_.push_back(item);
    item->work = std::move(work);
    item->flight_work = std::move(flight_work);
    if (own) {
      while (item->flight_work && !own->Room()) own->Pump(true);
      Begin(item, 0);
      own->Pump(false);
    } else {
      Begin(item, 0);
    }
    if (order_.size() > kOwnWindow)
      ShowReady(true, kOwnWindow / 2);
    else
      ShowReady(false, 0);
    return;
  }
  auto item = std::make_shared<Item>();
  item->show = std::move(show);
  item->done = !work && !flight_work;
  order_.push_back(item);
  if (!item->done) {
    item->work = std::move(work);
    item->flight_work = std::move(flight_work);
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      todo_.push_back(item);
      if (idle_ > woken_) {
        ++woken_;
        wake = true;
      }
    }
    if (wake) work_cv_.notify_one();
  }
  // A full window is let down to half of it before the walk goes on, not by one item at a time;
  // otherwise a few lines are shown for each item added, so that the walk keeps the workers fed
  // instead of stopping to show a long run of lines.
  if (order_.size() > window_)
    ShowReady(true, window_ / 2);
  else
    ShowReady(false, 0, kShownPerAdd);
}

void TOrderedRun::Drain() { ShowReady(true, 0); }

void TOrderedRun::ShowReady(bool wait, size_t keep, size_t most) {
  for (; !order_.empty() && most; --most) {
    if (Stopped()) return DropAll();
    if (wait && order_.size() <= keep) return;
    const std::shared_ptr<Item> item = order_.front();
    if (!item->done) {
      if (!wait) return;
      // The last item that has to be shown is waited for first: the ones before it are mostly
      // done by then, so that one wake-up serves many.
      WaitFor(*order_[order_.size() - keep - 1]);
      WaitFor(*item);
    }
    order_.pop_front();
    if (item->show) item->show();
  }
}

void TOrderedRun::DropAll() {
  std::deque<std::shared_ptr<Item>> dropped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    dropped.swap(todo_);  // no worker has taken these: nothing to wait for
  }
  for (const std::shared_ptr<Item>& item : dropped) item->done = true;
  for (const std::shared_ptr<Item>& item : order_) WaitFor(*item);
  order_.clear();
}
