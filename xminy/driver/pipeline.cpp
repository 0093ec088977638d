#include "xminy/driver/pipeline.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "xminy/records/fields.h"
#include "xminy/records/label.h"
#include "xminy/records/recio.h"
#include "xminy/units/byteorder.h"
#include "xminy/units/clones.h"
#include "xminy/units/units.h"

using namespace xminy;

namespace xminy::driver {
namespace {

constexpr std::size_t field_size = records::field_values;
constexpr std::size_t record_words = records::label_words + records::idat_words;
// The largest record of file 2 kept to be recognised when it comes again.
constexpr std::size_t kept_words = std::size_t{1} << 16;
// Slots of the queue: one being read, the others waiting or being written.
// Neither thread spins: a thread that waits sleeps, and is woken only when
// a batch is ready for it (half the queue), so that on a machine where
// waking a thread costs about as much as a field (a virtual one), the wakes
// are few.
constexpr std::size_t queue_slots = 8;
constexpr std::size_t batch = queue_slots / 2;
// Fields of fewer values are converted on the run thread when nothing is
// queued: handing one over costs about as much as converting it.
constexpr std::int64_t handed_over_from = 16384;

// a(i) = a(i) - b(i), element by element.
XMINY_VECTOR_CLONES
void subtract_values(double* __restrict a, const double* __restrict b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) a[i] = a[i] - b[i];
}

// The same subtraction on the values of a record in file order (big-endian
// 64-bit words), each taken out, reduced and put back in place.
XMINY_VECTOR_CLONES
void subtract_in_file_order(unsigned char* __restrict a, const double* __restrict b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t w = units::load_be64(a + 8 * i);
    double x;
    std::memcpy(&x, &w, 8);
    x = x - b[i];
    std::uint64_t d;
    std::memcpy(&d, &x, 8);
    units::store_be64(a + 8 * i, d);
  }
}

// The same with both records in file order: a(i) = a(i) - b(i), each value
// of b taken out as a decode would take it (density 0: its bytes turned).
XMINY_VECTOR_CLONES
void subtract_pair_in_file_order(unsigned char* __restrict a, const unsigned char* __restrict b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t wa = units::load_be64(a + 8 * i), wb = units::load_be64(b + 8 * i);
    double x, y;
    std::memcpy(&x, &wa, 8);
    std::memcpy(&y, &wb, 8);
    x = x - y;
    std::uint64_t d;
    std::memcpy(&d, &x, 8);
    units::store_be64(a + 8 * i, d);
  }
}

// A label of one value per 64-bit word, unpacked (density 0, no text).
bool plain(std::span<const std::int32_t, 8> label) { return label[7] == 0 && !records::is_text(label[0]); }

// The floating-point control word (flush-to-zero, rounding) is each
// thread's own: the writer takes the run thread's.
std::uint32_t control_word() {
#if defined(__SSE2__)
  return _mm_getcsr();
#else
  return 0;
#endif
}

void set_control_word([[maybe_unused]] std::uint32_t csr) {
#if defined(__SSE2__)
  _mm_setcsr(csr);
#endif
}

}  // namespace

thread_plan threads_wanted() {
  if (const char* v = std::getenv("XMINY_THREADS")) {
    const std::string_view s(v);
    if (s == "1") return {threads::one, 0};
    if (!s.empty() && s.size() <= 3 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        std::atoi(v) >= 2)
      return {threads::every_field, std::min(std::atoi(v), converters_most + 2) - 2};
  }
  // The cores this process may run on (its affinity mask, which taskset and
  // a batch system's binding set), not the machine's.
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int cores = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  if (cores >= 4) return {threads::large_fields, 2};
  return cores > 1 ? thread_plan{threads::large_fields, 0} : thread_plan{threads::one, 0};
}

// A slot's records and a thread's fields, made without zeroing: a page is
// touched only when a field reaches it.
struct pipeline::slot_memory {
  std::unique_ptr<std::int32_t[]> rec1 = std::make_unique_for_overwrite<std::int32_t[]>(record_words);
  std::unique_ptr<std::int32_t[]> rec2 = std::make_unique_for_overwrite<std::int32_t[]>(record_words);
};

pipeline::fields::fields()
    : first(std::make_unique_for_overwrite<double[]>(field_size)),
      second(std::make_unique_for_overwrite<double[]>(field_size)),
      second_from(std::make_unique_for_overwrite<std::int32_t[]>(kept_words)) {}

