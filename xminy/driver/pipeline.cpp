#include "xminy/driver/pipeline.h"

#include <sched.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <string_view>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "xminy/records/fields.h"
#include "xminy/records/label.h"
#include "xminy/units/clones.h"

using namespace xminy;

namespace driver {
namespace {

constexpr std::size_t field_size = records::field_values;
constexpr std::size_t record_words = records::label_words + records::idat_words;

// a(i) = a(i) - b(i), element by element.
XMINY_VECTOR_CLONES
void subtract(double* __restrict a, const double* __restrict b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) a[i] = a[i] - b[i];
}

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

// A slot's arrays, made without zeroing: a page is touched only when a
// field reaches it.
struct pipeline::slot_memory {
  std::unique_ptr<std::int32_t[]> rec1 = std::make_unique_for_overwrite<std::int32_t[]>(record_words);
  std::unique_ptr<std::int32_t[]> rec2 = std::make_unique_for_overwrite<std::int32_t[]>(record_words);
  std::unique_ptr<double[]> values = std::make_unique_for_overwrite<double[]>(field_size);
};

pipeline::pipeline(int out, bool threaded)
    : out_(out), threaded_(threaded), second_(std::make_unique_for_overwrite<double[]>(field_size)) {
  // Two slots: one being read while the other is converted.
  const std::size_t n = threaded ? 2 : 1;
  for (std::size_t k = 0; k < n; ++k) {
    memory_.push_back(std::make_unique<slot_memory>());
    slot_memory& m = *memory_.back();
    field_work w;
    w.rec1 = std::span(m.rec1.get(), record_words);
    w.rec2 = std::span(m.rec2.get(), record_words);
    w.values = std::span(m.values.get(), field_size);
    slots_.push_back(std::move(w));
  }
}

pipeline::~pipeline() {
  if (helper_.joinable()) {
    {
      std::lock_guard lk(lock_);
      stopping_ = true;
    }
    work_.notify_one();
    helper_.join();
  }
}

void pipeline::convert(field_work& w) {
  records::decode_field(w.rec1, w.values);
  records::decode_field(w.rec2, std::span(second_.get(), field_size));
  subtract(w.values.data(), second_.get(), static_cast<std::size_t>(std::max<std::int64_t>(w.count, 0)));
  std::copy(w.label.begin(), w.label.end(), w.rec1.begin());
  records::encode_field(w.rec1, w.values);
}

void pipeline::helper_loop(std::uint32_t csr) {
  set_control_word(csr);
  std::unique_lock lk(lock_);
  for (;;) {
    work_.wait(lk, [&] { return stopping_ || converted_ < taken_; });
    if (converted_ == taken_) return;
    field_work& w = slots_[converted_ % slots_.size()];
    lk.unlock();
    convert(w);
    lk.lock();
    ++converted_;
    done_.notify_one();
  }
}

void pipeline::write_oldest() {
  if (threaded_) {
    std::unique_lock lk(lock_);
    done_.wait(lk, [&] { return converted_ > written_; });
  }
  field_work& w = slots_[written_ % slots_.size()];
  // The write sees what was noted when the field was taken on; what the
  // run has noted since is put back after it.
  run::noted now = run::what_is_noted();
  run::note_again(w.notes);
  records::write_field(out_, w.rec1, w.values, false);
  run::note_again(std::move(now));
  ++written_;
}

field_work& pipeline::next() {
  if (taken_ - written_ == slots_.size()) write_oldest();
  return slots_[taken_ % slots_.size()];
}

void pipeline::take_on() {
  field_work& w = slots_[taken_ % slots_.size()];
  w.notes = run::what_is_noted();
  if (!threaded_) {
    convert(w);
    ++taken_;
    ++converted_;
    write_oldest();
    return;
  }
  if (!helper_.joinable()) helper_ = std::thread(&pipeline::helper_loop, this, control_word());
  {
    std::lock_guard lk(lock_);
    ++taken_;
  }
  work_.notify_one();
}

void pipeline::finish() {
  if (finishing_) return;
  finishing_ = true;
  if (threaded_) {
    // Every conversion done, the second thread stops before anything is
    // written: a write that fails ends the process with one thread left.
    {
      std::unique_lock lk(lock_);
      done_.wait(lk, [&] { return converted_ == taken_; });
      stopping_ = true;
    }
    work_.notify_one();
    if (helper_.joinable()) helper_.join();
    threaded_ = false;
  }
  while (written_ < taken_) write_oldest();
  finishing_ = false;
}

}  // namespace driver
