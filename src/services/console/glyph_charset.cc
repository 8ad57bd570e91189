#include "services/console/glyph_charset.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "services/console/charset_encoder.h"
#include "services/console/cp437.h"

namespace varnoke {
namespace {

// The name as the C library compares codesets: letters in lower case and
// digits, nothing else; all digits gets "iso" in front ("8859-1").
std::string normalized(std::string_view name) {
  std::string out;
  bool digitsOnly = true;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0) {
      out += static_cast<char>(std::tolower(u));
      if (std::isdigit(u) == 0) digitsOnly = false;
    }
  }
  if (!out.empty() && digitsOnly) out = "iso" + out;
  return out;
}

bool namesAscii(const std::string& normal) {
  return normal.empty() || normal == "ascii" || normal == "usascii" ||
         normal == "ansix341968" || normal == "iso646" || normal == "iso646us";
}

// A byte that any terminal shows as a character: printable ASCII, or the
// upper half above the C1 controls.
bool showable(unsigned char byte) { return (byte >= 0x20 && byte < 0x7F) || byte >= 0xA0; }

}  // namespace

std::string localeCodeset(const std::vector<std::string>& environment) {
  // Variables form the outer loop so that their rank decides, not their position in the
  // environment. An empty value counts as unset.
  for (std::string_view variable : {"LC_ALL=", "LC_CTYPE=", "LANG="}) {
    for (const std::string& entry : environment) {
      if (entry.size() <= variable.size() || entry.compare(0, variable.size(), variable) != 0) {
        continue;
      }
      std::string_view name = std::string_view(entry).substr(variable.size());
      std::size_t dot = name.find('.');
      // The search ends here even without a codeset: LC_ALL=C beats LANG=en_US.UTF-8 and gives an
      // empty name, hence ASCII.
      if (dot == std::string_view::npos) return {};
      std::string_view codeset = name.substr(dot + 1);
      // Drops a modifier: "de_DE.ISO-8859-15@euro" gives "ISO-8859-15".
      return std::string(codeset.substr(0, codeset.find('@')));
    }
  }
  return {};
}

void GlyphCharset::set(std::uint8_t code, std::string_view bytes) {
  Glyph& glyph = glyphs_[code];
  glyph.length = static_cast<std::uint8_t>(std::min(bytes.size(), sizeof glyph.bytes));
  std::copy_n(bytes.data(), glyph.length, glyph.bytes);
}

GlyphCharset GlyphCharset::utf8() {
  GlyphCharset charset;
  charset.utf8_ = true;
  for (int code = 0; code < 256; ++code) {
    charset.set(static_cast<std::uint8_t>(code), cp437Glyph(static_cast<std::uint8_t>(code)));
  }
  return charset;
}

GlyphCharset GlyphCharset::named(std::string_view codeset) {
  const std::string normal = normalized(codeset);
  if (normal == "utf8") return utf8();

  std::optional<CharsetEncoder> encoder;
  if (!namesAscii(normal)) {
    encoder.emplace(std::string(codeset));
    if (!encoder->known()) encoder.emplace(normal);
    if (!encoder->known()) encoder.reset();  // unknown: ASCII
  }
  GlyphCharset charset;
  for (int code = 0; code < 256; ++code) {
    char32_t character = cp437CodePoint(static_cast<std::uint8_t>(code));
    std::optional<std::string> bytes;
    if (encoder) {
      bytes = encoder->encode(character);
    } else if (character < 0x80) {
      bytes = std::string(1, static_cast<char>(character));
    }
    bool single = bytes && bytes->size() == 1 && showable(static_cast<unsigned char>((*bytes)[0]));
    charset.set(static_cast<std::uint8_t>(code), single ? std::string_view(*bytes) : "?");
  }
  return charset;
}

GlyphCharset GlyphCharset::forEnvironment(const std::vector<std::string>& environment) {
  return named(localeCodeset(environment));
}

}  // namespace varnoke