// Whether `second` was made from the slot's record of file 2, which may
// repeat when file 2 was rewound for it: the same place in a unit that
// holds its whole file, or else the same words (compared with the record
// kept). When not, `second` is about to be made from it, which is kept if
// it may repeat and is small enough.
bool pipeline::fields::second_made_from(const field_work& w) {
  if (!w.second_again) {
    forget_second();
    return false;
  }
  if (w.rec2_held) {
    if (second_held == w.rec2_held) return true;
    forget_second();
    second_held = w.rec2_held;
    return false;
  }
  second_held = nullptr;
  const std::span<const std::int32_t> rec = w.rec2;
  const std::size_t words = records::label_words + static_cast<std::size_t>(records::measure(rec).data_words());
  if (words == second_words && std::equal(rec.begin(), rec.begin() + static_cast<std::ptrdiff_t>(words), second_from.get()))
    return true;
  // Kept before the conversion, which changes the record in place.
  second_words = 0;
  if (words <= kept_words) {
    std::copy_n(rec.begin(), words, second_from.get());
    second_words = words;
  }
  return false;
}

void pipeline::take_second(field_work& w) {
  if (!w.rec2_held) return;
  const auto words = static_cast<std::size_t>(records::measure(w.rec2).data_words());
  std::memcpy(w.rec2.data() + 8, w.rec2_held, words * 4);
  w.rec2_held = nullptr;
}

pipeline::pipeline(int out, thread_plan plan)
    : out_(out), use_(plan.use), converters_wanted_(plan.use == threads::one ? 0 : plan.converters) {
  const std::size_t n = use_ == threads::one ? 1 : queue_slots;
  // Every slot starts as nothing to claim.
  states_ = std::make_unique<std::atomic<int>[]>(n);
  for (std::size_t k = 0; k < n; ++k) states_[k].store(converted_state);
  for (std::size_t k = 0; k < n; ++k) {
    memory_.push_back(std::make_unique<slot_memory>());
    slot_memory& m = *memory_.back();
    field_work w;
    w.rec1 = std::span(m.rec1.get(), record_words);
    w.rec2 = std::span(m.rec2.get(), record_words);
    slots_.push_back(std::move(w));
  }
  if (use_ != threads::one) writers_ = std::make_unique<fields>();
}

pipeline::~pipeline() {
  stopping_.store(true);
  for (const auto& wake : convert_work_) wake->notify();
  for (std::thread& t : converters_) t.join();
  if (!writer_.joinable()) return;
  work_.notify();
  writer_.join();
}

// The difference of the slot's two records, packed into rec1 under its
// label. The fields were measured when they were read; a refusal here names
// the file of the record refused.
run::fault pipeline::convert(field_work& w, fields& f) {
  const auto subtracted = static_cast<std::size_t>(std::max<std::int64_t>(w.count, 0));
  const std::span<double> first(f.first.get(), field_size), second(f.second.get(), field_size);
  // One value per 64-bit word in and out: the difference is made in the
  // record as read, in file order, and goes out as it stands.
  const bool in_place = plain(w.label) && plain(std::span(w.rec1).first<8>());
  // File 2's record too, and not to be kept for a rewind: it is never
  // decoded into a field of its own.
  if (in_place && plain(std::span(w.rec2).first<8>()) && !w.second_again &&
      records::measure(w.rec2).nwds == static_cast<std::int64_t>(subtracted)) {
    f.forget_second();  // `second` no longer stands for a record
    w.converted = true;
    const void* second_words = w.rec2_held ? w.rec2_held : w.rec2.data() + 8;
    subtract_pair_in_file_order(reinterpret_cast<unsigned char*>(w.rec1.data() + 8),
                                static_cast<const unsigned char*>(second_words), subtracted);
    std::copy(w.label.begin(), w.label.end(), w.rec1.begin());
    return {};
  }
  records::field_extremes found;
  if (!in_place && !w.second_again) {
    // Not to be kept for a rewind: both records are unpacked together, a
    // run at a time, file 2's field never decoded whole.
    f.forget_second();
    take_second(w);
    w.converted = true;
    if (run::fault refused = records::decode_pair_difference(w.rec1, w.rec2, first, second, subtracted, found))
      return refused;
    return finish(w, first, second.first(subtracted), found);
  }
  if (!f.second_made_from(w)) {
    take_second(w);
    if (run::fault refused = records::decode_field(w.rec2, second)) {
      f.forget_second();
      refused.unit = 2;
      return refused;
    }
  }
  w.converted = true;
  if (in_place) {
    subtract_in_file_order(reinterpret_cast<unsigned char*>(w.rec1.data() + 8), second.data(), subtracted);
    std::copy(w.label.begin(), w.label.end(), w.rec1.begin());
    return {};
  }
  // A packed field is unpacked, subtracted and scanned for packing in one
  // pass; any other is decoded, then subtracted.
  if (run::fault refused = records::decode_difference(w.rec1, first, second.first(subtracted), found)) {
    refused.unit = 1;
    return refused;
  }
  return finish(w, first, second.first(subtracted), found);
}

