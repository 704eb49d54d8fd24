/* Calls itself without end until the stack runs out: a stack overflow
   (0xC00000FD).

     i686-w64-mingw32-gcc -O2 -shared -o recursion.dll recursion.c
     x86_64-w64-mingw32-gcc -O2 -shared -o recursion.dll recursion.c */
static int Descend(int depth);

/* Called through a pointer the compiler cannot see through, so that it
   neither turns the recursion into a loop nor finds it endless. */
static int (*volatile descend)(int) = Descend;

static int Descend(int depth) {
  volatile char frame[64];
  frame[depth % 64] = 1;
  return descend(depth + 1) + frame[0];
}

__declspec(dllexport) int TestFunc(void) { return Descend(0); }
