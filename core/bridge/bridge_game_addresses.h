// The addresses and thresholds of this game that the bridge's mechanisms are
// tied to. Everything here belongs to the game's code, not to the console:
// another game would have none of these loops at these places.
#pragma once

#include <cstdint>

// ---- Wait-loop fast-forward (bridge_idle.cpp) ---------------------------------
// The loop `LDA $D9 / BEQ` at $C0:84B2 that waits for the V-IRQ handler to set $D9.

inline constexpr uint8_t kWaitLoopPb = 0xC0;        // the loop's bank
inline constexpr uint16_t kWaitLoopLda = 0x84B2;   // LDA $D9
inline constexpr uint16_t kWaitLoopBeq = 0x84B4;   // BEQ back to the LDA
inline constexpr uint16_t kWaitLoopExit = 0x84B6;  // where the loop falls through (BEQ is two bytes)
inline constexpr uint8_t kWaitLoopFlag = 0xD9;     // the direct-page flag byte, D = 0
inline constexpr uint16_t kWaitLoopVtime = 216;    // the V-IRQ line the game programs for its handler
// The loop's code, checked once before the first fast-forward.
inline constexpr uint8_t kWaitLoopCode[4] = {0xA5, kWaitLoopFlag, 0xF0, 0xFC};

// ---- Vblank fast-forward (bridge_idle.cpp) ------------------------------------

// The game's HVBJOY polls (LDA $4212 or LDA $xx4212, then BPL or BMI back).
inline constexpr uint32_t kVblankWaitSites[] = {
    0xC0849E, 0xC084A1, 0xC084A3, 0xC084A6, 0xC20B51, 0xC20B57, 0xC20B82, 0xC20B87, 0xC2DB39, 0xC2DB3E, 0xC618D1,
    0xC618D6, 0xC8F40F, 0xC8F414, 0xC8F425, 0xC8F42A, 0xCA6D13, 0xCA6D18, 0xCC0538, 0xCC053D, 0xCC054E, 0xCC0553,
};
// The lowest bank of those sites: the step loop looks for them only from here up.
inline constexpr uint8_t kVblankWaitLowestBank = 0xC0;
// The fast-forward stays off up to this frame.
inline constexpr uint32_t kVblankFastForwardLastQuietFrame = 10;

// ---- Poll gates (bridge_idle.cpp) ---------------------------------------------

// Low 16 bits of the PCs where gate 1 (LDA/BIT abs; BMI/BPL back) applies.
inline constexpr uint16_t kPollGateOneSites[] = {0xE02C, 0xE06B, 0xE50D, 0xE526, 0xE609};

// ---- Diagnostics (bridge.cpp, bridge_snapshot.cpp) ----------------------------

// BRINDLE_YIELD_STACK_DIAG reports yield unwinds from this frame on.
inline constexpr uint32_t kYieldStackDiagFirstFrame = 5390;
// BRINDLE_C2WATCH traces the game's code from $C2:FC40 for this many bytes on.
inline constexpr uint32_t kC2WatchFirst = 0xC2FC40;
inline constexpr uint32_t kC2WatchSpan = 704;