// The difference packed into rec1 under the slot's label: subtracted first
// where decoding did not (found.values 0).
run::fault pipeline::finish(field_work& w, std::span<double> first, std::span<const double> second,
                            const records::field_extremes& found) {
  if (found.values == 0) subtract_values(first.data(), second.data(), second.size());
  std::copy(w.label.begin(), w.label.end(), w.rec1.begin());
  if (run::fault refused = records::encode_record(w.rec1, first, found.values ? &found : nullptr)) {
    refused.unit = out_;
    return refused;
  }
  return {};
}

// Converts the slot's field if that is still to do, and writes it.
run::fault pipeline::write(field_work& w, fields& f) {
  if (w.refused) return w.refused;
  if (!w.converted)
    if (run::fault refused = convert(w, f)) return refused;
  if (const int code = records::put_raw(out_, w.rec1)) {
    run::fault failed = run::failure("RECPUT", code);
    failed.unit = out_;
    return failed;
  }
  return {};
}

template <class Ready>
void pipeline::signal::wait(Ready ready) {
  if (ready()) return;
  std::unique_lock lk(lock_);
  // Either this thread sees what was made ready, or the thread that made it
  // sees this one asleep (both sequentially consistent).
  sleeping_.store(true);
  woken_.wait(lk, ready);
  sleeping_.store(false);
}

void pipeline::signal::notify() {
  if (!sleeping_.load()) return;
  // Taking the lock orders the wake after a waiter that is going to sleep
  // has started to wait.
  std::lock_guard lk(lock_);
  woken_.notify_one();
}

void pipeline::writer_loop(std::uint32_t csr) {
  set_control_word(csr);
  for (;;) {
    // Once woken, the writer goes on while anything is queued; it sleeps
    // when the queue is empty, until a batch is there.
    if (queued() == 0)
      work_.wait([&] { return queued() >= batch || (flushing_.load() && queued() > 0) || stopping_.load(); });
    const std::uint64_t k = written_.load();
    if (k == taken_.load()) {
      if (stopping_.load()) return;
      continue;
    }
    // A field that no thread has taken the writer converts itself; while a
    // converting thread has it, the writer converts later fields that none
    // has taken, and waits only when there are none.
    std::atomic<int>& state = states_[k % slots_.size()];
    if (state.load() != converted_state && !claim(k)) {
      while (state.load() != converted_state) {
        std::uint64_t j = 0;
        if (unclaimed(j) && claim(j)) {
          convert_claimed(j, *writers_);
          continue;
        }
        work_.wait([&] { return state.load() == converted_state || stopping_.load() || unclaimed(j); });
        if (stopping_.load() && state.load() != converted_state) return;
      }
    }
    if (run::fault f = write(slots_[k % slots_.size()], *writers_)) {
      // The writer stops at its first failure; the run thread shows it.
      failure_ = std::move(f);
      failed_.store(true);
      space_.notify();
      return;
    }
    written_.store(k + 1);
    // The run thread waits for half the queue, or for all of it.
    if (const std::uint64_t left = queued(); left == batch || left == 0) space_.notify();
  }
}

bool pipeline::claim(std::uint64_t k) {
  int expected = queued_state;
  return states_[k % slots_.size()].compare_exchange_strong(expected, converting_state);
}

bool pipeline::latest_unclaimed(std::uint64_t& k) const {
  for (std::uint64_t end = taken_.load(), j = end, first = written_.load(); j > first; --j)
    if (states_[(j - 1) % slots_.size()].load() == queued_state) {
      k = j - 1;
      return true;
    }
  return false;
}

bool pipeline::unclaimed(std::uint64_t& k) const {
  for (std::uint64_t j = written_.load(), end = taken_.load(); j < end; ++j)
    if (states_[j % slots_.size()].load() == queued_state) {
      k = j;
      return true;
    }
  return false;
}

