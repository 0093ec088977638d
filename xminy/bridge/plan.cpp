#include "xminy/bridge/plan.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "xminy/bridge/layout.h"
#include "xminy/records/label.h"

namespace xminy::bridge {

std::vector<std::string> planned_group::dimensions() const {
  std::vector<std::string> d;
  if (listed)
    d = {field_dim, lat_dim, lon_dim};
  else
    d = level_scalar ? std::vector<std::string>{"time", lat_dim, lon_dim}
                     : std::vector<std::string>{"time", lev_dim, lat_dim, lon_dim};
  if (complex) d.emplace_back("ri");
  return d;
}

std::vector<double> record_plan::latitudes(std::size_t n, const std::string& grid) const {
  return grid == "gaussian" ? gaussian_latitudes(static_cast<int>(n)) : regular_latitudes(static_cast<int>(n));
}

std::vector<double> record_plan::longitudes(std::size_t n) const { return regular_longitudes(static_cast<int>(n)); }

namespace {

std::string suffixed(const std::string& base, std::size_t count) {
  return count == 0 ? base : base + "_" + std::to_string(count + 1);
}

// Memory stays a few words per record: sorted vectors, never a tree node
// per record (a file of two million small records is common).
int kind_of(const std::array<std::int32_t, 8>& label) {
  return xminy::records::is_text(label[0]) ? text_slot : values_of(label.data()) == 0 ? empty_slot : 0;
}

// (Steps mostly come rising already, a record after another: then no sort.)
void sort_unique(std::vector<std::int32_t>& v) {
  if (!std::is_sorted(v.begin(), v.end())) std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  v.shrink_to_fit();
}

// A table that the output format can hold, of records a field can hold.
bool sizes_fit(const std::vector<std::array<std::int32_t, 8>>& labels, int& code, std::string& why) {
  if (labels.size() > 2147483647u / 8) {
    code = -3;
    why = "a record table of " + std::to_string(labels.size()) + " records";
    return false;
  }
  for (const auto& label : labels) {
    const std::int64_t nwds = values_of(label.data());
    if (nwds < 0 || nwds > field_values) {
      code = -3;
      why = nwds < 0 ? "a record larger than any record holds" : "a field of " + std::to_string(nwds) + " values";
      return false;
    }
  }
  return true;
}

// The records that come again to a place (name, kind, shape, step, level)
// already taken by an earlier record.
std::vector<bool> places_taken_again(const std::vector<std::array<std::int32_t, 8>>& labels) {
  std::vector<bool> again(labels.size(), false);
  // The places with the record's index last, sorted as they stand (no
  // lookup into the labels at each comparison): a place's first record
  // comes first among its own.
  std::vector<std::array<std::int32_t, 7>> places;
  places.reserve(labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const auto& l = labels[i];
    if (kind_of(l) == 0) places.push_back({l[2], l[0], l[4], l[5], l[1], l[3], static_cast<std::int32_t>(i)});
  }
  if (!std::is_sorted(places.begin(), places.end())) std::sort(places.begin(), places.end());
  for (std::size_t k = 1; k < places.size(); ++k)
    if (std::equal(places[k].begin(), places[k].end() - 1, places[k - 1].begin()))
      again[static_cast<std::size_t>(places[k][6])] = true;
  return again;
}

// What the grouping found of each group: its steps and levels (sorted,
// once each), and its first two levels in file order (whether they fall).
struct group_axes {
  std::vector<std::vector<std::int32_t>> steps_of, levels_of;
  std::vector<std::array<std::int32_t, 2>> first_levels;
  std::vector<int> levels_seen;
};

// The groups of each (name, kind, ilg, ilat): the first takes the first
// record of each (step, level), the second (made when needed) the records
// that come again to a place taken.
group_axes group_records(const std::vector<std::array<std::int32_t, 8>>& labels, record_plan& plan) {
  auto& recs = plan.records;
  auto& groups = plan.groups;
  const std::vector<bool> again = places_taken_again(labels);
  std::map<std::array<std::int32_t, 4>, std::array<int, 2>> groups_of;
  group_axes axes;
  recs.reserve(labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const auto& label = labels[i];
    planned_record r{};
    r.label = label;
    const int slot_kind = kind_of(label);
    if (slot_kind == text_slot) {
      r.group = text_slot;
      plan.text_chars += static_cast<std::size_t>(8 * values_of(label.data()));
    } else if (slot_kind == empty_slot) {
      r.group = empty_slot;
    } else {
      const std::int32_t step = label[1], level = label[3];
      const std::array<std::int32_t, 4> key = {label[2], label[0], label[4], label[5]};
      const auto entry = groups_of.try_emplace(key, std::array<int, 2>{-1, -1}).first;
      const int which = again[i] ? 1 : 0;
      int& index = entry->second[static_cast<std::size_t>(which)];
      if (index < 0) {
        // Two negative dimensions make a count like any other: the grid takes
        // their sizes, the label keeps their signs.
        planned_group fresh{};
        fresh.name = key[0];
        fresh.kind = key[1];
        fresh.ilg = key[2];
        fresh.ilat = key[3];
        fresh.complex = xminy::records::is_complex(key[1]);
        fresh.grid = key[1] == xminy::records::code_of("GRID") ? label[6] : 0;
        fresh.listed = which == 1;  // places come again: always a list
        fresh.first = which == 1 ? entry->second[0] : -1;
        fresh.ny = static_cast<std::size_t>(std::abs(std::int64_t{key[3]}));
        fresh.nx = static_cast<std::size_t>(std::abs(std::int64_t{key[2]}));
        groups.push_back(std::move(fresh));
        axes.steps_of.emplace_back();
        axes.levels_of.emplace_back();
        axes.first_levels.push_back({0, 0});
        axes.levels_seen.push_back(0);
        index = static_cast<int>(groups.size() - 1);
      }
      r.group = index;
      const auto g = static_cast<std::size_t>(index);
      ++groups[g].records;
      axes.steps_of[g].push_back(step);
      axes.levels_of[g].push_back(level);
      if (axes.levels_seen[g] == 0 || (axes.levels_seen[g] == 1 && level != axes.first_levels[g][0]))
        axes.first_levels[g][static_cast<std::size_t>(axes.levels_seen[g]++)] = level;
    }
    recs.push_back(r);
  }
  for (auto& v : axes.steps_of) sort_unique(v);
  for (auto& v : axes.levels_of) sort_unique(v);
  return axes;
}

// Each group on the shared time axis and its levels, or, when that grid
// would be mostly empty, as a list of its records. When a name's first
// group is a list, the records that came again to its places join it: one
// list.
void lay_out_groups(group_axes& axes, record_plan& plan, const std::vector<bool>& one_step) {
  auto& groups = plan.groups;
  std::vector<std::int32_t> all_steps, steps;
  for (const auto& v : axes.steps_of) all_steps.insert(all_steps.end(), v.begin(), v.end());
  sort_unique(all_steps);
  for (std::size_t k = 0; k < groups.size(); ++k) {
    planned_group& g = groups[k];
    if (g.first >= 0) continue;
    const auto places = static_cast<double>(all_steps.size()) * static_cast<double>(axes.levels_of[k].size());
    g.one_step = k < one_step.size() && one_step[k] && axes.steps_of[k].size() == 1;
    g.listed = !g.one_step && places > static_cast<double>(places_per_record * g.records);
    if (!g.listed && !g.one_step) steps.insert(steps.end(), axes.steps_of[k].begin(), axes.steps_of[k].end());
    // The level axis keeps the records' own direction: levels that fall in
    // the file (pressure from the surface up) fall along the axis too, so
    // that a file written back from it lists them in the same order.
    g.levels_fall = axes.levels_seen[k] == 2 && axes.first_levels[k][1] < axes.first_levels[k][0];
    g.level_list = axes.levels_of[k];
    if (g.levels_fall) std::reverse(g.level_list.begin(), g.level_list.end());
  }
  sort_unique(steps);
  std::vector<std::int32_t>().swap(all_steps);
  std::vector<std::vector<std::int32_t>>().swap(axes.steps_of);
  for (planned_group& g : groups) {
    planned_group* first = g.first >= 0 ? &groups[static_cast<std::size_t>(g.first)] : nullptr;
    if (first && first->listed) {
      first->records += g.records;
      g.merged = true;
    }
  }
  for (planned_record& r : plan.records)
    if (r.group >= 0 && groups[static_cast<std::size_t>(r.group)].merged) r.group = groups[static_cast<std::size_t>(r.group)].first;
  plan.steps = std::move(steps);
}

// Each record's place: its index among the texts, in its group's list, or
// its step and level on the group's axes.
void place_records(record_plan& plan) {
  auto& groups = plan.groups;
  std::vector<std::int32_t> listed_count(groups.size(), 0);
  int text_index = 0;
  std::size_t step_at = 0;  // records come a step after another
  for (planned_record& r : plan.records) {
    if (r.group == text_slot) {
      r.place = text_index++;
    } else if (r.group >= 0) {
      planned_group& g = groups[static_cast<std::size_t>(r.group)];
      if (g.listed) {
        r.place = listed_count[static_cast<std::size_t>(r.group)]++;
        g.list_steps.push_back(r.label[1]);
        g.list_levels.push_back(r.label[3]);
      } else {
        r.place = g.one_step ? 0 : static_cast<int>(step_rank_near(plan.steps, r.label[1], step_at));
        const auto at = g.levels_fall
                            ? std::lower_bound(g.level_list.begin(), g.level_list.end(), r.label[3], std::greater<>())
                            : std::lower_bound(g.level_list.begin(), g.level_list.end(), r.label[3]);
        r.level = static_cast<int>(at - g.level_list.begin());
      }
    }
  }
}

// Names: the axes first (time, lev, lat, lon, ri, each numbered when more
// than one is needed), then every group's variable with its own names; a
// name netCDF would refuse is made valid, and a name taken gets a suffix.
void name_axes(record_plan& plan) {
  // The distinct level lists in the order first met, then named: several
  // levels before one, longer before shorter.
  std::map<std::vector<std::int32_t>, std::size_t> lists;
  std::vector<const std::vector<std::int32_t>*> met;
  for (planned_group& g : plan.groups) {
    if (g.merged || g.listed) continue;
    g.level_scalar = g.level_list.size() == 1;
    if (lists.try_emplace(g.level_list, met.size()).second) met.push_back(&g.level_list);
  }
  std::vector<std::size_t> order(met.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return met[a]->size() > met[b]->size(); });
  std::vector<std::string> lev_names(met.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    lev_names[order[i]] = suffixed("lev", i);
    plan.level_axes.push_back({lev_names[order[i]], met[order[i]]->size(), *met[order[i]]});
  }
  std::map<std::size_t, std::string> lat_names, lon_names;
  for (planned_group& g : plan.groups) {
    if (g.merged) continue;
    if (!g.listed) g.lev_dim = lev_names[lists.at(g.level_list)];
    if (!lat_names.contains(g.ny)) {
      lat_names[g.ny] = suffixed("lat", lat_names.size());
      plan.lat_axes.push_back({lat_names[g.ny], g.ny, {}});
    }
    if (!lon_names.contains(g.nx)) {
      lon_names[g.nx] = suffixed("lon", lon_names.size());
      plan.lon_axes.push_back({lon_names[g.nx], g.nx, {}});
    }
    g.lat_dim = lat_names[g.ny];
    g.lon_dim = lon_names[g.nx];
    plan.complex = plan.complex || g.complex;
  }
}

void name_variables(record_plan& plan) {
  std::set<std::string> names_taken = {"time"};
  for (const auto& axes : {&plan.level_axes, &plan.lat_axes, &plan.lon_axes})
    for (const planned_axis& a : *axes) names_taken.insert(a.name);
  if (plan.complex) names_taken.insert("ri");
  std::map<std::string, std::size_t> next_suffix;
  const auto free_name = [&](const std::string& base) {
    for (std::size_t& k = next_suffix[base];; ++k) {
      std::string name = suffixed(base, k);
      if (names_taken.insert(name).second) return name;
    }
  };
  for (planned_group& g : plan.groups) {
    if (g.merged) continue;
    g.var_name = free_name(netcdf_name(g.name));
    if (g.listed) {
      g.field_dim = free_name(g.var_name + "_field");
      g.step_var = free_name(g.var_name + "_step");
      g.level_var = free_name(g.var_name + "_level");
    } else if (g.level_scalar) {
      g.level_var = free_name(g.var_name + "_level");
    }
  }
}

}  // namespace

bool plan_records(const std::vector<std::array<std::int32_t, 8>>& labels, record_plan& plan, int& code,
                  std::string& why, const std::vector<bool>& one_step) {
  plan = {};
  if (!sizes_fit(labels, code, why)) return false;
  group_axes axes = group_records(labels, plan);
  lay_out_groups(axes, plan, one_step);
  place_records(plan);
  name_axes(plan);
  name_variables(plan);
  return true;
}

}  // namespace xminy::bridge
