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

std::array<std::int32_t, 8> label_from_bytes(std::span<const unsigned char, 4 * lhead> raw) {
  std::array<std::int32_t, 8> label;
  for (std::size_t k = 0; k < 8; ++k)
    label[k] = static_cast<std::int32_t>(units::load_be32(&raw[4 * detail::label_word_at[k]]));
  // Kind and name stand in memory order, as their characters.
  for (const std::size_t k : {std::size_t{0}, std::size_t{2}})
    label[k] = static_cast<std::int32_t>(units::byteswap(static_cast<std::uint32_t>(label[k])));
  return label;
}

namespace {

// The bytes of a source of `size` bytes through a moving window: one read
// per window of small records, one per label of large ones.
class window_reader {
 public:
  window_reader(const read_at_function& read, std::uint64_t size, std::size_t block, std::size_t small_record)
      : read_(read), size_(size), small_record_(small_record), window_bytes_(std::max(block, label_window)),
        window_(std::make_unique_for_overwrite<unsigned char[]>(window_bytes_)) {}

  // The length of the record whose last record was `bytes` long decides
  // the size of the next window.
  void last_record(std::size_t bytes) { last_record_ = bytes; }

  std::size_t read_at(std::uint64_t where, unsigned char* dest, std::size_t n) {
    if (where < window_at_ || where + n > window_at_ + window_len_) {
      // Never beyond the end: a server answers a range past it with an error.
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(
          std::max(n, last_record_ <= small_record_ ? window_bytes_ : label_window), size_ - where));
      window_at_ = where;
      window_len_ = read_(where, window_.get(), want);
    }
    const std::size_t have = where + n <= window_at_ + window_len_ ? n
                             : where < window_at_ + window_len_ ? static_cast<std::size_t>(window_at_ + window_len_ - where)
                                                                : 0;
    std::memcpy(dest, window_.get() + (where - window_at_), have);
    return have;
  }

  // A length marker, and whether its record lies within the source: a
  // record the source ends inside ends the index as its end does.
  bool marker(std::uint64_t where, std::uint32_t& length) {
    unsigned char m[4];
    if (where + 4 > size_ || read_at(where, m, 4) < 4) return false;
    length = units::load_be32(m);
    return where + 8 + length <= size_;
  }

 private:
  static constexpr std::size_t label_window = 128;
  const read_at_function& read_;
  const std::uint64_t size_;
  const std::size_t small_record_, window_bytes_;
  const std::unique_ptr<unsigned char[]> window_;
  std::uint64_t window_at_ = 0;
  std::size_t window_len_ = 0, last_record_ = SIZE_MAX;  // the first window holds one label
};

}  // namespace

record_index index_records(const read_at_function& read, std::uint64_t size, const std::string& name,
                           index_reads reads) {
  describe_machine();
  record_index index;
  window_reader source(read, size, reads.block, reads.small_record);
  const auto stop = [&](index_ending how, std::string why) {
    index.ending = how;
    index.why = std::move(why);
    return index;
  };
  std::uint64_t at = 0;
  while (at < size) {
    const std::size_t n = index.records.size();
    std::uint32_t label_bytes = 0, data_bytes = 0;
    // The record a file ends inside is named by its first byte, as the
    // sequential reader names it.
    if (!source.marker(at, label_bytes))
      return stop(index_ending::cut, "it ends inside the record that begins at byte " + std::to_string(at) + " (" +
                                         at_byte(n, at) + ")");
    if (label_bytes < 4 * lhead)
      return stop(index_ending::bad, at_byte(n, at) + " begins with a record of " + std::to_string(label_bytes) +
                                         " bytes, not a label of 64");
    unsigned char raw[4 * lhead];
    if (source.read_at(at + 4, raw, sizeof raw) < sizeof raw) throw record_error(name + " changed while it was read");
    indexed_record r{label_from_bytes(raw)};
    const std::uint64_t data_marker = at + 8 + label_bytes;
    // A label that the file ends just after is its end, as the sequential
    // reader takes it; said, since a field is missing.
    if (data_marker >= size)
      return stop(index_ending::end, "its last label, " + at_byte(n, at) + ", has no data record after it");
    if (!source.marker(data_marker, data_bytes))
      return stop(index_ending::cut, "it ends inside the record that begins at byte " + std::to_string(data_marker) +
                                         " (the data record of " + at_byte(n, at) + ")");
    if (r.density() > 32)
      return stop(index_ending::bad,
                  at_byte(n, at) + " has the density " + std::to_string(r.label[7]) + " (0 to 32 are read)");
    const field_sizes sizes = r.size();
    if (sizes.too_large || static_cast<std::uint64_t>(sizes.data_words()) * 4 > data_bytes)
      return stop(index_ending::bad,
                  at_byte(n, at) + " has a data record of " + std::to_string(data_bytes) + " bytes; its label calls for " +
                      (sizes.too_large ? "more than any record holds" : std::to_string(sizes.data_words() * 4)));
    r.offset = at;
    r.data = data_marker + 4;
    index.records.push_back(r);
    source.last_record(static_cast<std::size_t>(data_marker + 8 + data_bytes - at));
    at = data_marker + 8 + data_bytes;
  }
  return index;
}