// A converting thread: takes the oldest field that no thread has, converts
// it in its slot, and tells the writer. What it meets is kept in the slot,
// for the writer to show in order.
void pipeline::converter_loop(std::size_t which, std::uint32_t csr) {
  set_control_word(csr);
  signal& wake = *convert_work_[which];
  fields& own = *converters_fields_[which];
  for (;;) {
    std::uint64_t k = 0;
    wake.wait([&] { return stopping_.load() || failed_.load() || unclaimed(k); });
    if (stopping_.load() || failed_.load()) return;
    if (!claim(k)) continue;
    // (The slot may hold a later field than the one seen unclaimed: the
    // writer took that one, and the run thread queued the next there. It
    // is a queued field all the same, and the one converted.)
    convert_claimed(k, own);
    work_.notify();
  }
}

void pipeline::convert_claimed(std::uint64_t k, fields& f) {
  field_work& w = slots_[k % slots_.size()];
  if (run::fault refused = convert(w, f)) w.refused = std::move(refused);
  states_[k % slots_.size()].store(converted_state);
}

field_work& pipeline::next() {
  // A full queue: rather than wait, the run thread converts the latest
  // field no thread has taken (the writer comes to the oldest first), for
  // as long as there is one; so the work is shared as each thread has time.
  while (queued() == slots_.size() && !failed_.load()) {
    std::uint64_t k = 0;
    if (!latest_unclaimed(k) || !claim(k)) break;
    convert_claimed(k, here_);
    work_.notify();
  }
  if (queued() == slots_.size()) space_.wait([&] { return queued() <= batch || failed_.load(); });
  if (failed_.load()) drain();
  return slots_[taken_.load() % slots_.size()];
}

void pipeline::take_on() {
  const std::uint64_t k = taken_.load();
  field_work& w = slots_[k % slots_.size()];
  w.converted = false;
  w.refused = {};
  // The output unit is connected on the run thread (a unit bound to no file
  // is opened under its fallback name on its first write, which may fail).
  const bool small = use_ == threads::large_fields && w.count < handed_over_from;
  bool here = use_ == threads::one || (queued() == 0 && !failed_.load() && (small || !units::is_connected(out_)));
  if (!here && !writer_.joinable() && !start_writer()) {
    // No second thread can start (a limit on threads or memory): the run
    // goes on in one thread, as it would on one core.
    use_ = threads::one;
    here = true;
  }
  if (here) {
    // Nothing is queued: the run thread converts and writes the field
    // itself, and ends the run if that fails. The field never enters the
    // queue (the counters stay as they are), so the writer cannot see it;
    // its slot is the next field's.
    if (run::fault f = write(w, here_)) run::end_with(f);
    return;
  }
  // The run thread converts a field of one value a word in both files (a
  // subtraction in the record as read, no unpacking) at once: where the
  // record has just been read, it costs less than moving it to another
  // core. Others it converts only when the queue is full (next()).
  const bool cheap = plain(w.label) && plain(std::span(w.rec1).first<8>()) && plain(std::span(w.rec2).first<8>());
  if (cheap)
    if (run::fault f = convert(w, here_)) run::end_with(f);
  // (Once queued the field is the other threads': nothing of it is read
  // here after.)
  const bool to_convert = !w.converted;
  states_[k % slots_.size()].store(to_convert ? queued_state : converted_state);
  taken_.store(k + 1);
  if (queued() == batch) work_.notify();
  if (to_convert)
    for (const auto& wake : convert_work_) wake->notify();
}

bool pipeline::start_writer() {
  // Interrupts are for the run thread, which writes the listing.
  const units::interrupts_blocked blocked;
  try {
    writer_ = std::thread(&pipeline::writer_loop, this, control_word());
  } catch (const std::system_error&) {
    return false;
  }
  // Their signals and fields made before any starts, so that none moves
  // while one runs; a converting thread that cannot start is done without.
  for (int c = 0; c < converters_wanted_; ++c) {
    convert_work_.push_back(std::make_unique<signal>());
    converters_fields_.push_back(std::make_unique<fields>());
  }
  for (std::size_t c = 0; c < convert_work_.size(); ++c) {
    try {
      converters_.emplace_back(&pipeline::converter_loop, this, c, control_word());
    } catch (const std::system_error&) {
      break;
    }
  }
  return true;
}

void pipeline::drain() {
  if (draining_) return;
  if (queued() > 0 && !failed_.load()) {
    flushing_.store(true);
    work_.notify();
    space_.wait([&] { return queued() == 0 || failed_.load(); });
    flushing_.store(false);
  }
  if (!failed_.load()) return;
  // The write of the oldest field not written failed: the run ends as it
  // would have ended then. Showing the failure calls drain() again.
  draining_ = true;
  run::end_with(failure_);
}

}  // namespace xminy::driver
