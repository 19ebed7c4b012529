// The diagnostic switches and values taken from the process environment.
//
// Two kinds of switch: a presence switch is on when the variable exists,
// whatever its value (even empty); a value switch is on when the variable is
// set, not empty and does not begin with "0". Variables that carry a value
// (a number, a path, a mask, a mode name) are read as text.
//
// Every call reads the environment afresh; a caller that wants a variable
// read once keeps its own cache, so the tests can change a variable and reset
// that cache.
#pragma once

// On when the variable exists, even empty.
bool env_presence(const char* name);
// On when the variable is set, not empty and does not begin with "0".
bool env_value_switch(const char* name);
// The variable's text, or null when it is unset.
const char* env_text(const char* name);
