#include "pc/shared_library.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace pc {

namespace {

struct Substitutes {
  std::mutex lock;
  std::map<std::string, std::string> instead;
};

Substitutes& substitutes() {
  static Substitutes s;
  return s;
}

std::string opened_as(const std::string& soname) {
  Substitutes& s = substitutes();
  const std::lock_guard<std::mutex> hold(s.lock);
  const auto it = s.instead.find(soname);
  return it == s.instead.end() ? soname : it->second;
}

std::string loader_error() {
  const char* e = dlerror();
  return e ? e : "the dynamic loader gives no reason";
}

}  // namespace

SharedLibrary::SharedLibrary(const std::string& soname) : soname_(opened_as(soname)) {
  handle_ = dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) error_ = loader_error();
}

void* SharedLibrary::symbol(const char* name) {
  if (!handle_) return nullptr;
  dlerror();  // what an earlier call left
  void* found = dlsym(handle_, name);
  if (!found) error_ = loader_error();
  return found;
}

void SharedLibrary::open_instead_for_tests(const std::string& soname, const std::string& instead) {
  Substitutes& s = substitutes();
  const std::lock_guard<std::mutex> hold(s.lock);
  if (instead.empty())
    s.instead.erase(soname);
  else
    s.instead[soname] = instead;
}

std::string cannot_load(const std::string& what, const SharedLibrary& library) {
  return "cannot load " + what + " (" + library.soname() + "): " + library.error();
}

}  // namespace pc
