// Assertions for programmer errors: conditions the code itself guarantees, not
// anything a ROM, a state file, the environment or a caller outside the core
// can bring about (those are reported by return values).
//
// `BRINDLE_ASSERT(condition)` prints file:line and the condition's text on
// standard error and aborts when the condition is false. It is on in debug
// builds and in the sanitizer build, and compiled out otherwise: then the
// condition is not evaluated, so it must have no effects the code relies on.
#pragma once

#if !defined(NDEBUG) || defined(BRINDLE_SANITIZE_BUILD)
#define BRINDLE_ASSERT_ENABLED 1
#else
#define BRINDLE_ASSERT_ENABLED 0
#endif

[[noreturn, gnu::cold]] void brindle_assert_fail(const char* condition, const char* file, int line);

#if BRINDLE_ASSERT_ENABLED
#define BRINDLE_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : brindle_assert_fail(#condition, __FILE__, __LINE__))
#else
// Still parsed, never evaluated: names used only here stay in use.
#define BRINDLE_ASSERT(condition) static_cast<void>(sizeof(!(condition)))
#endif
