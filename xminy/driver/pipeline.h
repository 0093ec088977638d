// The difference run's fields on their way from the inputs to the output.
// Reading, writing, the listing and every end stay on the run's own thread,
// in the order of a run that does one thing at a time; what lies between
// (unpacking both fields, subtracting, packing the difference) may run on a
// second thread while the next fields are read and the last ones written.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "xminy/run/endings.h"

namespace driver {

/// One field's work, in a slot of the pipeline.
struct field_work {
  std::span<std::int32_t> rec1;  // file 1's record as read; then the difference's record
  std::span<std::int32_t> rec2;  // file 2's record as read
  std::span<double> values;      // file 1's field, then the difference
  std::int64_t count = 0;        // the values to subtract
  std::array<std::int32_t, 8> label{};  // the label the difference is written under, prepared
  xminy::run::noted notes;       // what was noted when the run took the field on
};

/// Whether the run converts on a second thread: XMINY_THREADS=1 keeps it to
/// one thread, 2 or more always use a second; otherwise (unset or anything
/// else) it does when the process may run on more than one core.
bool threads_wanted();

class pipeline {
 public:
  /// Output on unit `out`. With `threaded`, conversions run on a second
  /// thread, started with the first field taken on.
  pipeline(int out, bool threaded);
  ~pipeline();
  pipeline(const pipeline&) = delete;
  pipeline& operator=(const pipeline&) = delete;

  /// The slot for the next field; when every slot is taken, the oldest is
  /// written first (after its conversion).
  field_work& next();

  /// Takes on the field in next()'s slot (records read, count and label
  /// set): converted and written, now or later, in the order taken on.
  void take_on();

  /// Converts and writes everything taken on, in order, and stops the
  /// second thread (the next field taken on starts it again). Called before the run
  /// shows anything or ends (the unit layer's show hook), so that every
  /// line, sentence and written record comes when it would have come from
  /// a run that did one thing at a time. A write that fails ends the run
  /// there, as it would have then.
  void finish();

 private:
  /// Wakes a thread that waits for something another thread makes ready.
  /// The waiter spins a while before it sleeps: a field takes a fraction of
  /// a millisecond, about what a sleeping thread takes to be woken.
  class signal {
   public:
    /// Until `ready()`. One thread waits on a signal.
    template <class Ready>
    void wait(Ready ready);
    /// After making something ready (by a sequentially consistent store).
    void notify();

   private:
    std::atomic<bool> sleeping_{false};
    std::mutex lock_;
    std::condition_variable woken_;
  };

  struct slot_memory;
  field_work& slot(std::uint64_t k) { return slots_[k % slots_.size()]; }
  void convert(field_work& w, std::span<double> second);
  bool convert_next(std::span<double> second);
  void await_converted(std::uint64_t k);
  void write_oldest();
  void helper_loop(std::uint32_t csr);
  void stop_helper();

  const int out_;
  const bool threaded_;
  bool finishing_ = false;
  std::vector<std::unique_ptr<slot_memory>> memory_;
  std::vector<field_work> slots_;
  // File 2's field, for each thread that converts.
  std::unique_ptr<double[]> second_, helper_second_;
  // Fields are numbered as taken on. Either thread claims the next one to
  // convert; a slot's mark is the number of its field plus one once it is
  // converted. The run thread writes them in order.
  std::atomic<std::uint64_t> taken_{0}, claimed_{0};
  std::unique_ptr<std::atomic<std::uint64_t>[]> converted_;
  std::uint64_t written_ = 0;
  std::atomic<bool> stopping_{false};
  signal work_, done_;
  std::thread helper_;
};

}  // namespace driver
