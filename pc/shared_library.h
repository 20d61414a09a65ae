// A shared library opened at run time (dlopen) by its SONAME rather than
// linked, and its functions found by name (dlsym): for the libraries a run
// may never need (FluidSynth, SDL2, ALSA), so that a run that does not need
// one pays nothing for loading it and the many libraries under it. A library
// opened stays loaded for the life of the process.
//
// Each user keeps one list of the functions it calls (an X-macro) and a
// table of pointers typed from the library's own header, filled once:
//
//   #define FOO_FUNCTIONS(X) X(foo_open) X(foo_close)
//   struct Foo { FOO_FUNCTIONS(KORVUN_LIBRARY_FUNCTION) };
//   const pc::LoadedLibrary<Foo>& foo() {
//     static const auto loaded = pc::load_library<Foo>("Foo", "libfoo.so.1",
//         [](pc::SharedLibrary& library, Foo& f) { return FOO_FUNCTIONS(KORVUN_LIBRARY_FIND) true; });
//     return loaded;
//   }
#pragma once

#include <string>

namespace pc {

class SharedLibrary {
 public:
  // Opens `soname`, its symbols bound now and kept to itself (not made
  // global); loaded() says whether it was, error() why not.
  explicit SharedLibrary(const std::string& soname);
  bool loaded() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }
  const std::string& soname() const { return soname_; }

  // The symbol `name` of the library or of one it depends on; nullptr, with
  // error() the loader's reason, if there is none.
  void* symbol(const char* name);
  // The function `name` into `fn`, of the type its header declares; false,
  // with error() set, when the library does not have it.
  template <class Function>
  bool find(Function*& fn, const char* name) {
    fn = reinterpret_cast<Function*>(symbol(name));
    return fn != nullptr;
  }

  // For tests only: the SONAME opened wherever `soname` is asked for, to
  // make a library's load fail on purpose (a name no library has). Set
  // before the library is first loaded; an empty `instead` undoes it.
  static void open_instead_for_tests(const std::string& soname, const std::string& instead);

 private:
  std::string soname_;
  void* handle_ = nullptr;
  std::string error_;
};

// A library's table of functions, filled when it was loaded, or the line
// that says why it could not be: "cannot load WHAT (SONAME): REASON".
template <class Functions>
struct LoadedLibrary {
  Functions functions{};
  std::string error;
  bool ok() const { return error.empty(); }
  // The table, or nullptr with `why` set to the error.
  const Functions* get(std::string& why) const {
    why = error;
    return ok() ? &functions : nullptr;
  }
};

// The line for a library that could not be loaded.
std::string cannot_load(const std::string& what, const SharedLibrary& library);

// Opens `soname` and fills the table with `find(library, functions)`;
// `what` names the library in the error line.
template <class Functions, class Find>
LoadedLibrary<Functions> load_library(const std::string& what, const std::string& soname, Find find) {
  LoadedLibrary<Functions> loaded;
  SharedLibrary library(soname);
  if (!library.loaded() || !find(library, loaded.functions)) {
    loaded.functions = Functions{};
    loaded.error = cannot_load(what, library);
  }
  return loaded;
}

}  // namespace pc

// One entry of a library's list: its pointer in the table, typed by the
// library's declaration of the function.
#define KORVUN_LIBRARY_FUNCTION(name) decltype(&::name) name = nullptr;
// One entry of a library's list found in the library `library` into the
// table `f` (inside load_library's `find`): `X(a) X(b) true` is a chain.
#define KORVUN_LIBRARY_FIND(name) library.find(f.name, #name) &&
