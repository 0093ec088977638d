// Input cards for tools that read unit 5.
//
// "Input_Cards" in the working directory holds the decks of several tool
// runs one after another, separated by separator cards: a card beginning
// "+W 00" or "*EOR". Each run takes the first deck into "Ftn_Unit_5" and
// reads it as unit 5; the decks after the first separator go back into
// "Input_Cards" (through "Scratch") for the next tool. Cards are 80
// columns: longer ones are cut, shorter ones padded with blanks. Separators
// go to neither file.
#include <cstdlib>
#include <string>

#include "xminy/jobctl/jclpnt.h"
#include "xminy/jobctl/startup.h"
#include "xminy/units/units.h"

namespace xminy::jobctl::detail {
namespace {

constexpr int cards_unit = 97;
constexpr int scratch_unit = 98;
constexpr std::size_t card_columns = 80;

bool next_card(std::string& card) {
  if (!units::read_line(cards_unit, card)) return false;
  card.resize(card_columns, ' ');
  return true;
}

bool is_separator(const std::string& card) { return card.starts_with("+W 00") || card.starts_with("*EOR"); }

}  // namespace

void stage_input_cards() {
  units::open_or_die(units::stdin_unit, "Ftn_Unit_5", units::form::formatted);
  units::open_or_die(cards_unit, "Input_Cards", units::form::formatted);
  units::open_or_die(scratch_unit, "Scratch", units::form::formatted);
  for (int u : {units::stdin_unit, cards_unit, scratch_unit}) units::rewind_unit(u);

  std::string card;
  bool separated = false;
  while (next_card(card)) {
    if (is_separator(card)) {
      separated = true;
      break;
    }
    units::write_line(units::stdin_unit, card);
  }
  units::end_unit(units::stdin_unit);
  units::rewind_unit(units::stdin_unit);

  if (separated) {
    while (next_card(card)) units::write_line(scratch_unit, card);
    units::close_unit(cards_unit);
    units::close_unit(scratch_unit);
    // A fixed command line: nothing from outside reaches the shell. Its
    // outcome is not examined.
    [[maybe_unused]] const int outcome = std::system(" \\mv Scratch Input_Cards");
    return;
  }
  // No separator: this run takes every card and leaves "Input_Cards" empty.
  units::rewind_unit(cards_unit);
  units::end_unit(cards_unit);
  units::close_unit(cards_unit);
  units::close_unit(scratch_unit);
}

}  // namespace xminy::jobctl::detail
