// The host's fatal exit, for a failure the process cannot go on from.
#pragma once

// Prints "Error: MESSAGE" on standard error and ends the process with exit
// code 1.
[[noreturn]] void host_fatal(const char* message);
