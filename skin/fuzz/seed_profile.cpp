// Seeds: profile texts of the kinds the skin's profile holds.
#include "tests/support/fuzz_seeds.h"

// Passes four small named INI texts, from ordinary sections to malformed lines, to WriteSeeds and
// exits with its result.
int main(int argc, char** argv) {
  // In odd.ini, [a] and [A] fold to one name in fuzz_profile.cpp, so only the first one's k must
  // be found by lookup.
  return tarsel::test::WriteSeeds(argc, argv, {
      {"view.ini", "; skin\n[PROGRAM]\nTitle=\"Tarsel\"\n[DSC_VIEW]\nBitmap=skin\\DscView.bmp\nMask=skin\\DscMask.bmp\n"
                   "[BTN_CLOSE]\nLocation=900,8\nBitmap=skin\\close.bmp\nTooltip=Close\n"},
      {"rects.ini", "[TEXT_DSC_STATUS]\nLabelRect=20, 500,300,24\nFontName=Arial\nFontSize=14\nFontColor=16777215\n"
                    "BackColor=0x00FF00\n[WND_SLD_VIEWER]\nWindowRect=260,72,656,466\n"},
      {"odd.ini", "[a]\r\nk = 'quoted'\r\n[A]\r\nk=second\r\n[ spaced ]\n  key  =  -2147483648,2147483647\n=empty\n[unclosed\nx=1\n"},
      {"numbers.ini", "[GRID]\nRows=2\nColumns=0x10\nLocation=-5,+7\nThumbnail=1,2,3\nLabel=0b101,0o17,9,9\n"},
  });
}
