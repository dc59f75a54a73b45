/*
 * Exports one C-linkage, stdcall function that returns a fixed greeting string.
 */
#include "Greeting.h"

extern "C" GREETING_API const char* __stdcall GreetingText()
{
  return "Hello from the Tarvex example library.";
}
