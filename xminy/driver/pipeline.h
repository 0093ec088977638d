// The difference run's fields on their way from the inputs to the output.
// The run's own thread reads the fields, shows the listing and ends the
// run. Converting a field (unpacking both records, subtracting, packing the
// difference) and writing it are calls of the core, which never show or end
// anything, so they may run on a second thread: the run thread puts each
// field it has read into a small bounded queue, and the writer takes them
// out in order, converts those no other thread has, and writes them. When
// the queue is full, the run thread converts the latest queued field that
// no thread has taken rather than wait; each field is converted whole by
// one thread, so that only its packed records pass between the cores, and
// the work is shared as each thread has time. Where more cores are free,
// converting threads take the queued fields ahead of the writer.
// Before the run shows anything or ends, the queue is drained: what the
// threads met (a failed write, a field refused) is then shown first,
// exactly where a run that did one thing at a time would have shown it.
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

#include "xminy/records/fields.h"
#include "xminy/run/fault.h"

namespace xminy::driver {

/// One field's work, in a slot of the queue.
struct field_work {
  std::span<std::int32_t> rec1;  // file 1's record as read; then the difference's record
  std::span<std::int32_t> rec2;  // file 2's record as read (its label at least)
  const void* rec2_held = nullptr;  // or its data words where file 2's unit holds its whole file
  std::int64_t count = 0;        // the values to subtract
  bool second_again = false;     // file 2 was rewound for it: its record may be one converted before
  std::array<std::int32_t, 8> label{};  // the label the difference is written under, prepared
  bool converted = false;        // rec1 holds the difference's record, ready to be written
  xminy::run::fault refused;     // what a converting thread met, shown when the writer comes to it
};

/// How the run uses a second thread.
enum class threads {
  one,          // everything on the run thread
  large_fields, // fields large enough to be worth a thread handed to the writer
  every_field,  // every field handed to the writer
};

/// The run's threads: how fields are handed over, and how many threads
/// beside the run thread and the writer convert them.
struct thread_plan {
  threads use = threads::one;
  int converters = 0;
};
inline constexpr int converters_most = 6;

/// XMINY_THREADS=1 keeps the run to one thread; N from 2 to 8 runs N
/// threads (the run thread, the writer and N - 2 converting threads; more
/// count as 8) and hands every field over (the tests use it to run the
/// threads on the smallest fields); otherwise (unset or anything else) the
/// cores the process may run on decide: large fields go to the writer on
/// two or three, and two converting threads join it on four or more.
thread_plan threads_wanted();

class pipeline {
 public:
  /// Output on unit `out`. Unless `plan.use` is threads::one, a writer
  /// thread, started with the first field queued, converts and writes, and
  /// `plan.converters` threads convert beside it.
  pipeline(int out, thread_plan plan);
  ~pipeline();
  pipeline(const pipeline&) = delete;
  pipeline& operator=(const pipeline&) = delete;

  /// The slot for the next field; while the queue is full, converts a
  /// queued field, or waits. A failure the writer met ends the run here.
  field_work& next();

  /// Takes on the field in next()'s slot (records read, count and label
  /// set): queued for the writer, or converted and written here when the run has one thread, or
  /// nothing is queued and the field is small (it costs less than waking a
  /// thread for it). What fails here ends the run here.
  void take_on();

  /// Waits until everything taken on is written; a failure the writer met
  /// ends the run here. Called before the run shows anything or ends.
  void drain();

 private:
  struct slot_memory;
  /// A converting thread's two fields, and the record `second` was last
  /// made from (when it was small enough to keep): a file 2 that is rewound
  /// for every field gives the same record again and again, which is then
  /// not unpacked again. One for each thread.
  struct fields {
    std::unique_ptr<double[]> first, second;
    std::unique_ptr<std::int32_t[]> second_from;
    std::size_t second_words = 0;        // 0: second_from holds nothing
    const void* second_held = nullptr;   // or where the record lies in a unit that holds its file
    fields();
    bool second_made_from(const field_work& w);
    void forget_second() { second_words = 0, second_held = nullptr; }
  };
  /// File 2's data words into the slot's rec2, where they are still held
  /// by the unit.
  static void take_second(field_work& w);

  /// Starts the writer and the converting threads; false when no writer
  /// can start (converters that cannot start are done without).
  bool start_writer();
  xminy::run::fault convert(field_work& w, fields& f);
  xminy::run::fault finish(field_work& w, std::span<double> first, std::span<const double> second,
                           const xminy::records::field_extremes& found);
  xminy::run::fault write(field_work& w, fields& f);
  void writer_loop(std::uint32_t csr);
  void converter_loop(std::size_t which, std::uint32_t csr);
  /// Claims field k for conversion by the calling thread (false when
  /// another has it).
  bool claim(std::uint64_t k);
  /// The oldest field queued that no thread has claimed, or none; the
  /// latest such field.
  bool unclaimed(std::uint64_t& k) const;
  bool latest_unclaimed(std::uint64_t& k) const;
  /// Converts field k, claimed by the calling thread, and marks it
  /// converted (what it met kept in its slot).
  void convert_claimed(std::uint64_t k, fields& f);

  /// Wakes a thread that sleeps until something another thread makes
  /// ready; no syscall when nobody sleeps.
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

  /// Fields taken on and not yet written.
  std::uint64_t queued() const { return taken_.load() - written_.load(); }

  const int out_;
  threads use_;  // one, once no second thread could start
  // Each slot's field: queued (0), being converted (1), converted (2).
  static constexpr int queued_state = 0, converting_state = 1, converted_state = 2;
  std::unique_ptr<std::atomic<int>[]> states_;
  int converters_wanted_ = 0;
  std::vector<std::unique_ptr<slot_memory>> memory_;
  std::vector<field_work> slots_;
  fields here_;                      // the run thread's
  std::unique_ptr<fields> writers_;  // the writer's
  std::vector<std::unique_ptr<fields>> converters_fields_;
  // Fields are numbered as they are queued (by the run thread); the writer
  // has written all before `written_`. A field the run thread writes itself
  // is never queued. The writer's failure is set before `failed_`.
  std::atomic<std::uint64_t> taken_{0}, written_{0};
  xminy::run::fault failure_;
  std::atomic<bool> failed_{false}, stopping_{false}, flushing_{false};
  bool draining_ = false;
  signal work_, space_;
  std::vector<std::unique_ptr<signal>> convert_work_;  // one a converting thread
  std::thread writer_;
  std::vector<std::thread> converters_;
};

}  // namespace xminy::driver
