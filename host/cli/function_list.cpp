#include "host/cli/function_list.h"

#include "korvun/korvun.h"

namespace host {
namespace {

std::string padded(std::string text, size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

}  // namespace

std::string function_list_text() {
  std::string text;
  for (int n = 0; n <= korvun::kLastFunction; ++n) {
    const korvun::FunctionInfo* f = korvun::function_info(n);
    if (!f) continue;
    std::string number = std::to_string(n);
    number.insert(0, 3 - number.size(), ' ');
    text += number + "  " + padded(f->name, 19) + " " +
            padded(f->takes, 30) + " -> " + (*f->gives ? f->gives : "no result") + "\n";
  }
  return text;
}

}  // namespace host
