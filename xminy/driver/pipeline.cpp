#include "xminy/driver/pipeline.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "xminy/records/fields.h"
#include "xminy/records/label.h"
#include "xminy/records/recio.h"
#include "xminy/run/xit.h"
#include "xminy/units/byteorder.h"
#include "xminy/units/clones.h"
#include "xminy/units/units.h"

using namespace xminy;

namespace driver {
namespace {

constexpr std::size_t field_size = records::field_values;
constexpr std::size_t record_words = records::label_words + records::idat_words;
// The largest record of file 2 kept to be recognised when it comes again.
constexpr std::size_t kept_words = std::size_t{1} << 16;

// a(i) = a(i) - b(i), element by element.
XMINY_VECTOR_CLONES
void subtract(double* __restrict a, const double* __restrict b, std::size_t n) {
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

// A label of one value per 64-bit word, unpacked (density 0, no text).
bool plain(std::span<const std::int32_t, 8> label) { return label[7] == 0 && !records::is_text(label[0]); }

// The floating-point control word (flush-to-zero, rounding) is each
// thread's own: the second thread takes the run thread's.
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

void pause() {
#if defined(__SSE2__)
  _mm_pause();
#endif
}

}  // namespace

bool threads_wanted() {
  if (const char* v = std::getenv("XMINY_THREADS")) {
    const std::string_view s(v);
    if (s == "1") return false;
    if (!s.empty() && s.size() <= 3 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        std::atoi(v) >= 2)
      return true;
  }
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  return ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1;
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

bool pipeline::fields::second_made_from(std::span<const std::int32_t> rec, bool may_repeat) {
  if (!may_repeat) {
    second_words = 0;
    return false;
  }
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

template <class Ready>
void pipeline::signal::wait(Ready ready) {
  for (int i = 0; i < 4096; ++i) {
    if (ready()) return;
    pause();
  }
  std::unique_lock lk(lock_);
  // Either this thread sees what was made ready, or the thread that made it
  // sees this one asleep.
  sleeping_.store(true);
  woken_.wait(lk, ready);
  sleeping_.store(false, std::memory_order_relaxed);
}

void pipeline::signal::notify() {
  if (!sleeping_.load()) return;
  // Taking the lock orders the wake after a waiter that is going to sleep
  // has started to wait.
  std::lock_guard lk(lock_);
  woken_.notify_one();
}

pipeline::pipeline(int out, bool threaded)
    : out_(out), threaded_(threaded) {
  // With a second thread: fields being read, converted and written at once.
  const std::size_t n = threaded ? 3 : 1;
  converted_ = std::make_unique<std::atomic<std::uint64_t>[]>(n);
  for (std::size_t k = 0; k < n; ++k) {
    memory_.push_back(std::make_unique<slot_memory>());
    slot_memory& m = *memory_.back();
    field_work w;
    w.rec1 = std::span(m.rec1.get(), record_words);
    w.rec2 = std::span(m.rec2.get(), record_words);
    slots_.push_back(std::move(w));
  }
  if (threaded) helpers_ = std::make_unique<fields>();
}

pipeline::~pipeline() { stop_helper(); }

void pipeline::convert(field_work& w, fields& f) {
  const auto subtracted = static_cast<std::size_t>(std::max<std::int64_t>(w.count, 0));
  const std::span<double> first(f.first.get(), field_size), second(f.second.get(), field_size);
  if (!f.second_made_from(w.rec2, w.second_again)) records::decode_field(w.rec2, second);
  if (plain(w.label) && plain(std::span(w.rec1).first<8>())) {
    // One value per 64-bit word in and out: the difference is made in the
    // record as read, in file order, and goes out as it stands.
    subtract_in_file_order(reinterpret_cast<unsigned char*>(w.rec1.data() + 8), second.data(), subtracted);
    std::copy(w.label.begin(), w.label.end(), w.rec1.begin());
    return;
  }
  records::decode_field(w.rec1, first);
  subtract(first.data(), second.data(), subtracted);
  std::copy(w.label.begin(), w.label.end(), w.rec1.begin());
  records::encode_record(w.rec1, first);
}

// Converts the next field taken on and not yet claimed, if there is one.
bool pipeline::convert_next(fields& f) {
  std::uint64_t k = claimed_.load();
  do {
    if (k >= taken_.load()) return false;
  } while (!claimed_.compare_exchange_weak(k, k + 1));
  convert(slot(k), f);
  converted_[k % slots_.size()].store(k + 1);
  work_.notify();
  space_.notify();
  return true;
}

void pipeline::helper_loop(std::uint32_t csr) {
  set_control_word(csr);
  for (std::uint64_t k = written_.load();; ++k) {
    // Field k converted (by whichever thread claims it), then written.
    while (!converted(k)) {
      if (convert_next(*helpers_)) continue;
      work_.wait([&] { return converted(k) || claimed_.load() < taken_.load() || stopping_.load(); });
      if (!converted(k) && claimed_.load() >= taken_.load() && stopping_.load()) return;
    }
    if (const int code = records::put_raw(out_, slot(k).rec1)) {
      failed_.store(code);
      space_.notify();
      return;
    }
    written_.store(k + 1);
    space_.notify();
  }
}

void pipeline::stop_helper() {
  if (!helper_.joinable()) return;
  stopping_.store(true);
  work_.notify();
  helper_.join();
  stopping_.store(false);
}

// Writes field k on the run thread, which ends the run if that fails.
void pipeline::write_here(std::uint64_t k) {
  // The write sees what was noted when the field was taken on; what the
  // run has noted since is put back after it.
  run::noted now = run::what_is_noted();
  run::note_again(slot(k).notes);
  records::recput_raw(out_, slot(k).rec1);
  run::note_again(std::move(now));
  written_.store(k + 1);
}

field_work& pipeline::next() {
  while (taken_.load() - written_.load() == slots_.size()) {
    if (failed_.load()) finish();
    if (!convert_next(here_))
      space_.wait([&] { return taken_.load() - written_.load() < slots_.size() || failed_.load() != 0 ||
                               claimed_.load() < taken_.load(); });
  }
  return slot(taken_.load());
}

void pipeline::take_on() {
  const std::uint64_t k = taken_.load();
  slot(k).notes = run::what_is_noted();
  // The output unit is connected on the run thread (a unit bound to no file
  // is opened under its fallback name there).
  const bool here = !threaded_ || !units::is_connected(out_);
  if (!here && !helper_.joinable()) helper_ = std::thread(&pipeline::helper_loop, this, control_word());
  taken_.store(k + 1);
  if (!here) {
    work_.notify();
    return;
  }
  finish();
}

void pipeline::finish() {
  if (finishing_) return;
  finishing_ = true;
  // The second thread writes what it can; the run thread helps convert.
  if (helper_.joinable()) {
    while (written_.load() < taken_.load() && !failed_.load())
      if (!convert_next(here_))
        space_.wait([&] { return written_.load() == taken_.load() || failed_.load() != 0 ||
                                 claimed_.load() < taken_.load(); });
    stop_helper();
  }
  if (const int code = failed_.load()) {
    // The write of the oldest field not written failed: the run ends as it
    // would have ended then.
    run::note_again(slot(written_.load()).notes);
    run::xit("RECPUT", code);
  }
  // Anything still to do is done here, in order.
  for (std::uint64_t k = written_.load(); k < taken_.load(); ++k) {
    while (!converted(k)) convert_next(here_);
    write_here(k);
  }
  finishing_ = false;
}

}  // namespace driver
