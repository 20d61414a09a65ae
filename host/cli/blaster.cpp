#include "host/cli/blaster.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

namespace host {
namespace {

bool number(const std::string& digits, int base, unsigned long& out) {
  if (digits.empty() || digits.size() > 4) return false;
  for (char c : digits)
    if (!(base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c))))
      return false;
  out = std::strtoul(digits.c_str(), nullptr, base);
  return true;
}

}  // namespace

BlasterResult apply_blaster(const char* value, Options& o) {
  BlasterResult r;
  if (!value) return r;
  const std::string text(value);
  auto bad = [&](const std::string& why) {
    r.error = "BLASTER='" + text + "': " + why;
    return r;
  };
  std::istringstream words(text);
  bool have_port = false, have_irq = false, have_type = false;
  uint16_t port = 0;
  int irq = 0;
  SoundCards cards = SoundCards::kPro;
  for (std::string word; words >> word;) {
    const char letter = char(std::toupper(static_cast<unsigned char>(word[0])));
    const std::string digits = word.substr(1);
    unsigned long n = 0;
    switch (letter) {
      case 'A':
        if (!number(digits, 16, n) || !valid_sb_port(uint16_t(n)))
          return bad("A" + digits + " is none of the card's ports 210, 220, 230, 240, 250, 260, 280");
        port = uint16_t(n), have_port = true;
        break;
      case 'I':
        if (!number(digits, 10, n) || !valid_sb_irq(int(n)))
          return bad("I" + digits + " is none of the card's lines 2, 3, 5, 7, 10");
        irq = int(n), have_irq = true;
        break;
      case 'D':
        if (!number(digits, 10, n) || n > 3) return bad("D" + digits + " is no 8-bit DMA channel (0 to 3)");
        if (n != 1) r.notes.push_back("BLASTER's D" + digits + " is not used: the card plays through DMA channel 1");
        break;
      case 'T':
        if (!number(digits, 10, n) || n < 1 || n > 6) return bad("T" + digits + " is no card type from 1 to 6");
        cards = (n == 1 || n == 3) ? SoundCards::kSb : SoundCards::kPro;
        if (n == 6) r.notes.push_back("BLASTER's T6 (a Sound Blaster 16) is played as a Sound Blaster Pro");
        have_type = true;
        break;
      case 'H':
      case 'M':
      case 'P':
      case 'E':
        if (!number(digits, letter == 'H' ? 10 : 16, n)) return bad(word + " has no number");
        break;
      default:
        return bad("'" + word + "' is no setting (A, I, D, T, H, M, P or E and a number)");
    }
  }
  if (have_port && !o.sb_port_given) o.sb_port = port;
  if (have_irq && !o.sb_irq_given) o.sb_irq = irq;
  if (have_type && !o.sound_given) o.sound = cards;
  return r;
}

}  // namespace host
