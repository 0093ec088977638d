// xminy._records: the record library for Python. The random-access reader
// (any record, any order, from threads and processes at once: the GIL is
// released while a record is read and decoded), rec2nc's plan of a file's
// variables, and the listing lines of reclist.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "xminy/bridge/layout.h"
#include "xminy/bridge/plan.h"
#include "xminy/records/random_reader.h"
#include "xminy/records/recio.h"
#include "xminy/records/summary.h"
#include "xminy/run/machtyp.h"
#include "xminy/run/xit.h"

namespace py = pybind11;
namespace bridge = xminy::bridge;
using xminy::records::random_reader;

namespace {

using labels_array = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>;

std::vector<std::array<std::int32_t, 8>> labels_of(const labels_array& a) {
  if (a.ndim() != 2 || a.shape(1) != 8) throw py::value_error("labels are an array of 8 words a record");
  std::vector<std::array<std::int32_t, 8>> out(static_cast<std::size_t>(a.shape(0)));
  if (!out.empty()) std::memcpy(out.data(), a.data(), out.size() * sizeof out[0]);
  return out;
}

using doubles_array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// An array's values by value: numpy hands over arrays that need not be
// aligned for 8-byte loads (one that came through pickling, say).
std::vector<double> doubles_of(const doubles_array& a) {
  std::vector<double> v(static_cast<std::size_t>(a.size()));
  if (!v.empty()) std::memcpy(v.data(), a.data(), v.size() * sizeof v[0]);
  return v;
}

std::array<std::int32_t, 8> label_of(const labels_array& a) {
  if (a.ndim() != 1 || a.shape(0) != 8) throw py::value_error("a label is 8 words");
  std::array<std::int32_t, 8> l;
  std::memcpy(l.data(), a.data(), sizeof l);
  return l;
}

// A row's values as a netCDF file holds them (`fill`: a NaN becomes the
// fill value) or as xarray shows them after masking (`mask`: a value equal
// to it becomes NaN).
void fill_or_mask(std::span<double> row, std::optional<double> fill, std::optional<double> mask) {
  if (fill)
    for (double& v : row)
      if (std::isnan(v)) v = *fill;
  if (mask)
    for (double& v : row)
      if (v == *mask) v = NAN;
}

// The array the values are written into, as the caller handed it: a 2-D
// float64 array, C-contiguous and writeable. Anything else would be copied
// by a converting argument, and the values would land in the copy.
double* output_rows(const py::array& out, const char* what) {
  const auto c_contiguous = py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_;
  if (!out.dtype().is(py::dtype::of<double>()))
    throw py::type_error(std::string(what) + ": out must be a float64 array, not " +
                         py::str(out.dtype()).cast<std::string>());
  if (out.ndim() != 2) throw py::value_error(std::string(what) + ": out must be a 2-D array, one row a record");
  if (!(py::detail::array_proxy(out.ptr())->flags & c_contiguous))
    throw py::value_error(std::string(what) + ": out must be C-contiguous (numpy.ascontiguousarray gives one)");
  if (!out.writeable()) throw py::value_error(std::string(what) + ": out must be writeable");
  if (!(py::detail::array_proxy(out.ptr())->flags & py::detail::npy_api::NPY_ARRAY_ALIGNED_))
    throw py::value_error(std::string(what) + ": out must be aligned for float64 (numpy.empty gives one)");
  return static_cast<double*>(const_cast<void*>(out.data()));
}

// Records `indices` (-1: none) into the rows of `out`, each row the record's
// values, decoded straight into the row. With `fill`, a NaN and a row
// without a record become the fill (the raw values, as a netCDF file holds
// them); with `mask`, a value equal to it and a row without a record become
// NaN (the values as xarray shows them after masking), in the same pass.
void read_rows(const random_reader& r, const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& indices,
               const py::array& out, std::optional<double> fill, std::optional<double> mask) {
  double* base = output_rows(out, "read_rows");
  if (indices.ndim() != 1 || out.shape(0) != indices.shape(0))
    throw py::value_error("one row of the output for each record index");
  if (fill && mask) throw py::value_error("either fill or mask");
  const auto rows = static_cast<std::size_t>(out.shape(0)), width = static_cast<std::size_t>(out.shape(1));
  // The indices by value: an array that came through pickling (a dask
  // worker's) need not be aligned for 8-byte loads.
  std::vector<std::int64_t> idx(rows);
  if (rows > 0) std::memcpy(idx.data(), indices.data(), rows * sizeof idx[0]);
  for (std::size_t k = 0; k < rows; ++k)
    if (idx[k] >= 0 && static_cast<std::uint64_t>(r.values(static_cast<std::size_t>(idx[k]))) != width)
      throw py::value_error("record " + std::to_string(idx[k]) + " holds " +
                            std::to_string(r.values(static_cast<std::size_t>(idx[k]))) + " values, not " +
                            std::to_string(width));
  py::gil_scoped_release unlocked;
  for (std::size_t k = 0; k < rows; ++k) {
    const std::span<double> row(base + k * width, width);
    if (idx[k] < 0) {
      std::fill(row.begin(), row.end(), fill.value_or(NAN));
      continue;
    }
    r.read(static_cast<std::size_t>(idx[k]), row);
    fill_or_mask(row, fill, mask);
  }
}

using random_reader_error = xminy::records::record_error;

// The bytes of a Python buffer (bytes, bytearray, memoryview, numpy array).
std::span<const unsigned char> bytes_of(const py::buffer_info& b) {
  return {static_cast<const unsigned char*>(b.ptr), static_cast<std::size_t>(b.size * b.itemsize)};
}

// A record file indexed through `read(offset, n) -> bytes` (ranges fetched
// from a server, say): its labels, where each record's label and data
// payload begin, and how the index ended.
py::dict index_of(const py::function& read, std::uint64_t size, const std::string& name, std::size_t block,
                  std::size_t small_record) {
  const xminy::records::record_index index = xminy::records::index_records(
      [&](std::uint64_t offset, unsigned char* dest, std::size_t n) -> std::size_t {
        const py::object got = read(offset, n);
        const py::buffer_info b = py::buffer(got).request();
        const std::span<const unsigned char> have = bytes_of(b);
        if (have.size() > n)
          throw random_reader_error(name + ": " + std::to_string(have.size()) + " bytes came where " +
                                    std::to_string(n) + " were asked for, at byte " + std::to_string(offset));
        if (!have.empty()) std::memcpy(dest, have.data(), have.size());
        return have.size();
      },
      size, name, {block, small_record});
  const auto n = static_cast<py::ssize_t>(index.records.size());
  py::array_t<std::int32_t> labels({n, py::ssize_t{8}});
  py::array_t<std::uint64_t> offsets(n), data(n);
  auto l = labels.mutable_unchecked<2>();
  auto o = offsets.mutable_unchecked<1>();
  auto d = data.mutable_unchecked<1>();
  for (py::ssize_t i = 0; i < n; ++i) {
    const auto& r = index.records[static_cast<std::size_t>(i)];
    for (py::ssize_t k = 0; k < 8; ++k) l(i, k) = r.label[static_cast<std::size_t>(k)];
    o(i) = r.offset;
    d(i) = r.data;
  }
  py::dict out;
  out["labels"] = labels;
  out["offsets"] = offsets;
  out["data"] = data;
  out["ending"] = index.ending == xminy::records::index_ending::end   ? "end"
                  : index.ending == xminy::records::index_ending::cut ? "cut"
                                                                       : "bad";
  out["why"] = index.why;
  return out;
}

// For each label: its values, the bytes of its data payload that are read,
// and whether the payload is the values themselves (density 0, one big-endian
// double a value: a reader needs no codec).
py::tuple sizes_of(const labels_array& labels) {
  const auto all = labels_of(labels);
  const auto n = static_cast<py::ssize_t>(all.size());
  py::array_t<std::int64_t> values(n), payload(n);
  py::array_t<bool> plain(n);
  for (py::ssize_t i = 0; i < n; ++i) {
    const xminy::records::indexed_record r{all[static_cast<std::size_t>(i)]};
    const xminy::records::field_sizes z = r.size();
    values.mutable_at(i) = z.nwds;
    payload.mutable_at(i) = z.too_large ? -1 : 4 * z.data_words();
    plain.mutable_at(i) = !z.too_large && z.npack == 0 && !xminy::records::is_text(r.label[0]) && z.data_words() == 2 * z.nwds;
  }
  return py::make_tuple(values, payload, plain);
}

// Records from their data payloads (None: no record) into the rows of
// `out`, as read_rows does from a file. `names[k]` names row k in a failure.
void decode_rows(const labels_array& labels, const py::list& payloads, const py::array& out,
                 std::optional<double> fill, std::optional<double> mask, const std::vector<std::string>& names) {
  const auto all = labels_of(labels);
  const auto rows = all.size();
  double* base = output_rows(out, "decode_rows");
  if (static_cast<std::size_t>(out.shape(0)) != rows || payloads.size() != rows ||
      names.size() != rows)
    throw py::value_error("one label, payload, name and row of the output for each record");
  if (fill && mask) throw py::value_error("either fill or mask");
  std::vector<py::buffer_info> held;
  held.reserve(rows);
  std::vector<std::span<const unsigned char>> spans(rows);
  std::vector<bool> present(rows);
  for (std::size_t k = 0; k < rows; ++k) {
    if (payloads[k].is_none()) continue;
    held.push_back(py::buffer(payloads[k]).request());
    spans[k] = bytes_of(held.back());
    present[k] = true;
  }
  const auto width = static_cast<std::size_t>(out.shape(1));
  std::string failed;
  {
    py::gil_scoped_release unlocked;
    for (std::size_t k = 0; k < rows && failed.empty(); ++k) {
      const std::span<double> row(base + k * width, width);
      if (!present[k]) {
        std::fill(row.begin(), row.end(), fill.value_or(NAN));
        continue;
      }
      const xminy::records::indexed_record r{all[k]};
      if (static_cast<std::uint64_t>(r.size().nwds) != width) {
        failed = names[k] + " holds " + std::to_string(r.size().nwds) + " values, not " + std::to_string(width);
        break;
      }
      if (const xminy::run::fault f = xminy::records::decode_record(all[k], spans[k], row)) {
        failed = names[k] + ": " + f.message();
        break;
      }
      fill_or_mask(row, fill, mask);
    }
  }
  if (!failed.empty()) throw random_reader_error(failed);
}

py::dict plan_of(const labels_array& labels) {
  // Lists of steps and levels go to Python as arrays: a list of two million
  // ints would cost ten times their bytes.
  const auto array_of = [](const std::vector<std::int32_t>& v) {
    py::array_t<std::int32_t> a(static_cast<py::ssize_t>(v.size()));
    if (!v.empty()) std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
  };
  bridge::record_plan p;
  int code = 0;
  std::string why;
  if (!bridge::plan_records(labels_of(labels), p, code, why)) throw py::value_error(why);
  py::array_t<std::int32_t> slots({static_cast<py::ssize_t>(p.records.size()), py::ssize_t{3}});
  auto s = slots.mutable_unchecked<2>();
  for (std::size_t i = 0; i < p.records.size(); ++i) {
    s(i, 0) = p.records[i].group;
    s(i, 1) = p.records[i].place;
    s(i, 2) = p.records[i].level;
  }
  py::list groups;
  for (const bridge::planned_group& g : p.groups) {
    py::dict d;
    // Names and kinds are the label's bytes, whatever they are: Python
    // decodes them.
    d["name"] = py::bytes(bridge::four(g.name));
    d["kind"] = py::bytes(bridge::four(g.kind));
    d["complex"] = g.complex;
    d["records"] = g.records;
    d["listed"] = g.listed;
    d["merged"] = g.merged;
    d["first"] = g.first;
    d["levels"] = array_of(g.level_list);
    d["level_scalar"] = g.level_scalar;
    d["list_steps"] = array_of(g.list_steps);
    d["list_levels"] = array_of(g.list_levels);
    d["ny"] = g.ny;
    d["nx"] = g.nx;
    d["var_name"] = g.var_name;
    d["dims"] = g.merged ? std::vector<std::string>{} : g.dimensions();
    d["step_var"] = g.step_var;
    d["level_var"] = g.level_var;
    d["field_dim"] = g.field_dim;
    groups.append(d);
  }
  const auto axes = [](const std::vector<bridge::planned_axis>& v) {
    py::list l;
    for (const bridge::planned_axis& a : v) l.append(py::make_tuple(a.name, a.size, a.levels));
    return l;
  };
  py::dict d;
  d["slots"] = slots;
  d["groups"] = groups;
  d["steps"] = array_of(p.steps);
  d["level_axes"] = axes(p.level_axes);
  d["lat_axes"] = axes(p.lat_axes);
  d["lon_axes"] = axes(p.lon_axes);
  d["complex"] = p.complex;
  return d;
}

}  // namespace

