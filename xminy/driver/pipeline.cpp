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
// Slots of the queue: one being read, the others waiting or being written.
constexpr std::size_t queue_slots = 4;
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

threads threads_wanted() {
  if (const char* v = std::getenv("XMINY_THREADS")) {
    const std::string_view s(v);
    if (s == "1") return threads::one;
    if (!s.empty() && s.size() <= 3 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        std::atoi(v) >= 2)
      return threads::every_field;
  }
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const bool cores = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1;
  return cores ? threads::large_fields : threads::one;
}

// A slot's records and difference, made without zeroing: a page is touched
// only when a field reaches it.
struct pipeline::slot_memory {
  std::unique_ptr<std::int32_t[]> rec1 = std::make_unique_for_overwrite<std::int32_t[]>(record_words);
  std::unique_ptr<std::int32_t[]> rec2 = std::make_unique_for_overwrite<std::int32_t[]>(record_words);
  std::unique_ptr<double[]> values = std::make_unique_for_overwrite<double[]>(field_size);
};

pipeline::second_field::second_field()
    : values(std::make_unique_for_overwrite<double[]>(field_size)),
      made_from(std::make_unique_for_overwrite<std::int32_t[]>(kept_words)) {}

// Whether the values were made from `rec`, a record that `may_repeat`
// (compared word for word with the record kept). When not, they are about
// to be made from `rec`, which is kept if it may repeat and is small enough.
bool pipeline::second_field::made_from_record(std::span<const std::int32_t> rec, bool may_repeat) {
  if (!may_repeat) {
    words = 0;
    return false;
  }
  const std::size_t n = records::label_words + static_cast<std::size_t>(records::measure(rec).data_words());
  if (n == words && std::equal(rec.begin(), rec.begin() + static_cast<std::ptrdiff_t>(n), made_from.get()))
    return true;
  // Kept before unpacking, which changes the record in place.
  words = 0;
  if (n <= kept_words) {
    std::copy_n(rec.begin(), n, made_from.get());
    words = n;
  }
  return false;
}

pipeline::pipeline(int out, threads use) : out_(out), use_(use) {
  const std::size_t n = use == threads::one ? 1 : queue_slots;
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
  if (!writer_.joinable()) return;
  {
    std::lock_guard lk(lock_);
    stopping_ = true;
  }
  work_.notify_one();
  writer_.join();
}

run::fault pipeline::subtract(field_work& w) {
  const auto subtracted = static_cast<std::size_t>(std::max<std::int64_t>(w.count, 0));
  const std::span<double> second(second_.values.get(), field_size);
  // The fields were measured when they were read; a refusal here names the
  // file of the record refused.
  if (!second_.made_from_record(w.rec2, w.second_again))
    if (run::fault f = records::decode_field(w.rec2, second)) {
      f.unit = 2;
      return f;
    }
  if (plain(w.label) && plain(std::span(w.rec1).first<8>())) {
    // One value per 64-bit word in and out: the difference is made in the
    // record as read, in file order, and goes out as it stands.
    subtract_in_file_order(reinterpret_cast<unsigned char*>(w.rec1.data() + 8), second.data(), subtracted);
    std::copy(w.label.begin(), w.label.end(), w.rec1.begin());
    w.packed = true;
    return {};
  }
  if (run::fault f = records::decode_field(w.rec1, w.values)) {
    f.unit = 1;
    return f;
  }
  subtract_values(w.values.data(), second.data(), subtracted);
  std::copy(w.label.begin(), w.label.end(), w.rec1.begin());
  w.packed = false;
  return {};
}

run::fault pipeline::pack_and_write(field_work& w) {
  run::fault f;
  if (!w.packed) f = records::encode_record(w.rec1, w.values);
  if (!f)
    if (const int code = records::put_raw(out_, w.rec1)) f = run::failure("RECPUT", code);
  if (f) f.unit = out_;
  return f;
}

void pipeline::writer_loop(std::uint32_t csr) {
  set_control_word(csr);
  std::unique_lock lk(lock_);
  for (;;) {
    work_.wait(lk, [&] { return written_ < taken_ || stopping_; });
    if (written_ == taken_) return;
    field_work& w = slots_[written_ % slots_.size()];
    lk.unlock();
    run::fault f = pack_and_write(w);
    lk.lock();
    if (f) {
      // The writer stops at its first failure; the run thread shows it.
      failure_ = std::move(f);
      space_.notify_one();
      work_.wait(lk, [&] { return stopping_; });
      return;
    }
    ++written_;
    space_.notify_one();
  }
}

field_work& pipeline::next() {
  std::unique_lock lk(lock_);
  space_.wait(lk, [&] { return taken_ - written_ < slots_.size() || failure_; });
  if (failure_) {
    lk.unlock();
    drain();
  }
  return slots_[taken_ % slots_.size()];
}

void pipeline::take_on() {
  field_work& w = slots_[taken_ % slots_.size()];
  if (run::fault f = subtract(w)) run::end_with(f);
  std::unique_lock lk(lock_);
  // The output unit is connected on the run thread (a unit bound to no file
  // is opened under its fallback name on its first write, which may fail).
  const bool small = use_ == threads::large_fields && w.count < handed_over_from;
  if (use_ == threads::one || (written_ == taken_ && (small || !units::is_connected(out_)))) {
    // Nothing is queued: the run thread packs and writes the difference
    // itself, and ends the run if that fails.
    lk.unlock();
    if (run::fault f = pack_and_write(w)) run::end_with(f);
    lk.lock();
    ++taken_;
    ++written_;
    return;
  }
  ++taken_;
  if (!writer_.joinable()) writer_ = std::thread(&pipeline::writer_loop, this, control_word());
  lk.unlock();
  work_.notify_one();
}

void pipeline::drain() {
  if (draining_) return;
  std::unique_lock lk(lock_);
  space_.wait(lk, [&] { return written_ == taken_ || failure_; });
  if (!failure_) return;
  // The write of the oldest field not written failed: the run ends as it
  // would have ended then. Showing the failure calls drain() again.
  draining_ = true;
  const run::fault f = failure_;
  lk.unlock();
  run::end_with(f);
}

}  // namespace driver
