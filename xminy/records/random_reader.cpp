#include "xminy/records/random_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "xminy/records/fields.h"
#include "xminy/records/reading.h"
#include "xminy/run/machtyp.h"
#include "xminy/units/byteorder.h"

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace xminy::records {
namespace {

// The codec reads the machine description; a process that never ran job
// start has none yet.
void describe_machine() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (run::machtyp.machine == 0) run::set_machtyp();
  });
}

// The codec's arithmetic as the tools run it: results below the smallest
// normal double become zero. The caller's mode (a Python interpreter's, say)
// is back as it was when the read ends.
class flush_to_zero {
 public:
#if defined(__SSE2__)
  flush_to_zero() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | _MM_FLUSH_ZERO_ON); }
  ~flush_to_zero() { _mm_setcsr(saved_); }

 private:
  unsigned saved_;
#endif
};

std::string at_byte(std::size_t index, std::uint64_t offset) {
  return "field " + std::to_string(index + 1) + " (byte " + std::to_string(offset) + ")";
}

}  // namespace

random_reader::random_reader(const std::string& path)
    : path_(path), file_(std::make_unique<units::positional_file>(path)) {
  describe_machine();
  const std::uint64_t size = file_->size();
  size_ = size;
  modified_ = file_->modified();
  std::uint64_t at = 0;
  // The labels are read through a window of the file that moves forward:
  // a file of many small records is indexed in one read per window, not
  // three per record. Where records are long, a window holds one label and
  // the next marker only (the data are stepped over, never read).
  constexpr std::size_t window_bytes = std::size_t{256} << 10, label_window = 128, small_record = 4096;
  const auto window = std::make_unique_for_overwrite<unsigned char[]>(window_bytes);
  std::uint64_t window_at = 0;
  std::size_t window_len = 0, last_record = SIZE_MAX;  // the first window holds one label
  const auto read_at = [&](std::uint64_t where, unsigned char* dest, std::size_t n) -> std::size_t {
    if (where < window_at || where + n > window_at + window_len) {
      const std::size_t want = std::max(n, last_record <= small_record ? window_bytes : label_window);
      window_at = where;
      window_len = file_->read_at(where, window.get(), want);
    }
    const std::size_t have = where + n <= window_at + window_len ? n
                             : where < window_at + window_len ? static_cast<std::size_t>(window_at + window_len - where)
                                                              : 0;
    std::memcpy(dest, window.get() + (where - window_at), have);
    return have;
  };
  // Markers and payloads that must lie within the file: a record the file
  // ends inside ends the index as the end of the file does.
  const auto marker = [&](std::uint64_t where, std::uint32_t& length) {
    unsigned char m[4];
    if (read_at(where, m, 4) < 4) return false;
    length = units::load_be32(m);
    return where + 8 + length <= size;
  };
  while (at < size) {
    const std::size_t index = records_.size();
    std::uint32_t label_bytes = 0, data_bytes = 0;
    if (!marker(at, label_bytes)) {
      ending_ = ending::cut;
      why_ = "it ends inside " + at_byte(index, at);
      return;
    }
    if (label_bytes < 4 * lhead) {
      ending_ = ending::bad;
      why_ = at_byte(index, at) + " begins with a record of " + std::to_string(label_bytes) +
             " bytes, not a label of 64";
      return;
    }
    unsigned char raw[4 * lhead];
    if (read_at(at + 4, raw, sizeof raw) < sizeof raw) throw record_error(path_ + " changed while it was read");
    indexed_record r{};
    for (std::size_t k = 0; k < 8; ++k) {
      const unsigned char* w = raw + 4 * detail::label_word_at[k];
      r.label[k] = static_cast<std::int32_t>(units::load_be32(w));
    }
    // Kind and name stand in memory order, as their characters.
    for (const std::size_t k : {std::size_t{0}, std::size_t{2}})
      r.label[k] = static_cast<std::int32_t>(units::byteswap(static_cast<std::uint32_t>(r.label[k])));
    const std::uint64_t data_marker = at + 8 + label_bytes;
    if (data_marker >= size || !marker(data_marker, data_bytes)) {
      ending_ = ending::cut;
      why_ = "it ends inside " + at_byte(index, at);
      return;
    }
    const std::int64_t density = r.label[7] < 0 ? -std::int64_t{r.label[7]} : r.label[7];
    if (density > 32) {
      ending_ = ending::bad;
      why_ = at_byte(index, at) + " has the density " + std::to_string(r.label[7]) + " (0 to 32 are read)";
      return;
    }
    const field_sizes sizes = r.size();
    if (sizes.too_large || static_cast<std::uint64_t>(sizes.data_words()) * 4 > data_bytes) {
      ending_ = ending::bad;
      why_ = at_byte(index, at) + " has a data record of " + std::to_string(data_bytes) + " bytes; its label calls for " +
             (sizes.too_large ? "more than any record holds" : std::to_string(sizes.data_words() * 4));
      return;
    }
    r.offset = at;
    r.data = data_marker + 4;
    records_.push_back(r);
    last_record = static_cast<std::size_t>(data_marker + 8 + data_bytes - at);
    at = data_marker + 8 + data_bytes;
  }
}

