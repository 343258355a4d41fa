// TOrderedRun: work done on worker threads, its results shown on the calling thread strictly in
// the order the work was handed out, so that a run hashing several files at once prints what a
// run hashing one at a time prints. Work may be kept in flight, several items at once on one
// thread, finished in any order. Once the run is stopped (by default: standard output could not
// be written) nothing more is started or shown.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/console.h"

class TOrderedRun {
 public:
  using Work = std::function<void(int worker)>;
  using Show = std::function<void()>;
  struct Item;
  // Tells the run that an item's work kept in flight is over. Called once, on the thread that
  // started the work.
  class Done {
   public:
    Done(TOrderedRun* run, Item* item) : run_(run), item_(item) {}
    void operator()() const {
      if (item_) run_->Finish(*item_);  // none for work run to its end at once
    }

   private:
    TOrderedRun* run_;
    Item* item_;
  };
  // Work that may still be under way when its call returns: it calls done once it is over, from
  // that call or from a later Pump of its thread's flight.
  using FlightWork = std::function<void(int worker, Done done)>;

  // What keeps several items' work in flight on one thread: each worker's (by its index), and
  // without workers the adding thread's (the first).
  class Flight {
   public:
    // Another item's work may be started.
    virtual bool Room() = 0;
    // Some work started is not over yet.
    virtual bool Busy() = 0;
    // Ends the work that is over, calling its done; with wait, first waits for some to be over
    // (only asked while Busy).
    virtual void Pump(bool wait) = 0;

   protected:
    ~Flight() = default;
  };

  // stopped tells, from any thread, that the run is ending.
  explicit TOrderedRun(bool (*stopped)() = &OutputWriteFailed) : stopped_(stopped) {}
  ~TOrderedRun();
  TOrderedRun(const TOrderedRun&) = delete;
  TOrderedRun& operator=(const TOrderedRun&) = delete;

  // The flights, one per worker, set before the run starts; they outlive it. Without them work
  // kept in flight is started the moment its item is added and must be over when its call
  // returns.
  void set_flights(std::vector<Flight*> flights) { flights_ = std::move(flights); }
  bool has_flights() const { return !flights_.empty(); }

  // Starts workers threads. With none, every item's work and show run the moment it is added, on
  // the adding thread: the one-file-at-a-time run (with a flight, its work is started there and
  // its show comes once it and every item before it are over). False when the system gave fewer threads (none
  // are left running then).
  bool Start(int workers);
  // Like Start, but the work runs on the adding thread, as with no workers, until it proves slow
  // enough to gain from them (on average 50 µs or more an item over 20 ms of work: cold or large
  // files, or a costly digest); then the workers start. Threads cost each small cached file more in
  // the kernel than they save, so a run that never needs them never has them. Where the system
  // gives no threads then, the run goes on on the adding thread.
  void StartOnDemand(int workers);
  // The clock StartOnDemand times the items with (tests give a clock of their own).
  using Clock = std::chrono::steady_clock::time_point (*)();
  void set_clock(Clock clock) { clock_ = clock; }
  int workers() const { return static_cast<int>(threads_.size()); }
  // The run is ending: what adds items should stop adding them.
  bool Stopped() const { return ended_ || stopped_(); }
  // Ends the run from the adding thread, as a lost output does: nothing more is started or shown.
  void End() { ended_ = true; }
  bool Ended() const { return ended_; }

  // Adds an item: work (may be empty) runs on some worker and is given that worker's index (0 when
  // there are no workers); show runs on the adding thread once the work is done and every item
  // added before has been shown. Shows whatever is ready, and waits while too many items are
  // outstanding, so that the walk never runs far ahead of the output. Once stopped, an item is
  // dropped as it comes.
  void Add(Work work, Show show);
  // Add for work kept in flight: started on its worker's flight as it has room.
  void AddInFlight(FlightWork work, Show show);
  // Shows every item added so far, waiting for their work. Once stopped, the work not started is
  // dropped and nothing more is shown; the work running is still waited for, since it may use
  // what the caller lent it.
  void Drain();

 private:
  void AddItem(Work work, FlightWork flight_work, Show show);
  // The adding thread's flight: the first, while no worker runs.
  Flight* OwnFlight() const { return threads_.empty() && !flights_.empty() ? flights_[0] : nullptr; }
  // Runs an item's work on the given worker's thread (its flight, if any): done at once, or
  // later by the flight. Once the run is stopped the work is dropped and the item done.
  void Begin(const std::shared_ptr<Item>& item, int worker);
  // Takes a worker's share of the queued work; with wait, waits for some first. False once the
  // run ends.
  bool Take(std::deque<std::shared_ptr<Item>>* taken, bool wait);
  void WorkerLoop(int index);
  // Marks an item's work done, waking the adding thread when it waits for one.
  void Finish(Item& item);
  // Shows the items at the head whose work is done, at most `most` of them; with wait, waits for
  // them until no more than keep items are left unshown, and shows no more than that.
  void ShowReady(bool wait, size_t keep, size_t most = SIZE_MAX);
  // Waits until the item's work is done.
  void WaitFor(const Item& item);
  // The stopped run's end: drops the work no worker has started, waits for the rest, forgets all.
  void DropAll();

  // While the workers wait to be started on demand: times the items added and starts the workers
  // once the items prove slow enough; true when they were started.
  bool StartedOnDemand();

  bool (*const stopped_)();
  int pending_ = 0;                   // workers to start on demand
  Clock clock_ = &std::chrono::steady_clock::now;
  std::chrono::steady_clock::time_point last_added_;
  std::chrono::steady_clock::duration batch_time_{};  // between the items added since the last look
  size_t batch_items_ = 0;
  std::atomic<bool> ended_{false};
  std::vector<std::thread> threads_;
  size_t window_ = 0;
  std::deque<std::shared_ptr<Item>> order_;  // unshown items in order; the adding thread's own
  std::vector<Flight*> flights_;

  std::mutex mu_;
  std::condition_variable work_cv_;  // work was queued, or the run ends
  std::condition_variable done_cv_;  // the awaited item's work is done
  std::deque<std::shared_ptr<Item>> todo_;  // work not yet taken by a worker
  size_t workers_ = 1;
  size_t idle_ = 0;                  // workers waiting for work
  size_t woken_ = 0;                 // of those, woken and not yet running
  std::atomic<const Item*> awaited_{nullptr};  // the item the adding thread waits for
  bool quit_ = false;
};

struct TOrderedRun::Item {
  Work work;
  FlightWork flight_work;
  Show show;
  std::atomic<bool> done{false};  // set by the worker once the work is over and let go of
};
