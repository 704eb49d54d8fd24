// The tidy check's bad input: the size of a size, which clang-tidy reports.
unsigned long Size() { return sizeof(sizeof(int)); }
