// The difference run's fields on their way from the inputs to the output.
// The run's own thread reads the fields, unpacks both and subtracts, shows
// the listing and ends the run. Packing and writing the difference are
// calls of the core, which never show or end anything, so they may run on a
// second thread: the run thread puts each difference into a small bounded
// queue, and the writer takes them out in order (the two halves of the work
// are about even). Before the run shows anything or ends, the queue is
// drained: what the writer met (a failed write) is then shown first,
// exactly where a run that did one thing at a time would have shown it.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "xminy/run/fault.h"

namespace driver {

/// One field's work, in a slot of the queue.
struct field_work {
  std::span<std::int32_t> rec1;  // file 1's record as read; then the difference's record
  std::span<std::int32_t> rec2;  // file 2's record as read
  std::int64_t count = 0;        // the values to subtract
  bool second_again = false;     // file 2 was rewound for it: its record may be one converted before
  std::array<std::int32_t, 8> label{};  // the label the difference is written under, prepared
  std::span<double> values;      // the difference, when it is still to be packed into rec1
  bool packed = false;           // rec1 holds the difference's record, ready to be written
};

/// How the run uses a second thread.
enum class threads {
  one,          // everything on the run thread
  large_fields, // fields large enough to be worth a thread handed to the writer
  every_field,  // every field handed to the writer
};

/// XMINY_THREADS=1 keeps the run to one thread, 2 or more hand every field
/// to a second one (the tests use it to run the writer on the smallest
/// fields); otherwise (unset or anything else) large fields go to a second
/// thread when the process may run on more than one core.
threads threads_wanted();

class pipeline {
 public:
  /// Output on unit `out`. Unless `use` is threads::one, a writer thread,
  /// started with the first field queued, converts and writes.
  pipeline(int out, threads use);
  ~pipeline();
  pipeline(const pipeline&) = delete;
  pipeline& operator=(const pipeline&) = delete;

  /// The slot for the next field; waits while the queue is full. A failure
  /// the writer met ends the run here.
  field_work& next();

  /// Takes on the field in next()'s slot (records read, count and label
  /// set): both fields unpacked and subtracted here, then the difference
  /// queued for the writer to pack and write, or packed and written here
  /// when the run has one thread, or nothing is queued and the field is
  /// small (it costs less than waking a thread for it). A record the codec
  /// refuses ends the run here.
  void take_on();

  /// Waits until everything taken on is written; a failure the writer met
  /// ends the run here. Called before the run shows anything or ends.
  void drain();

 private:
  struct slot_memory;
  /// File 2's field, and the record it was last made from (when it was
  /// small enough to keep): a file 2 that is rewound for every field gives
  /// the same record again and again, which is then not unpacked again. The
  /// run thread's alone.
  struct second_field {
    std::unique_ptr<double[]> values;
    std::unique_ptr<std::int32_t[]> made_from;
    std::size_t words = 0;  // 0: made_from holds nothing
    second_field();
    bool made_from_record(std::span<const std::int32_t> rec, bool may_repeat);
  };

  xminy::run::fault subtract(field_work& w);
  xminy::run::fault pack_and_write(field_work& w);
  void writer_loop(std::uint32_t csr);

  const int out_;
  const threads use_;
  std::vector<std::unique_ptr<slot_memory>> memory_;
  std::vector<field_work> slots_;
  second_field second_;
  // Fields are numbered as taken on; the writer has written all before
  // `written_`. All three, `failure_` and `stopping_` are guarded by `lock_`.
  std::uint64_t taken_ = 0, written_ = 0;
  xminy::run::fault failure_;
  bool stopping_ = false;
  bool draining_ = false;
  std::mutex lock_;
  std::condition_variable work_, space_;
  std::thread writer_;
};

}  // namespace driver
