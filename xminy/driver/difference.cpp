// The difference run: every field of the first record file minus the next
// field of the same kind in the second file, written under the first file's
// label to the third file.
#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <string_view>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "xminy/driver/difference.h"
#include "xminy/driver/pipeline.h"
#include "xminy/jobctl/jclpnt.h"
#include "xminy/records/fields.h"
#include "xminy/records/label.h"
#include "xminy/records/recio.h"
#include "xminy/run/endings.h"
#include "xminy/run/fault.h"
#include "xminy/run/xit.h"
#include "xminy/units/listing.h"
#include "xminy/units/units.h"

using namespace xminy;

namespace {

constexpr std::size_t field_size = records::field_values;

// Results below the smallest normal double become zero; subnormal operands
// are still used as they are (flush-to-zero without denormals-are-zero).
void enable_flush_to_zero() {
#if defined(__SSE2__)
  _mm_setcsr(_mm_getcsr() | _MM_FLUSH_ZERO_ON);
#endif
}

// The words for the tool's own ends (the listing keeps only the code).
constexpr run::ending xminy_endings[] = {
    {"XMINY", -1, "the first file {file} holds no field{created}{detail}"},
    {"XMINY", -2, "the second file {file} holds no field of kind {detail}{created}"},
    {"XMINY", -3, "the field of the second file {file} has the dimensions {detail}"},
    {"XMINY", -4, "the second file {file} holds no readable field of kind {detail}, not even after a rewind"},
    {"XMINY", -5, "{detail} (XMINY_STRICT_PAIRS is set)"},
};

// A pair whose names or levels differ is still subtracted: pairs are made
// by kind and position, and callers rely on that (a field stored under
// another name, say). In the field's workflows it is almost always two
// files in different orders, so it is said: the first such pair in a
// sentence, and at the end how many there were. XMINY_STRICT_PAIRS=1 ends
// the run at the first such pair instead.
bool strict_pairs() {
  const char* v = std::getenv("XMINY_STRICT_PAIRS");
  return v && std::string_view(v) == "1";
}

std::string described(std::span<const std::int32_t> label) {
  std::string name;
  units::append_a4(name, label[2]);
  name.erase(name.find_last_not_of(' ') + 1);
  return "\"" + name + "\" at level " + std::to_string(label[3]) + ", step " + std::to_string(label[1]);
}

constexpr const char* usage =
    "usage: xminy FILE1 FILE2 OUT [LISTING]\n"
    "Writes to OUT every field of the record file FILE1 minus the next field of the\n"
    "same kind in FILE2, under FILE1's labels; FILE2 is rewound whenever it runs out.\n"
    "The listing goes to standard output, or is appended to LISTING.\n"
    "  _               skips a position (its unit then reads or writes fort.N)\n"
    "  output=NAME     the listing is appended to NAME; like a file name it fills\n"
    "                  the position it stands in (that unit stays unbound), so\n"
    "                  give it last: xminy FILE1 FILE2 OUT output=NAME\n"
    "  -h, --help, --version  as the only argument: this text, or the version\n"
    "A file really named --help is reached as ./--help. See xminy(1).";

std::string four_characters(std::int32_t word) {
  std::string s;
  units::append_a4(s, word);
  return "\"" + s + "\"";
}

// The run's queue of fields, drained by the unit layer before anything
// shows: the run thread's lines, the unit layer's own sentences and the end.
driver::pipeline* shown_after = nullptr;
void drain_fields() {
  if (shown_after) shown_after->drain();
}

// Makes the queue the one drained before anything shows, for as long as
// the run lasts (a test harness may leave the run by an exception).
struct drained_before_showing {
  explicit drained_before_showing(driver::pipeline& p) {
    shown_after = &p;
    units::set_show_hook(drain_fields);
  }
  ~drained_before_showing() {
    units::set_show_hook(nullptr);
    shown_after = nullptr;
  }
  drained_before_showing(const drained_before_showing&) = delete;
  drained_before_showing& operator=(const drained_before_showing&) = delete;
};

// getfld2 on the run thread: the record into `rec`; what getfld2 would end
// the run for ends it here.
bool fetch(int nf, std::int32_t kind, std::span<std::int32_t> ibuf, std::span<std::int32_t> rec) {
  bool ok = false;
  run::end_on(records::fetch_field(nf, kind, -1, -1, -1, ibuf, records::idat_words, field_size, rec, ok));
  return ok;
}

// The command line named no output: the differences went to "fort.3".
bool output_unnamed = false;

// Job start on the units 1, 2, 3 and 6, the output claimed before anything
// is written, and the three files at their starts.
void start_run(int argc, const char* const* argv) {
  enable_flush_to_zero();
  jobctl::set_usage(usage);
  run::add_endings(xminy_endings);
  units::gather_listing();
  std::int32_t nf = 4;
  jobctl::jclpnt(argc, argv, nf, {1, 2, 3, 6});
  // An output position skipped or left out writes unit 3's own file,
  // "fort.3": opened now, so that it is whole or absent as a named output
  // is (and not there at all after a failure, when this run made it).
  if (!units::is_connected(3)) {
    units::open_fallback_output(3);
    output_unnamed = true;
  }
  units::remove_if_interrupted(3);
  units::claim_output(3);
  // The differences are whole or absent: written beside the output and put
  // in place when the run ends well.
  units::stage_output(3);
  for (int u : {1, 2, 3}) units::rewind_unit(u);
}

// How many pairs were subtracted although they looked unlike: other names
// or levels, or (by the grid words nc2rec writes) other grids.
struct unlike_pairs {
  std::int64_t names = 0, grids = 0;
};

// File 1 has no field left: the count line and the last label, or, when it
// held none, XMINY -1 with what the file is instead. A second file that was
// never rewound and still holds a record was longer than the first: most
// often the two files given in the wrong order (a climatology first), which
// is said beside the listing.
[[noreturn]] void end_of_first_file(std::int64_t nr, const unlike_pairs& unlike, bool second_rewound,
                                    std::span<const std::int32_t> ibuf) {
  if (nr == 0) {
    const std::string what = records::not_a_record_file(units::file_name(1));
    run::note_failure(1, what.empty() ? what : " (" + what + ")");
    run::xit("XMINY", -1);
  }
  run::write_count_line(nr, "PROCESSED");
  run::prtlab(ibuf);
  if (unlike.names > 0)
    units::tell(std::to_string(unlike.names) + " of " + std::to_string(nr) +
                " pairs had names or levels that differ; each was subtracted as paired");
  if (unlike.grids > 0)
    units::tell(std::to_string(unlike.grids) + " of " + std::to_string(nr) +
                " pairs lay on grids that differ; each was subtracted as paired");
  // Looked at only in a regular file: a pipe would make the run wait on its
  // writer for a word beside the listing.
  if (!second_rewound && units::is_regular(2) && units::skip_record(2).status == units::read_status::ok)
    units::tell("the second file \"" + units::file_name(2) + "\" holds more fields than the first file paired with (" +
                std::to_string(nr) + " used; it was never read to its end): were the files given in the wrong order? "
                "xminy writes the first file minus the second (xminy DATA CLIMATOLOGY OUT)");
  // A forgotten output name is easy to miss in a listing that looks as ever.
  if (output_unnamed)
    units::tell("no output file was named, so the differences were written to \"" + units::file_name(3) +
                "\" in the working folder (unit 3's own file); name one as the third argument: xminy FILE1 FILE2 OUT");
  run::xit("XMINY", 0);
}

// getfld2 on file 2 into the slot: its label into w.rec2, and its data
// words too, unless the unit holds the whole file, where they stay and are
// taken from (a second file of one field, rewound for every field of the
// first, is then never copied).
bool fetch_second(std::int32_t kind, std::span<std::int32_t> ibuf, driver::field_work& w) {
  w.rec2_held = nullptr;
  // (Any other file is read straight into the slot, as file 1 is.)
  if (!units::holds_whole_file(2)) return fetch(2, kind, ibuf, w.rec2);
  run::end_on(run::room("RECGET", -2, "RECORD BUFFER", std::ssize(ibuf), "COPY", std::ssize(w.rec2), "WORDS"));
  const void* data = nullptr;
  bool ok = false;
  run::end_on(records::fetch_field_in_place(2, kind, -1, -1, -1, ibuf, records::idat_words, field_size, data, ok));
  if (!ok) return false;
  std::copy_n(ibuf.begin(), 8, w.rec2.begin());
  if (data != ibuf.data() + 8) {
    w.rec2_held = data;
  } else {
    const auto words = static_cast<std::size_t>(records::measure(ibuf).data_words());
    std::memcpy(w.rec2.data() + 8, data, words * 4);
  }
  return true;
}

// File 2's next field of the kind of file 1's field (label `jbuf`) into
// `w`, from the start of file 2 again when it ran out.
void fetch_partner(driver::field_work& w, std::int64_t nr, const std::array<std::int32_t, 8>& jbuf,
                   std::span<std::int32_t> ibuf) {
  const std::int32_t kind = jbuf[0];
  w.second_again = false;
  if (fetch_second(kind, ibuf, w)) return;
  w.second_again = true;
  if (nr == 0) {
    // What file 2 is, where it holds no record at all (a netCDF file given
    // for a record file, say).
    const std::string name = units::file_name(2);
    const std::string what = records::holds_data(name) == "it holds records" ? "" : records::not_a_record_file(name);
    run::note_failure(2, four_characters(kind) + ", the kind of the first file's first field" +
                             (what.empty() ? "" : " (" + what + ")"));
    run::xit("XMINY", -2);
  }
  run::note_failure(2, four_characters(kind));
  units::rewind_unit(2);
  if (fetch_second(kind, ibuf, w)) return;
  // Even from its start, file 2 holds no readable field of this kind.
  run::prtlab(jbuf);
  std::string line = "0 XMINY - NO READABLE FIELD OF KIND ";
  units::append_a4(line, kind);
  line += " IN THE SECOND FILE.";
  units::write_line(units::stdout_unit, line);
  run::xit("XMINY", -4);
}

// Word 7 of a "GRID" label as nc2rec writes it stands for the grid's
// coordinates as the record lays them out; 0 where nothing is known, as in
// files from elsewhere. Two known words that differ: grids of one size that
// are not the same grid (two regional domains, say).
bool other_grids(std::span<const std::int32_t> ibuf, const std::array<std::int32_t, 8>& jbuf) {
  return jbuf[0] == records::code_of("GRID") && ibuf[0] == jbuf[0] && ibuf[6] != 0 && jbuf[6] != 0 && ibuf[6] != jbuf[6];
}

// The partner (label in `ibuf`) must have the dimensions of file 1's field
// (`jbuf`). A name, level or grid that differs is said once (the pair is
// subtracted as it stands), or ends the run when pairs are strict.
void check_partner(std::span<const std::int32_t> ibuf, const std::array<std::int32_t, 8>& jbuf, std::int64_t nr,
                   bool strict, unlike_pairs& unlike) {
  const std::int32_t ilg = jbuf[4], ilat = jbuf[5];
  if (ibuf[4] != ilg || ibuf[5] != ilat) {
    run::note_failure(2, std::to_string(ibuf[4]) + " x " + std::to_string(ibuf[5]) +
                             ", where the first file's field has " + std::to_string(ilg) + " x " +
                             std::to_string(ilat));
    run::prtlab(ibuf);
    run::xit("XMINY", -3);
  }
  const bool names = ibuf[2] != jbuf[2] || ibuf[3] != jbuf[3], grids = other_grids(ibuf, jbuf);
  if (!names && !grids) return;
  const std::string pair = "field " + std::to_string(nr + 1) + " of the first file (" + described(jbuf) +
                           ") is paired with " + described(ibuf) + " in the second file " + "\"" +
                           units::file_name(2) + "\"";
  if (strict) {
    run::note_failure(2, pair + (names ? ": their names or levels differ" : ": their grids differ"));
    run::prtlab(ibuf);
    run::xit("XMINY", -5);
  }
  if (names && unlike.names++ == 0)
    units::tell(pair + ": their names or levels differ, most often two files listing their fields in different "
                "orders; the pair is subtracted as it stands (put both files in one order, e.g. with nc2rec --like, or set "
                "XMINY_STRICT_PAIRS=1 to stop at such a pair)");
  if (grids && unlike.grids++ == 0)
    units::tell(pair + ": their grid words differ (" + std::to_string(jbuf[6]) + " and " + std::to_string(ibuf[6]) +
                "; nc2rec writes word 7 from a grid's latitudes and longitudes): most likely two grids of one size; "
                "the pair is subtracted point by point as it stands (put both on one grid first, e.g. with cdo "
                "remapbil, or set XMINY_STRICT_PAIRS=1 to stop at such a pair)");
}

}  // namespace

