// Outside text that quotes the key back, whole or in pieces, shows only its
// masked form.
#include "state/redact.h"

#include <gtest/gtest.h>

#include <random>

#include "state/config.h"

namespace {

// 36 characters long: a prefix of 10, a middle that must not show, and the last four, which the
// masked form keeps.
const std::string key = "vk-velmar-redactTEST_0123456789-WXYZ";
// The bytes e2 80 a6 are U+2026, the ellipsis standing for the hidden middle.
const std::string masked = "vk-velmar-\xe2\x80\xa6WXYZ";

// The first 12-character piece of the key that `text` holds, or "".
std::string keyPieceIn(std::string_view text) {
  // Looking for pieces of exactly keyRunMin characters is enough, because a longer piece contains
  // one. With 36 characters and a minimum of 12, the starts run from 0 to 24.
  for (size_t i = 0; i + keyRunMin <= key.size(); ++i)
    if (text.find(key.substr(i, keyRunMin)) != std::string_view::npos) return key.substr(i, keyRunMin);
  return "";
}

TEST(Redact, TheKeyAndEveryLongPieceOfItAreMasked) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // Twelve characters in a row are masked and eleven stay, which is why the prefix of ten may
  // stand alone. Marks between two parts of a run vanish into the mask, but marks before or after
  // it remain: six characters, two stars, six more and two stars give the mask and the last two
  // stars. A space or a visible letter ends a run, so two pieces of eight around one stay. A piece
  // gets the full masked form, including an ending it did not hold itself.
  const std::vector<Case> cases = {
      {"no key", "nothing to hide", "nothing to hide"},
      {"empty", "", ""},
      {"alone", key, masked},
      {"inside", "bad key " + key + " here", "bad key " + masked + " here"},
      {"twice, touching", key + key, masked + masked},
      {"in JSON", R"({"auth":{"key":")" + key + R"("}})", R"({"auth":{"key":")" + masked + R"("}})"},
      {"cut at the end", "out: " + key.substr(0, 14), "out: " + masked},
      {"all but the last character", key.substr(0, key.size() - 1), masked},
      {"a 12-character piece from the middle", "[" + key.substr(11, 12) + "]",
       "[" + masked + "]"},
      {"an 11-character piece stays", "x " + key.substr(11, 11) + " y",
       "x " + key.substr(11, 11) + " y"},
      {"the prefix alone stays", "keys start with vk-velmar- and go on",
       "keys start with vk-velmar- and go on"},
      {"split by bold stars", key.substr(0, 16) + "**" + key.substr(16, 8) + "**" + key.substr(24),
       masked},
      {"short pieces joined by stars", "a " + key.substr(0, 6) + "**" + key.substr(6, 6) + "**" + " b",
       "a " + masked + "** b"},
      {"split by backticks", "`" + key.substr(0, 9) + "``" + key.substr(9, 9) + "`",
       "`" + masked + "`"},
      {"joined to a link's text", key.substr(0, 6) + "[" + key.substr(6, 6) + "](http://x.test)",
       masked + "](http://x.test)"},
      {"in a link's address", "[here](https://x.test/?k=" + key + ")",
       "[here](https://x.test/?k=" + masked + ")"},
      {"split by strike marks", key.substr(0, 8) + "~~" + key.substr(8, 8) + "~~",
       masked + "~~"},
      {"pieces apart stay", key.substr(0, 8) + " " + key.substr(8, 8),
       key.substr(0, 8) + " " + key.substr(8, 8)},
      {"a piece in a query string", "token=" + key.substr(5, 20) + "&x=1", "token=" + masked + "&x=1"},
      {"a long word that is not the key", "abcdefghijklmnopqrstuvwxyz0123456789",
       "abcdefghijklmnopqrstuvwxyz0123456789"},
      // Characters drawn as nothing join the pieces around them on screen.
      {"split by combining grapheme joiners",
       "key: " + key.substr(0, 11) + "\u034F" + key.substr(11, 11) + "\u034F" + key.substr(22) +
           " ok",
       "key: " + masked + " ok"},
      {"split by variation selectors",
       key.substr(0, 7) + "\uFE0F" + key.substr(7, 7) + "\U000E0100" + key.substr(14, 7) +
           "\uFE00" + key.substr(21),
       masked},
      {"split by Mongolian selectors and zero-width spaces",
       key.substr(0, 6) + "\u180B" + key.substr(6, 6) + "\u200B" + key.substr(12, 6) + "\u180F" +
           key.substr(18),
       masked},
      {"split by a soft hyphen and a word joiner",
       key.substr(0, 9) + "\u00AD" + key.substr(9, 9) + "\u2060" + key.substr(18), masked},
      {"a visible letter still ends a run", key.substr(0, 8) + "\u00E9" + key.substr(8, 8),
       key.substr(0, 8) + "\u00E9" + key.substr(8, 8)},
  };
  for (const auto& c : cases) EXPECT_EQ(maskKeyRuns(c.in, key), c.want) << "case " << c.name;
}

