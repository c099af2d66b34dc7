// Names of other encodings are made UTF-8 by replacing what is not, part by part as Python's
// bytes.decode('utf-8', 'replace') does; UTF-8 text is kept byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/system/utf8_text.hpp"

namespace glia {
namespace {

TEST(ValidUtf8, ReplacesEachIllFormedPartAndKeepsWellFormedText) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const std::pair<std::string, std::string> cases[] = {
      {"plain name.tif", "plain name.tif"},
      {"\xC2\xB5m \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC2\xB5m \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xB5m", r + "m"},                   // Latin-1 micro sign
      {"Iba1 \xB5", "Iba1 " + r},           // at the end
      {"\xE2\x82", r},                      // a character cut short: one replacement
      {"\xF0\x9F\x98x", r + "x"},           // cut short before an ASCII byte
      {"\xC0\xAF", r + r},                  // an overlong form
      {"\xE0\x80\xAF", r + r + r},          // an overlong three-byte form
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
      {"a\xE2\x82\xAC"
       "b\xFF",
       "a\xE2\x82\xAC"
       "b" +
           r},  // a byte that starts nothing
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ValidUtf8(text), expected) << text;
}

}  // namespace
}  // namespace glia
