// The example's library: one exported function.
#pragma once

#ifdef GREETING_BUILD
#define GREETING_API __declspec(dllexport)
#else
#define GREETING_API __declspec(dllimport)
#endif

extern "C" GREETING_API const char* __stdcall GreetingText();