// Every piece of 12 or more characters, anywhere in other text, and broken
// up by markup at any place, leaves no 12-character piece behind.
TEST(Redact, NoPieceSurvivesAnywhere) {
  // A fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937 rng(17);
  for (size_t from = 0; from + keyRunMin <= key.size(); ++from) {
    // Together the loops try each start with each length that fits, 325 pieces for this key.
    for (size_t len = keyRunMin; from + len <= key.size(); ++len) {
      const std::string piece = key.substr(from, len);
      // A letter, a space and a two-byte character: a piece must be found even when no word
      // boundary sets it off.
      for (const std::string& around : {std::string("x"), std::string(" "), std::string("é")}) {
        const std::string text = "head" + around + piece + around + "tail";
        EXPECT_EQ(keyPieceIn(maskKeyRuns(text, key)), "") << text;
      }
      std::string starred = piece;
      // The added 1 lets the marks land after the last character as well as before the first.
      starred.insert(rng() % (starred.size() + 1), "**");
      starred.insert(rng() % (starred.size() + 1), "`");
      const std::string shown = maskKeyRuns("see " + starred + ".", key);
      // Markup is not seen on screen, so it is taken out before the search; otherwise a piece left
      // with stars inside would go unnoticed.
      std::string plain;
      for (char c : shown)
        if (c != '*' && c != '`') plain += c;
      EXPECT_EQ(keyPieceIn(plain), "") << starred << " -> " << shown;
    }
  }
}

TEST(Redact, NoKeyOrAShortOneChangesNothing) {
  // Keys of up to five characters are ignored even where they stand whole, as "vk" and "abcde" do
  // in this text.
  for (const std::string k : {"", "vk", "a", "abcde"})
    EXPECT_EQ(maskKeyRuns("a vk b abcde c", k), "a vk b abcde c") << "key '" << k << "'";
}

// Another service's keys may be shorter than a run of ours: such a key is
// masked where it stands whole, and its pieces are left alone.
TEST(Redact, AShortKeyOfAnotherServiceIsMaskedWhole) {
  struct Case {
    std::string key, text, masked;
  };
  // The mask here is the ellipsis alone, with no prefix or ending left visible, even for the key
  // of 15 characters. In the second case the stars inside the key go and those before it stay,
  // while the later "sk-test" is only a piece and is left as it is.
  const Case cases[] = {
      {"sk-test-000", "my key is sk-test-000.", "my key is \xe2\x80\xa6."},
      {"sk-test-000", "**sk-test**-000 and sk-test", "**\xe2\x80\xa6 and sk-test"},
      {"short-key-12345", "a short-key-12345 b", "a \xe2\x80\xa6 b"},
      {"sk-test-000", "a test of sk-tests", "a test of sk-tests"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskKeyRuns(c.text, c.key), c.masked) << c.text;
}

TEST(Redact, AnotherKeyIsIndexedAfresh) {
  // This call comes first so that anything kept for this key would still be there when the next
  // one passes a different key.
  EXPECT_EQ(maskKeyRuns(key, key), masked);
  const std::string other = "vk-velmar-ANOTHERkey_9876543210-abcd";
  // The two keys share only the prefix of ten characters, too short for a run, so the text comes
  // back unchanged.
  EXPECT_EQ(maskKeyRuns(key, other), key);
  // The literal is split because the letters a to d are hex digits and would otherwise be read as
  // part of the \xa6 escape.
  EXPECT_EQ(maskKeyRuns(other, other), "vk-velmar-\xe2\x80\xa6" "abcd");
}

}  // namespace
