// Finding, reading and writing records.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace xminy::records {

/// rdbuf: reads the next record of unit `nf` as `length` big-endian 32-bit
/// words into ibuf[0..length). A longer record is read in part and the rest
/// skipped. `ok` is false at end of file (a record the file ends inside
/// counts as end of file; `length` is then set to 0), and on a record shorter
/// than `length` words or a read error (`length` unchanged).
void rdbuf(int nf, std::span<std::int32_t> ibuf, std::int64_t& length, bool& ok);

/// wrtbuf: writes ibuf[0..length) as one record of big-endian words.
void wrtbuf(int nf, std::span<const std::int32_t> ibuf, std::int64_t length, bool& ok);

/// rdskip: steps over the next record; `length` is 0 at end of file.
void rdskip(int nf, std::int64_t& length, bool& ok);

/// recget: finds the next record of unit |nfl| whose label matches the keys
/// (a negative `nfl` rewinds first) and reads it into `ibuf` in buffer form.
/// Keys: `kind` a kind code or -1; `name` a name code, -1 or "  -1" (any), or
/// 0 or "NEXT" (the next record of the kind, whatever its step and level);
/// `nstep` and `level` a value or -1. Records that do not match are skipped
/// with their data records. A data record larger than `maxpk` words prints
/// the buffer line and ends the run ("RECGET", -1). `ok` is false when no
/// matching record could be read; the label words then hold the last label
/// examined.
void recget(int nfl, std::int32_t kind, std::int32_t nstep, std::int32_t name, std::int32_t level,
            std::span<std::int32_t> ibuf, std::int64_t maxpk, bool& ok);

/// labget: the next label of unit `nf` into ibuf[0..8), its data record
/// stepped over without being read (long records by seeking). `ok` is false
/// when no whole field is left: at the end of the file, or when the label
/// or its data record is cut short. For tools that look at labels only.
void labget(int nf, std::span<std::int32_t> ibuf, bool& ok);

/// labget that keeps a short data record: where the label's data words
/// number at most `most` and the record holds them, they are appended to
/// `data` in file order (as fetch_field leaves them) and `kept` is true;
/// any other data record is stepped over as labget does (`kept` false). For
/// a tool that reads a file of small records twice, the second time from
/// what it kept.
void labget_keeping(int nf, std::span<std::int32_t> ibuf, std::vector<std::int32_t>& data, std::int64_t most,
                    bool& kept, bool& ok);

/// recput: writes the label and data records of `ibuf` on unit `nf`; `ibuf`
/// is not modified. A failed write ends the run ("RECPUT", -1 for the label,
/// -2 for the data record).
void recput(int nf, std::span<const std::int32_t> ibuf);

/// recput for a record whose data words are already in file byte order (as
/// fetch_field leaves them, or encode_record makes them): written as they
/// are, with recput's checks and ends.
void recput_raw(int nf, std::span<const std::int32_t> ibuf);

/// recput_raw for a thread that may not show anything or end the run: it
/// writes and returns 0, or returns the code recput would end with (-1 the
/// label record failed, -2 the data record; -3 the label is no record's or
/// `ibuf` does not hold its data words: nothing written). The unit keeps
/// the system's reason for the sentence.
int put_raw(int nf, std::span<const std::int32_t> ibuf);

/// What the file `path`, in which no record could be read, is: words for a
/// sentence ("it looks like a netCDF file; nc2rec converts it to a record
/// file", "it is not a record file: ...", "it ends inside its first
/// field"), or nothing where nothing is to be said (an empty, missing or
/// unreadable file, a pipe or a device).
std::string not_a_record_file(const std::string& path);

/// Whether the file `path` holds data that a listing must never be written
/// over: records (its first record a label record that lblchk accepts) or
/// a netCDF file (its signature). Words for a sentence, or nothing for a
/// file that does not exist, is empty, or holds neither (a listing, text).
std::string holds_data(const std::string& path);

}  // namespace xminy::records
