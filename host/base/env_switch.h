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

// The host's own variables: "BRINDLE_NAME" when set and not empty, else, when
// a game prefix is set, "PREFIX_NAME" the same way; null when neither is.
// Empty values count as unset. A name too long for the 96-character variable
// name reads as unset.
const char* host_env(const char* name);
// The game descriptor's environment prefix for `host_env`; copied, at most 31
// characters. Null or empty: no prefix.
void host_env_set_prefix(const char* prefix);
