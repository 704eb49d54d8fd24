// The tidy check's good input: nothing for clang-tidy to report.
int Positive(int x) { return x < 0 ? -x : x; }