namespace {

// A reader of `path`; a file that cannot be opened raises OSError with
// errno and the file name, as open() raises it.
std::unique_ptr<random_reader> open_reader(const std::string& path) {
  try {
    return std::make_unique<random_reader>(path);
  } catch (const std::system_error& e) {
    const int err = e.code().value();
    const std::string words =
        err == ESPIPE ? "not a file that can be read at any place (a pipe or a device); records are read in "
                        "any order, so save the stream to a file first"
                      : std::generic_category().message(err);
    // Made whole here: OSError(errno, ...) is the subclass of that errno
    // (FileNotFoundError, IsADirectoryError, ...), and an exception set as
    // OSError that becomes one of them when Python looks at it is refused
    // by pybind11 ("MISMATCH") on some call paths (xarray's file cache).
    const py::object error = py::reinterpret_borrow<py::object>(PyExc_OSError)(err, words, path);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
  }
}

py::array_t<std::int32_t> labels_of_reader(const random_reader& r) {
  py::array_t<std::int32_t> a({static_cast<py::ssize_t>(r.size()), py::ssize_t{8}});
  auto w = a.mutable_unchecked<2>();
  for (std::size_t i = 0; i < r.size(); ++i)
    for (std::size_t k = 0; k < 8; ++k) w(i, k) = r.records()[i].label[k];
  return a;
}

py::array_t<std::uint64_t> offsets_of_reader(const random_reader& r) {
  py::array_t<std::uint64_t> a({static_cast<py::ssize_t>(r.size()), py::ssize_t{2}});
  auto w = a.mutable_unchecked<2>();
  for (std::size_t i = 0; i < r.size(); ++i) {
    w(i, 0) = r.records()[i].offset;
    w(i, 1) = r.records()[i].data;
  }
  return a;
}

// The random-access reader.
void define_reader(py::module_& m) {
  py::class_<random_reader>(m, "Reader",
                            "Reader(path): a record file indexed once (labels read, data records stepped over), "
                            "then any record read in any order, from any thread (reads release the GIL). "
                            "len() is the number of whole fields; read(i) gives record i's values as the "
                            "family's getfld2 does; a file rewritten in place since it was indexed raises "
                            "RecordError. close() releases the file.")
      .def(py::init(&open_reader), py::arg("path"))
      .def_property_readonly("path", &random_reader::path)
      .def("__len__", &random_reader::size)
      .def_property_readonly("ending", [](const random_reader& r) {
        switch (r.how_it_ends()) {
          case random_reader::ending::end: return "end";
          case random_reader::ending::cut: return "cut";
          case random_reader::ending::bad: return "bad";
        }
        return "bad";
      })
      .def_property_readonly("why", &random_reader::why)
      .def_property_readonly("identity", [](const random_reader& r) { return py::make_tuple(r.file_size(), r.modified()); },
                             "The size and modification time (ns) of the file when it was indexed.")
      .def("labels", &labels_of_reader)
      .def("values", &random_reader::values, py::arg("index"))
      .def("offsets", &offsets_of_reader, "For each record, the byte where its label record begins and where its data payload begins.")
      .def("close", &random_reader::close, "Releases the file; reading after it raises RecordError.")
      .def_property_readonly("closed", &random_reader::closed)
      .def("__enter__", [](random_reader& r) -> random_reader& { return r; }, py::return_value_policy::reference)
      .def("__exit__", [](random_reader& r, const py::args&) { r.close(); })
      .def("read", [](const random_reader& r, std::size_t i) {
        py::array_t<double> a(static_cast<py::ssize_t>(r.values(i)));
        const std::span<double> out(a.mutable_data(), static_cast<std::size_t>(a.size()));
        py::gil_scoped_release unlocked;
        r.read(i, out);
        return a;
      }, py::arg("index"))
      .def("read_rows", &read_rows, py::arg("indices"), py::arg("out").noconvert(), py::arg("fill") = std::nullopt,
           py::arg("mask") = std::nullopt)
      .def("text", [](const random_reader& r, std::size_t i) { return py::bytes(r.text(i)); }, py::arg("index"));
}

// Records from elsewhere (a server, a reference set): indexing through a
// read function, the sizes of payloads, and decoding.
void define_codec(py::module_& m) {
  m.def("plan", &plan_of, py::arg("labels"));
  // The record table as rec2nc writes it (runs that repeat), and back.
  m.def("table_runs", [](const labels_array& labels, const labels_array& slots) {
    if (slots.ndim() != 2 || slots.shape(1) != 3 || slots.shape(0) != labels.shape(0))
      throw py::value_error("slots are an array of 3 words a record, one row a label");
    std::vector<std::array<std::int32_t, 3>> s(static_cast<std::size_t>(slots.shape(0)));
    if (!s.empty()) std::memcpy(s.data(), slots.data(), s.size() * sizeof s[0]);
    const std::vector<std::int32_t> runs = bridge::table_runs(labels_of(labels), s);
    py::array_t<std::int32_t> out(static_cast<py::ssize_t>(runs.size()));
    if (!runs.empty()) std::copy(runs.begin(), runs.end(), out.mutable_data());
    return out;
  }, py::arg("labels"), py::arg("slots"));
  m.def("table_rows", [](const labels_array& runs, std::size_t count) {
    if (runs.ndim() != 1) throw py::value_error("runs are an array of words");
    std::vector<std::int32_t> labels, slots;
    std::string why;
    if (!bridge::table_from_runs(runs.data(), static_cast<std::size_t>(runs.size()), count, labels, slots, why))
      throw py::value_error(why);
    py::array_t<std::int32_t> l({static_cast<py::ssize_t>(count), py::ssize_t{8}}), sl({static_cast<py::ssize_t>(count), py::ssize_t{3}});
    if (count) {
      std::copy(labels.begin(), labels.end(), l.mutable_data());
      std::copy(slots.begin(), slots.end(), sl.mutable_data());
    }
    return py::make_tuple(l, sl);
  }, py::arg("runs"), py::arg("count"));
  m.def("index", &index_of, py::arg("read"), py::arg("size"), py::arg("name"), py::arg("block"), py::arg("small_record"),
        "A record file indexed through read(offset, n) -> bytes: a dict of its labels, the offsets of each record's "
        "label and data payload, and how the index ended (\"end\", \"cut\", \"bad\") with words why.");
  m.def("sizes", &sizes_of, py::arg("labels"),
        "For each label: its values, the bytes of its data payload read, and whether the payload is the values "
        "themselves (big-endian doubles).");
  m.def("decode_rows", &decode_rows, py::arg("labels"), py::arg("payloads"), py::arg("out").noconvert(), py::arg("fill") = std::nullopt,
        py::arg("mask") = std::nullopt, py::arg("names"));
  m.def("decode_framed", [](const py::buffer& chunk, std::optional<py::array> into) -> py::object {
    const py::buffer_info b = chunk.request();
    const std::span<const unsigned char> bytes = bytes_of(b);
    // The label tells how many values: read it first, then decode.
    // (an array only as large as the bytes given can fill: a crafted label
    // asks for no more memory than its chunk holds).
    std::int64_t nwds = 0;
    if (bytes.size() >= 4 + 4 * xminy::records::lhead) {
      const xminy::records::field_sizes z =
          xminy::records::indexed_record{xminy::records::label_from_bytes(bytes.subspan<4, 4 * xminy::records::lhead>())}
              .size();
      if (!z.too_large && static_cast<std::uint64_t>(4 * z.data_words()) <= bytes.size()) nwds = z.nwds;
    }
    // Into the caller's array (Zarr's chunk, say) where it is one of
    // doubles, contiguous, writable and of the record's size: no copy.
    const bool direct = into && nwds > 0 && into->dtype().is(py::dtype::of<double>()) && into->writeable() &&
                        (into->flags() & py::array::c_style) && into->size() == nwds;
    py::array_t<double> out;
    if (!direct) out = py::array_t<double>(static_cast<py::ssize_t>(std::max<std::int64_t>(nwds, 0)));
    const std::span<double> values(direct ? static_cast<double*>(into->mutable_data()) : out.mutable_data(),
                                   static_cast<std::size_t>(nwds > 0 ? nwds : 0));
    xminy::run::fault f;
    {
      py::gil_scoped_release unlocked;
      f = xminy::records::decode_framed_record(bytes, values);
    }
    if (f) throw random_reader_error(f.message());
    if (direct) return *into;
    if (into) throw py::value_error("the record holds " + std::to_string(nwds) + " values, not the " +
                                    std::to_string(into->size()) + " doubles of the array given");
    return out;
  }, py::arg("chunk"), py::arg("into") = std::nullopt,
     "A record as it lies in the file, label record first, decoded into its values (into `into`, where given).");
}

// rec2nc's plan, the grids and CF checks it shares, and reclist's lines.
void define_plan_and_lines(py::module_& m) {
  m.def("not_a_record_file", &xminy::records::not_a_record_file, py::arg("path"),
        "What a file in which no record could be read is, in words (empty when nothing is to be said).");
  m.def("latitudes", [](std::size_t n, const std::string& grid) { return bridge::record_plan{}.latitudes(n, grid); });
  m.def("longitudes", [](std::size_t n) { return bridge::record_plan{}.longitudes(n); });
  m.def("is_cf_time_units", &bridge::is_cf_time_units);
  m.def("is_cf_calendar", &bridge::is_cf_calendar);
  // Lines as reclist prints them: bytes, whatever the labels hold.
  m.def("label_line", [](const labels_array& l) { return py::bytes(xminy::run::label_line(label_of(l))); });
  m.def("count_line", &xminy::run::count_line);
  m.def("summary_line", [](const doubles_array& v, std::int32_t npack) {
    const std::vector<double> values = doubles_of(v);
    return xminy::records::summary_line(values, npack);
  });
  m.def("text_line", [](const doubles_array& v) {
    const std::vector<double> values = doubles_of(v);
    return py::bytes(xminy::records::text_line(values));
  });
  m.attr("fill_value") = bridge::fill_value;
  m.attr("field_values") = bridge::field_values;
  m.attr("text_slot") = bridge::text_slot;
  m.attr("empty_slot") = bridge::empty_slot;
}

}  // namespace

PYBIND11_MODULE(_records, m) {
  m.doc() = "Record files: a random-access reader, rec2nc's plan, and reclist's lines.";
  py::register_exception<xminy::records::record_error>(m, "RecordError", PyExc_OSError);
  // Sizes measured from labels need the machine's description (a process
  // that only decodes, a dask worker, never opens a reader).
  if (xminy::run::machtyp.machine == 0) xminy::run::set_machtyp();

  define_reader(m);
  define_codec(m);
  define_plan_and_lines(m);
}
