// jobtool: a tool of the family used only by the tests, to drive job start
// with the unit list and flags that xminy itself never uses.
//
// Environment: JOBTOOL_UNITS (comma-separated unit list, default "5,6"),
// JOBTOOL_LDIR=1 (the first argument may name a directory), JOBTOOL_APPEND=1
// (append mode). After job start it lists what job start left, one item per
// line, writes one line or record on every named file it bound, echoes the
// cards of unit 5, and ends through the termination line. JOBTOOL_PRINTF=1
// adds lines of the tool's own between the library's, as a tool of the
// family prints them (printf and cout, never flushed), and JOBTOOL_CODE the
// code of its end.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "xminy/jobctl/jclpnt.h"
#include "xminy/run/xit.h"
#include "xminy/units/units.h"

using namespace xminy;

namespace {
std::vector<std::int32_t> unit_list() {
  const char* env = std::getenv("JOBTOOL_UNITS");
  std::stringstream in(env ? env : "5,6");
  std::vector<std::int32_t> list;
  for (std::string item; std::getline(in, item, ',');) list.push_back(std::stoi(item));
  return list;
}
bool flag(const char* name) {
  const char* v = std::getenv(name);
  return v && std::string(v) == "1";
}
}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::int32_t> list = unit_list();
  jobctl::jclpntd.ldir = flag("JOBTOOL_LDIR");
  jobctl::jclpntp.appndmd = flag("JOBTOOL_APPEND");
  std::int32_t nf = static_cast<std::int32_t>(list.size());
  // The unit list is data here: job start takes it as a span of any length.
  jobctl::jclpnt(argc, argv, nf, list);
  const bool own = flag("JOBTOOL_PRINTF");
  if (own) std::printf("OWN PRINTF\n");
  std::string line = "NF " + std::to_string(nf) + " IUA";
  for (int i = 1; i <= nf; ++i) line += " " + std::to_string(jobctl::jclpntu.iua[i]);
  units::write_line(6, line);
  line = "IUST/FD";
  for (int u = 1; u <= 100; ++u)
    if (jobctl::jclpntu.iust[u] != 0 || jobctl::jclpntc.fd[u] != 0)
      line += " " + std::to_string(u) + ":" + std::to_string(jobctl::jclpntu.iust[u]) + "/" +
              std::to_string(jobctl::jclpntc.fd[u]);
  units::write_line(6, line);
  const auto& d = jobctl::jclpntd;
  units::write_line(6, "LDIR " + std::to_string(d.ldir) + " LENDIR " + std::to_string(d.lendir) + " DIRNAM [" +
                           d.dirnam.substr(0, d.dirnam.find_last_not_of(' ') + 1) + "]");
  for (int i = 1; i <= nf; ++i) {
    const int u = jobctl::jclpntu.iua[i];
    if (u == 5 || u == 6 || !units::is_connected(u)) continue;
    if (jobctl::jclpntu.iust[u] < 0) {
      units::write_line(u, "APPENDED");
    } else {
      const units::piece p{"ABCD", 4, units::byte_order::as_is};
      units::write_record(u, {&p, 1});
    }
  }
  for (std::string card; units::read_line(5, card);) units::write_line(6, "CARD [" + card + "]");
  if (own) std::cout << "OWN COUT\n";
  const char* code = std::getenv("JOBTOOL_CODE");
  run::xit("JOBTOOL", code ? std::atoi(code) : 0);
}
