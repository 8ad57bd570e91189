/*
 * Checks how a locale's environment turns into a codeset name, and how that name decides the byte
 * or bytes sent for a code page 437 code. Two tests run tables of cases through localeCodeset and
 * GlyphCharset::named; the third sweeps all 256 codes through eleven sets other than UTF-8 for
 * properties that must hold in each. The expected bytes of the named sets need a C library that
 * knows them, since an unknown set is taken as ASCII.
 */
#include "services/console/glyph_charset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/console/cp437.h"

namespace varnoke {
namespace {

TEST(GlyphCharset, TheLocaleIsTheFirstOfItsVariablesThatIsSet) {
  struct Case {
    std::vector<std::string> environment;
    const char* codeset;
  };
  // LANGUAGE and LC_ALLX begin like real variables, so they show that the whole name before "="
  // has to match. LC_ALL=C ends the search with no codeset instead of passing on to LC_CTYPE,
  // while an empty LC_ALL is passed over.
  const Case cases[] = {
      {{"LANG=en_US.UTF-8"}, "UTF-8"},
      {{"LANG=en_US.UTF-8", "LC_CTYPE=ru_RU.KOI8-R"}, "KOI8-R"},
      {{"LC_CTYPE=ru_RU.KOI8-R", "LC_ALL=C"}, ""},
      {{"LC_ALL=", "LC_CTYPE=", "LANG=de_DE.ISO-8859-15@euro"}, "ISO-8859-15"},
      {{"LANGUAGE=fr_FR.UTF-8", "LANG=POSIX"}, ""},
      {{"LC_ALLX=x.UTF-8", "LANG=C.utf8"}, "utf8"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(localeCodeset(c.environment), c.codeset) << c.environment.back();
  }
}

TEST(GlyphCharset, GlyphsInTheCharacterSetOrAQuestionMark) {
  struct Case {
    const char* codeset;
    std::uint8_t code;
    std::string bytes;
  };
  const Case cases[] = {
      {"UTF-8", 0xB0, "\u2591"},
      {"utf8", 0x01, "\u263A"},
      {"ISO-8859-1", 0x82, "\xE9"},          // é
      {"iso88591", 0xFF, "\xA0"},            // no-break space
      {"ISO-8859-1", 0x9F, "?"},             // ƒ
      {"ISO-8859-1", 0xB0, "?"},             // ░
      {"ISO-8859-15", 0xAC, "?"},            // ¼ gave its place to Œ
      {"ISO-8859-15", 0xE1, "\xDF"},         // ß
      {"KOI8-R", 0xCD, "\xA0"},              // ═
      {"koi8r", 0xBA, "\xA1"},               // ║
      {"KOI8-R", 0xB0, "?"},                 // ░ is 0x90, a C1 control
      {"KOI8-R", 0xF8, "?"},                 // ° is 0x9C
      {"CP1252", 0x9F, "?"},                 // ƒ is 0x83
      {"windows-1252", 0x9C, "\xA3"},        // £
      {"", 'A', "A"},
      {"", 0x01, "?"},                       // no control pictures in ASCII
      {"", 0x7F, "?"},
      {"", 0x00, " "},
      {"ANSI_X3.4-1968", 0x82, "?"},
      {"NO-SUCH-SET", 0x82, "?"},
      {"NO-SUCH-SET", '~', "~"},
      {"EUC-JP", 0xE0, "?"},                 // α takes two bytes there
      {"ISO-2022-JP", 0xE0, "?"},            // and escapes
  };
  for (const Case& c : cases) {
    // The code is streamed as an int because a uint8_t would print as a character.
    EXPECT_EQ(GlyphCharset::named(c.codeset).glyph(c.code), c.bytes)
        << c.codeset << " byte " << int{c.code};
  }
}

TEST(GlyphCharset, EightBitSetsNeverGiveAControlByteOrMoreThanOne) {
  for (const char* codeset : {"", "ISO-8859-1", "ISO-8859-15", "KOI8-R", "CP1252", "CP866",
                              "CP437", "EUC-JP", "GB18030", "SHIFT_JIS", "ISO-2022-JP"}) {
    GlyphCharset charset = GlyphCharset::named(codeset);
    ASSERT_FALSE(charset.isUtf8()) << codeset;
    int showing = 0;
    for (int code = 0; code < 256; ++code) {
      std::string_view bytes = charset.glyph(static_cast<std::uint8_t>(code));
      ASSERT_EQ(bytes.size(), 1u) << codeset << " byte " << code;
      auto byte = static_cast<unsigned char>(bytes[0]);
      EXPECT_TRUE((byte >= 0x20 && byte < 0x7F) || byte >= 0xA0)
          << codeset << " byte " << code << " gives " << int{byte};
      if (byte != '?') ++showing;
    }
    // The 95 codes from 0x20 to 0x7E include "?" itself, which is not counted, so they give 94;
    // code 0, shown as a blank, makes up the 95th.
    EXPECT_GE(showing, 95) << codeset << ": printable ASCII shows as itself";
  }
  EXPECT_EQ(GlyphCharset::named("UTF-8").glyph(0xDB), cp437Glyph(0xDB));
}

}  // namespace
}  // namespace varnoke
