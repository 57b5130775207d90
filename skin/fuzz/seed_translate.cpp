// Seeds: translation tables as translators write them.
#include "tests/support/fuzz_seeds.h"

int main(int argc, char** argv) {
  // The literal is split after \x9F because the e that follows is a hex digit and would otherwise
  // be read as part of the escape.
  return tarsel::test::WriteSeeds(argc, argv, {
      {"de.txt", "; Deutsch\n\"Close\" = \"Schlie\xC3\x9F" "en\"\n\"Delete %d files?\" = \"%d Dateien l\xC3\xB6schen?\"\n"
                 "\"Copy All Files To\"=\"Alle Dateien kopieren nach\"\r\n\"Line\\nbreak\" = \"Zeilen\\numbruch\"\n"},
      {"broken.txt", "\"no end\n\"a\" \"b\"\n\"a\" = \"b\n= \"x\"\n;\"c\" = \"d\"\n\"\" = \"\"\n\"%s\" = \"%s%s%d\"\n"},
  });
}
