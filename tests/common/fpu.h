// The thread's floating-point state: the x87 control and status words and
// the SSE control register.
#pragma once

namespace common {

// The control word's defined fields: masks, precision, rounding and the
// infinity bit. Bit 6 is reserved; some processors read it back as 1
// whatever was loaded (0x1332 reads as 0x1372 there).
constexpr unsigned short kX87DefinedFields = 0x1F3F;

// The control word as the processor stores it, reserved bits included.
inline unsigned short X87ControlWordAsStored() {
  unsigned short cw;
  __asm__ __volatile__("fnstcw %0" : "=m"(cw));
  return cw;
}

inline unsigned short X87ControlWord() { return X87ControlWordAsStored() & kX87DefinedFields; }

// Pending exception flags are cleared first: loading a word that unmasks one
// would make the next x87 instruction trap.
inline void SetX87ControlWord(unsigned short cw) {
  __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(cw));
}

inline unsigned short X87StatusWord() {
  unsigned short sw;
  __asm__ __volatile__("fnstsw %0" : "=m"(sw));
  return sw;
}

inline void ClearX87Exceptions() { __asm__ __volatile__("fnclex"); }

inline unsigned Mxcsr() {
  unsigned v;
  __asm__ __volatile__("stmxcsr %0" : "=m"(v));
  return v;
}

inline void SetMxcsr(unsigned v) { __asm__ __volatile__("ldmxcsr %0" : : "m"(v)); }

}  // namespace common
