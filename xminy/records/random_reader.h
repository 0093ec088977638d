// A record file read in any order: its records indexed once (labels read,
// data records stepped over), then any record decoded into the caller's
// array, as often and from as many threads as the caller likes. Nothing here
// touches process-wide state (neither the unit table nor the field arrays of
// the sequential tools), so readers on one file or many may run at once, in
// threads or processes; each read is a pread() of its own.
//
// The index stops where the sequential reader would stop: at the end of the
// file, or at a field the file ends inside (a file cut short, or still being
// written: the whole fields before it are read). A label no record can have
// (a density beyond 32, more values than any record holds) or a data record
// shorter than its label calls for stops it too, and says so.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "xminy/records/label.h"
#include "xminy/run/fault.h"
#include "xminy/units/positional.h"

namespace xminy::records {

struct indexed_record {
  std::array<std::int32_t, 8> label;  // as the sequential reader gives them (kind and name in memory order)
  std::uint64_t offset = 0;           // of the label record's leading marker
  std::uint64_t data = 0;             // of the data record's payload
  /// The sizes measured from the label (made when asked: an index of
  /// millions of records keeps three words and the label per record). A
  /// density beyond 32 is measured as 33: no reader takes it.
  field_sizes size() const { return sizes_of(label[0], label[4], label[5], density() > 32 ? 33 : density()); }
  /// |word 8|, without overflow at -2^31.
  std::int64_t density() const { return label[7] < 0 ? -std::int64_t{label[7]} : label[7]; }
};

/// A failure to read what the index promised (the file changed since).
class record_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// How an index ended.
enum class index_ending {
  end,  // the end of the file, after a whole field (or after a last label without its data: `why` says so)
  cut,  // the file ends inside a field: the fields before it are indexed
  bad,  // a label or data record no reader takes: the fields before it are indexed
};

struct record_index {
  std::vector<indexed_record> records;
  index_ending ending = index_ending::end;
  std::string why;  // words for a person when it did not end at the end
};

/// Reads up to `n` bytes at `offset` into `dest`; fewer only where what is
/// read ends. Failures throw.
using read_at_function = std::function<std::size_t(std::uint64_t offset, unsigned char* dest, std::size_t n)>;

/// How much is read at once while indexing. The labels are read through a
/// window that moves forward: while records are no longer than
/// `small_record`, `block` bytes at a time (many labels a read); after a
/// longer record, one label and the next marker only (the data are stepped
/// over, never read).
struct index_reads {
  std::size_t block = std::size_t{256} << 10;
  std::size_t small_record = 4096;
};

/// The records of the `size` bytes that `read_at` reads, indexed as the
/// sequential reader would read them. `name` names them in a failure.
record_index index_records(const read_at_function& read_at, std::uint64_t size, const std::string& name,
                           index_reads reads = {});

/// Record `label`'s values from its data record's payload as it lies in the
/// file (the bytes between the data record's markers), into `out`, as the
/// sequential reader gives them. The fault says what the payload lacks or
/// the codec refuses.
run::fault decode_record(const std::array<std::int32_t, 8>& label, std::span<const unsigned char> payload,
                         std::span<double> out);

/// A record as it lies in the file from its label record's leading marker
/// to the end of its data payload (the trailing marker may be left out),
/// decoded into `out`: the framing is checked, then decode_record. Given
/// with its trailing marker (the whole data record and 4 bytes more), that
/// marker must equal the leading one.
run::fault decode_framed_record(std::span<const unsigned char> bytes, std::span<double> out);

/// The label of a record from the bytes it holds in the file, as the
/// sequential reader gives it.
std::array<std::int32_t, 8> label_from_bytes(std::span<const unsigned char, 4 * lhead> raw);

class random_reader {
 public:
  using ending = index_ending;

  /// Opens and indexes `path`; a file that cannot be opened for random
  /// access throws std::system_error.
  explicit random_reader(const std::string& path);

  const std::string& path() const { return path_; }
  std::size_t size() const { return records_.size(); }
  const std::vector<indexed_record>& records() const { return records_; }
  const indexed_record& at(std::size_t i) const;

  ending how_it_ends() const { return ending_; }
  /// Words for a person when the index did not end at the end of the file.
  const std::string& why() const { return why_; }

  /// The values of record i (0 for a field whose dimensions give none).
  std::int64_t values(std::size_t i) const { return at(i).size().nwds; }

  /// The values of record i into `out`, as the sequential reader gives them
  /// (the codec's doubles at every density and kind; text as its bytes).
  /// Nothing is allocated per record: values of one per 64-bit word are read
  /// straight into `out`, packed records through a buffer each thread keeps.
  /// Throws std::out_of_range for an index beyond the file,
  /// std::length_error when `out` holds fewer than values(i), record_error
  /// when the file is no longer the one indexed (its size or modification
  /// time changed: rewritten in place) or the codec refuses the record.
  void read(std::size_t i, std::span<double> out) const;

  /// Releases the file; reads that begin after it throw record_error. Reads
  /// under way in other threads finish first: each holds the file while it
  /// reads, and the descriptor is closed when the last of them is done.
  void close() { file_.store(nullptr); }
  bool closed() const { return !file_.load(); }

  /// The size and modification time (ns) of the file when it was indexed.
  std::uint64_t file_size() const { return size_; }
  std::int64_t modified() const { return modified_; }

  /// The text of a text record ("LABL", "CHAR"): its 8 x values(i) bytes.
  std::string text(std::size_t i) const;

 private:
  std::string path_;
  std::atomic<std::shared_ptr<const units::positional_file>> file_;
  std::uint64_t size_ = 0;
  std::int64_t modified_ = 0;
  std::vector<indexed_record> records_;
  ending ending_ = ending::end;
  std::string why_;
};

}  // namespace xminy::records
