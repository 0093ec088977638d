// rec2nc --like FILE.nc: what records cannot hold, taken from a netCDF file
// of the same data (typically the file nc2rec read): the time units and
// calendar, the coordinates of the axes whose lengths agree with their
// attributes (latitudes and longitudes whatever their spacing, levels, the
// bounds beside them), each variable's name, attributes and type (a float
// variable stays float, with its fill value), and the global attributes.
// Variables are matched by the record names nc2rec gives the file's
// variables; anything that cannot be matched is said, nothing is guessed.
#pragma once

#include <netcdf.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "xminy/bridge/plan.h"

namespace xminy::bridge {

struct like_file {
  int nc = -1;  // the template, open for reading while the output is defined
  std::string path;
  std::string time_units, calendar;  // empty when the steps are not its times
  std::string time_name;             // the template's time dimension (valid_time, ...), when it has one
  double time_factor = 0;            // the steps are the template's times times this (1: its own units; 0: not its times)
  // The template's times that the steps are (rising), or that they number
  // (in its order), in its own units and type, which the output's time
  // takes (15.5 days stays 15.5 days, an int64 stays int64, although the
  // steps are 372 hours; cdo's "day as %Y%m%d.%f" stays so); empty when the
  // steps are neither.
  std::vector<double> times;
  std::string own_time_units;
  nc_type time_type = NC_DOUBLE;
  bool times_rise = true;  // in the template's own order (else what lies along its time is not carried)
  int format = 0;                    // the template's format (NC_FORMAT_...): the output's, where it can be

  // The template's coordinate of an output dimension (by the plan's name:
  // lat, lon_2, lev, ...) and its values in the template's order, which the
  // output keeps: rows north to south, or points from -180, where the
  // template has them so. (Its bounds are carried over by rec2nc as the
  // other variables the template's refer to.)
  struct coordinate {
    std::string name;  // the template's name of the dimension and its coordinate
    int var = -1;
    nc_type type = NC_DOUBLE;
    std::vector<double> values;
    // For a latitude or longitude: the template's index of the records' row
    // or point i (rows south to north, points east from 0); empty when the
    // orders agree.
    std::vector<std::size_t> order;
    // The template's longitudes end on the first again (-180 ... 180): the
    // output has the repeated column back, one point more than the records.
    bool cyclic = false;
  };
  std::map<std::string, coordinate> axes;

  // The template's variable of a group (by the group's index).
  struct variable {
    int var = -1;
    std::string name;
    nc_type type = NC_DOUBLE;  // float, double, or a whole-number type (a byte mask) the values are checked to fit
    double fill = 0;  // the fill value written for a missing value
    bool level = true;  // it has a level dimension (t2m(time, lat, lon) has none)
    bool time = true;   // it has a time dimension (a land-sea mask lsm(lat, lon) has none)
  };
  std::map<std::size_t, variable> variables;

  // What could not be matched or carried over, for one sentence on
  // standard error (copy_attributes adds what the output cannot hold).
  mutable std::vector<std::string> unmatched;
};

/// Reads what `plan` can take from the netCDF file `path`, and lays the
/// plan's latitude and longitude axes on the template's: each group on the
/// coordinates of its own variable's grid (grid_place, as nc2rec read it).
/// A file that cannot be opened as netCDF ends the run (REC2NC -1).
like_file read_like(const std::string& path, record_plan& plan);

/// Copies the attributes of the template's variable `from` (NC_GLOBAL for
/// the file's) to variable `to` of the output `nc`, except those named in
/// `skip` and those that begin with "xminy_". One of a type the output's
/// format cannot hold (a 64-bit or unsigned attribute in a classic file) is
/// left out and named in `t.unmatched`.
int copy_attributes(const like_file& t, int from, int nc, int to, const std::vector<std::string>& skip);

}  // namespace xminy::bridge