random_reader::random_reader(const std::string& path)
    : path_(path), file_(std::make_shared<units::positional_file>(path)) {
  describe_machine();
  const std::shared_ptr<const units::positional_file> file = file_.load();
  size_ = file->size();
  modified_ = file->modified();
  record_index index = index_records(
      [&file](std::uint64_t where, unsigned char* dest, std::size_t n) { return file->read_at(where, dest, n); }, size_,
      path_);
  records_ = std::move(index.records);
  ending_ = index.ending;
  why_ = std::move(index.why);
}

const indexed_record& random_reader::at(std::size_t i) const {
  if (i >= records_.size())
    throw std::out_of_range("record " + std::to_string(i) + " of a file of " + std::to_string(records_.size()));
  return records_[i];
}

namespace {

// A record handed over from elsewhere (a server, a reference set's chunk)
// that cannot be decoded, in words.
run::fault unreadable(std::string words) {
  run::fault f;
  f.name = "RECORD";
  f.words = std::move(words);
  return f;
}

// Records of one value per 64-bit word: their payload is the values, big
// endian (density 1 stores negative zero as zero).
bool one_value_a_word(const indexed_record& r, const field_sizes& size) {
  return size.npack <= 1 && !is_text(r.label[0]) && size.data_words() == 2 * size.nwds;
}

// Such a payload, already in `bytes` (the caller's array), into values.
void finish_words(unsigned char* bytes, std::size_t nwds, std::int32_t npack) {
  units::convert(bytes, bytes, 8 * nwds, units::byte_order::swap64);
  if (npack == 1)
    for (std::size_t k = 0; k < nwds; ++k) {
      std::uint64_t w;
      std::memcpy(&w, bytes + 8 * k, 8);
      if (w == 0x8000'0000'0000'0000) std::memset(bytes + 8 * k, 0, 8);
    }
}

// The record as the codec takes it: label words, then the data words as
// they lie in the file, in a buffer the thread keeps (a dask worker reads
// many records of one size). `fill` puts the data words in place.
template <class Fill>
run::fault decode_buffered(const std::array<std::int32_t, 8>& label, std::size_t words, std::span<double> out,
                           Fill fill) {
  thread_local std::vector<std::int32_t> rec;
  const std::size_t need = std::max<std::size_t>(label_words + words, 2 * label_words);
  if (rec.size() < need) rec.resize(need);
  std::copy(label.begin(), label.end(), rec.begin());
  fill(reinterpret_cast<unsigned char*>(rec.data() + label_words));
  describe_machine();
  const flush_to_zero ftz;
  return decode_field(std::span(rec.data(), need), out);
}

}  // namespace

run::fault decode_record(const std::array<std::int32_t, 8>& label, std::span<const unsigned char> payload,
                         std::span<double> out) {
  describe_machine();
  const indexed_record r{label};
  const field_sizes size = r.size();
  if (r.density() > 32)
    return unreadable("its label has the density " + std::to_string(label[7]) + " (0 to 32 are read)");
  if (size.too_large || out.size() < static_cast<std::uint64_t>(size.nwds) ||
      payload.size() < 4 * static_cast<std::uint64_t>(size.data_words()))
    return unreadable(size.too_large ? "its label calls for more values than any record holds"
                                     : "its label calls for " + std::to_string(size.data_words() * 4) +
                                           " bytes of data and " + std::to_string(size.nwds) + " values; " +
                                           std::to_string(payload.size()) + " bytes were given, room for " +
                                           std::to_string(out.size()) + " values");
  const auto words = static_cast<std::size_t>(size.data_words());
  if (one_value_a_word(r, size)) {
    if (words) std::memcpy(out.data(), payload.data(), 4 * words);
    finish_words(reinterpret_cast<unsigned char*>(out.data()), static_cast<std::size_t>(size.nwds), size.npack);
    return {};
  }
  return decode_buffered(label, words, out, [&](unsigned char* dest) {
    if (words) std::memcpy(dest, payload.data(), 4 * words);
  });
}

run::fault decode_framed_record(std::span<const unsigned char> bytes, std::span<double> out) {
  if (bytes.size() < 4 + 4 * lhead + 8)
    return unreadable("a record of " + std::to_string(bytes.size()) + " bytes holds no label");
  const std::uint32_t label_bytes = units::load_be32(bytes.data());
  if (label_bytes < 4 * lhead || bytes.size() < std::uint64_t{label_bytes} + 12 ||
      units::load_be32(bytes.data() + 4 + label_bytes) != label_bytes)
    return unreadable("the bytes given do not begin with a label record of 64 bytes between its markers");
  const std::array<std::int32_t, 8> label = label_from_bytes(bytes.subspan<4, 4 * lhead>());
  std::span<const unsigned char> payload = bytes.subspan(std::size_t{label_bytes} + 12);
  const std::uint32_t data_bytes = units::load_be32(bytes.data() + 8 + label_bytes);
  // The whole data record, its trailing marker included (as reference sets
  // name a record whose payload is all of it), must end on the marker the
  // record began with: bytes shifted under a correct label are refused.
  if (payload.size() == std::uint64_t{data_bytes} + 4) {
    if (units::load_be32(payload.data() + data_bytes) != data_bytes)
      return unreadable("the data record's markers differ (" + std::to_string(data_bytes) + " and " +
                        std::to_string(units::load_be32(payload.data() + data_bytes)) + " bytes)");
    payload = payload.first(data_bytes);
  }
  if (data_bytes < payload.size()) return unreadable("the data record is shorter than the bytes given");
  return decode_record(label, payload, out);
}

void random_reader::read(std::size_t i, std::span<double> out) const {
  const indexed_record& r = at(i);
  if (out.size() < static_cast<std::uint64_t>(r.size().nwds))
    throw std::length_error("record " + std::to_string(i) + " holds " + std::to_string(r.size().nwds) +
                            " values; the array " + std::to_string(out.size()));
  // The file is held for the whole read: a close() from another thread
  // meanwhile lets it go only when this read is done.
  const std::shared_ptr<const units::positional_file> file = file_.load();
  if (!file) throw record_error(path_ + " was closed");
  if (!file->unchanged())
    throw record_error(path_ + " changed since it was opened (rewritten in place: its size or modification time is "
                               "not what it was); open it again");
  const field_sizes size = r.size();
  const auto words = static_cast<std::size_t>(size.data_words());
  const auto cut_short = [&] {
    return record_error(path_ + " changed while it was read: " + at_byte(i, r.offset) + " is cut short");
  };
  if (one_value_a_word(r, size)) {
    // Read straight into the caller's array and brought into host order there.
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    if (file->read_at(r.data, bytes, 4 * words) < 4 * words) throw cut_short();
    finish_words(bytes, static_cast<std::size_t>(size.nwds), size.npack);
    return;
  }
  if (const run::fault f = decode_buffered(r.label, words, out, [&](unsigned char* dest) {
        if (file->read_at(r.data, dest, 4 * words) < 4 * words) throw cut_short();
      }))
    throw record_error(path_ + ": " + at_byte(i, r.offset) + ": " + f.message());
}

std::string random_reader::text(std::size_t i) const {
  const indexed_record& r = at(i);
  std::vector<double> values(static_cast<std::size_t>(r.size().nwds));
  read(i, values);
  return {reinterpret_cast<const char*>(values.data()), values.size() * 8};
}

}  // namespace xminy::records
