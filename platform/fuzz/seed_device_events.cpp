// Seeds: event files as the camera simulator writes them, one with a line too long to be an action.
#include <string>

#include "tests/support/fuzz_seeds.h"

int main(int argc, char** argv) {
  return tarsel::test::WriteSeeds(argc, argv, {
      {"plugs", std::string(1, char(3)) + "add\nremove\nadd\n"},
      {"blanks", std::string(1, char(0)) + "  add \r\n\n\tremove\nbind\nunbind\nchange\n"},
      {"long", std::string(1, char(200)) + std::string(5000, 'x') + "add\nremove\n"},
  });
}
