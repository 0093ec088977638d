// nc2rec's work, apart from its command line and its output file, so that
// a fuzz harness runs it on netCDF bytes in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace bridge {

struct nc2rec_options {
  bool override_density = false;  // --density given
  int density = 0;
  std::map<std::string, std::string> names;  // --name NCVAR=NAME
};

/// Writes the netCDF file open as `nc` (named `in_name` in sentences) as
/// records on `unit`: a file written by rec2nc through its record table
/// when the table agrees with the variables it describes, any other file
/// through the mapping of its variables (mapping.h). Everything that can be
/// checked before the first record is; `open_output` connects `unit` just
/// before the first record is written (or at the end, when there is none).
/// A refusal ends the run ("NC2REC", with a sentence on standard error);
/// so does a file of the classic formats shorter than `file_bytes` (its
/// size; negative when not known) than its header says its variables hold
/// (cut short, or still being written).
/// Returns the number of records written.
std::int64_t netcdf_to_records(int nc, const std::string& in_name, std::int64_t file_bytes, const nc2rec_options& options,
                               int unit, const std::function<void()>& open_output);

}  // namespace bridge
