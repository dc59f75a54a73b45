// Keeps Windows from loading libraries out of the folder the program was started
// from (a downloads folder can hold planted DLLs). Call before anything else.
#pragma once

void RestrictDllSearchToSystem();