const indexed_record& random_reader::at(std::size_t i) const {
  if (i >= records_.size())
    throw std::out_of_range("record " + std::to_string(i) + " of a file of " + std::to_string(records_.size()));
  return records_[i];
}

void random_reader::read(std::size_t i, std::span<double> out) const {
  const indexed_record& r = at(i);
  if (out.size() < static_cast<std::uint64_t>(r.size().nwds))
    throw std::length_error("record " + std::to_string(i) + " holds " + std::to_string(r.size().nwds) +
                            " values; the array " + std::to_string(out.size()));
  if (!file_) throw record_error(path_ + " was closed");
  if (!file_->unchanged())
    throw record_error(path_ + " changed since it was opened (rewritten in place: its size or modification time is "
                               "not what it was); open it again");
  const field_sizes size = r.size();
  const auto words = static_cast<std::size_t>(size.data_words());
  const auto nwds = static_cast<std::size_t>(size.nwds);
  const auto cut_short = [&] {
    return record_error(path_ + " changed while it was read: " + at_byte(i, r.offset) + " is cut short");
  };
  if (size.npack <= 1 && !is_text(r.label[0]) && 4 * words == 8 * nwds) {
    // One value per 64-bit word: read straight into the caller's array and
    // brought into host order there; density 1 stores negative zero as zero.
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    if (file_->read_at(r.data, bytes, 4 * words) < 4 * words) throw cut_short();
    units::convert(bytes, bytes, 8 * nwds, units::byte_order::swap64);
    if (size.npack == 1)
      for (std::size_t k = 0; k < nwds; ++k) {
        std::uint64_t w;
        std::memcpy(&w, bytes + 8 * k, 8);
        if (w == 0x8000'0000'0000'0000) std::memset(bytes + 8 * k, 0, 8);
      }
    return;
  }
  // The record as the codec takes it: label words, then the data words as
  // they lie in the file, in a buffer the thread keeps (a dask worker reads
  // many records of one size).
  thread_local std::vector<std::int32_t> rec;
  const std::size_t need = std::max<std::size_t>(label_words + words, 2 * label_words);
  if (rec.size() < need) rec.resize(need);
  std::copy(r.label.begin(), r.label.end(), rec.begin());
  if (file_->read_at(r.data, rec.data() + label_words, 4 * words) < 4 * words) throw cut_short();
  describe_machine();
  const flush_to_zero ftz;
  if (const run::fault f = decode_field(std::span(rec.data(), need), out))
    throw record_error(path_ + ": " + at_byte(i, r.offset) + ": " + f.message());
}

std::string random_reader::text(std::size_t i) const {
  const indexed_record& r = at(i);
  std::vector<double> values(static_cast<std::size_t>(r.size().nwds));
  read(i, values);
  return {reinterpret_cast<const char*>(values.data()), values.size() * 8};
}

}  // namespace xminy::records