namespace xminy::driver {

void xminy(int argc, const char* const* argv) {
  start_run(argc, argv);
  const std::span<std::int32_t> ibuf = records::icom.ibuf();
  constexpr std::int64_t maxx = records::idat_words;
  std::vector<std::string> notices;
  std::int64_t nr = 0;
  unlike_pairs unlike;
  bool second_rewound = false;
  const bool strict = strict_pairs();
  std::array<std::int32_t, 8> jbuf{};
  // Fields are read, checked and written here, in order; their conversion
  // (unpacking, subtracting, packing) may run on a second thread meanwhile.
  pipeline fields(3, threads_wanted());
  const drained_before_showing in_order(fields);

  for (;;) {
    field_work& w = fields.next();
    if (!fetch(1, -1, ibuf, w.rec1)) end_of_first_file(nr, unlike, second_rewound, ibuf);
    std::copy_n(ibuf.begin(), 8, jbuf.begin());
    // The subtraction stays within the values the record layer delivered
    // (10 for "LABL", none for a negative dimension) and within the arrays.
    const std::int64_t delivered = records::measure(jbuf).nwds;
    const std::int64_t nwds =
        std::min({records::reals_of(jbuf[0], jbuf[4], jbuf[5]), delivered, std::int64_t{field_size}});
    if (nr == 0) run::prtlab(ibuf);
    fetch_partner(w, nr, jbuf, ibuf);
    second_rewound = second_rewound || w.second_again;
    if (nr == 0) run::prtlab(ibuf);
    check_partner(ibuf, jbuf, nr, strict, unlike);

    // The difference goes out under file 1's label: what putfld2 checks and
    // says before packing, here, on the record buffer; the conversion and
    // the write follow in the pipeline.
    std::copy(jbuf.begin(), jbuf.end(), ibuf.begin());
    const run::fault refused = records::prepare_field(3, ibuf, maxx, field_size, notices);
    for (const std::string& line : notices) units::write_line(units::stdout_unit, line);
    notices.clear();
    run::end_on(refused);
    std::copy_n(ibuf.begin(), 8, w.label.begin());
    std::copy(jbuf.begin(), jbuf.end(), ibuf.begin());
    w.count = nwds;
    fields.take_on();
    ++nr;
  }
}

}  // namespace xminy::driver
