// What runs when an exception escapes or unwinding fails. The C++ runtime's own handler
// writes the exception's type name to the standard error stream, which a Windows program
// like ours does not have, and brings the runtime's type-name demangler along for it. Ours
// ends the program the same way without that text.
#include <cstdlib>

namespace __gnu_cxx {

void __verbose_terminate_handler()
{
  std::abort();
}

}  // namespace __gnu_cxx
