#include "platform/system/utf8_text.hpp"

namespace glia {
namespace {

constexpr std::string_view replacement_c = "\xEF\xBF\xBD";

bool InRange(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// The bytes of a well-formed character that starts with `lead`, and the range of its second
// byte (the later ones are 0x80 to 0xBF); 0 for a byte that starts none.
struct LeadByte {
  int length = 0;
  unsigned char second_low = 0x80, second_high = 0xBF;
};

LeadByte Lead(unsigned char lead) {
  if (lead < 0x80) return {1};
  if (InRange(lead, 0xC2, 0xDF)) return {2};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (InRange(lead, 0xE1, 0xEF)) return {3};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (InRange(lead, 0xF1, 0xF3)) return {4};
  if (lead == 0xF4) return {4, 0x80, 0x8F};  // up to U+10FFFF
  return {};
}

}  // namespace

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const LeadByte lead = Lead(static_cast<unsigned char>(text[at]));
    std::size_t taken = 1;
    bool whole = lead.length > 0;
    for (int k = 1; whole && k < lead.length; ++k) {
      const bool fits = at + taken < text.size() &&
                        InRange(static_cast<unsigned char>(text[at + taken]),
                                k == 1 ? lead.second_low : 0x80, k == 1 ? lead.second_high : 0xBF);
      if (fits)
        ++taken;
      else
        whole = false;
    }
    if (whole)
      out.append(text.substr(at, taken));
    else
      out.append(replacement_c);
    at += taken;
  }
  return out;
}

}  // namespace glia
