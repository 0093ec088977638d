// The difference run's fields on their way from the inputs to the output.
// Reading, the listing and every end stay on the run's own thread, in the
// order of a run that does one thing at a time. Unpacking both fields,
// subtracting, packing and writing the difference may run on a second
// thread while the next fields are read: the output unit is then that
// thread's alone, and what it meets (a failed write) is shown by the run
// thread when a run doing one thing at a time would have shown it.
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
  std::int64_t count = 0;        // the values to subtract
  bool second_again = false;     // file 2 was rewound for it: its record may be one converted before
  std::array<std::int32_t, 8> label{};  // the label the difference is written under, prepared
  xminy::run::noted notes;       // what was noted when the run took the field on
};

/// Whether the run converts on a second thread: XMINY_THREADS=1 keeps it to
/// one thread, 2 or more always use a second; otherwise (unset or anything
/// else) it does when the process may run on more than one core.
bool threads_wanted();

class pipeline {
 public:
  /// Output on unit `out`. With `threaded`, a second thread, started with
  /// the first field taken on, converts and writes.
  pipeline(int out, bool threaded);
  ~pipeline();
  pipeline(const pipeline&) = delete;
  pipeline& operator=(const pipeline&) = delete;

  /// The slot for the next field. When every slot is taken, the run thread
  /// converts a field the second thread has not claimed, or waits for the
  /// oldest field to be written.
  field_work& next();

  /// Takes on the field in next()'s slot (records read, count and label
  /// set): converted and written, now or later, in the order taken on.
  void take_on();

  /// Converts and writes everything taken on, in order, and stops the
  /// second thread (the next field taken on starts it again); a write that
  /// failed ends the run here, as it would have when it was made. Called
  /// before the run shows anything or ends (the unit layer's show hook), so
  /// that every line, sentence and record comes as it would have from a run
  /// that did one thing at a time.
  void finish();

 private:
  /// Wakes a thread that waits for something another thread makes ready.
  /// The waiter spins a while before it sleeps: a field takes a fraction of
  /// a millisecond, about what a sleeping thread takes to be woken.
  class signal {
   public:
    /// Until `ready()`. One thread at a time waits on a signal.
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
  /// The two fields of a conversion, for each thread that converts, and
  /// the record `second` was last made from (when it was small enough to
  /// keep): a file 2 that is rewound for every field gives the same record
  /// again and again, which is then not converted again.
  struct fields {
    std::unique_ptr<double[]> first, second;
    std::unique_ptr<std::int32_t[]> second_from;
    std::size_t second_words = 0;  // 0: second_from holds nothing
    fields();
    /// Whether `second` was made from `rec`, a record that `may_repeat`
    /// (compared word for word with the record kept). When not, `second` is
    /// about to be made from `rec`, which is kept if it may repeat and is
    /// small enough.
    bool second_made_from(std::span<const std::int32_t> rec, bool may_repeat);
  };
  field_work& slot(std::uint64_t k) { return slots_[k % slots_.size()]; }
  bool converted(std::uint64_t k) const { return converted_[k % slots_.size()].load() == k + 1; }
  void convert(field_work& w, fields& f);
  bool convert_next(fields& f);
  void write_here(std::uint64_t k);
  void helper_loop(std::uint32_t csr);
  void stop_helper();

  const int out_;
  const bool threaded_;
  bool finishing_ = false;
  std::vector<std::unique_ptr<slot_memory>> memory_;
  std::vector<field_work> slots_;
  fields here_;
  std::unique_ptr<fields> helpers_;
  // Fields are numbered as taken on. Either thread claims the next one to
  // convert; a slot's mark is the number of its field plus one once it is
  // converted. Fields are written in order: by the second thread while it
  // runs (it stops at a failed write, keeping its code), by the run thread
  // otherwise.
  std::atomic<std::uint64_t> taken_{0}, claimed_{0}, written_{0};
  std::unique_ptr<std::atomic<std::uint64_t>[]> converted_;
  std::atomic<int> failed_{0};
  std::atomic<bool> stopping_{false};
  signal work_, space_;
  std::thread helper_;
};

}  // namespace driver
