// The string type's sharing rules, decimal formatting and the formatter.
#include <climits>

#include "runtime/format.h"
#include "test_support.h"

// Exercises the reference-counted string, decimal conversion and the pattern formatter by
// comparing text, buffer addresses and owner counts. Equal c_str() addresses show that two strings
// share one buffer, and StringRefCount tells how many strings hold it. The conversion and
// formatting tests walk tables of cases and compare with strings built from literals, so they rely
// on the construction and equality that the earlier tests exercise. Where input must be rejected,
// ADD_FAILURE follows the call and is reached only if nothing was thrown.
TEST(UnicodeStringTest, EmptyOwnsNoBufferAndReadsAsEmptyText) {
  const UnicodeString values[] = {UnicodeString(), UnicodeString(nullptr), UnicodeString(L""),
                                  UnicodeString(L"abc", 0)};
  for (const UnicodeString& s : values) {
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.Length(), 0);
    // Stops the test on null, because the next check reads through this pointer.
    ASSERT_NE(s.c_str(), nullptr);
    EXPECT_EQ(s.c_str()[0], L'\0');
    EXPECT_EQ(StringRefCount(s), 0) << "an empty string must not own a buffer";
  }
}

TEST(UnicodeStringTest, CopiesShareUntilMadeUnique) {
  UnicodeString a(L"ゼロによる除算");
  UnicodeString b = a;
  UnicodeString c;
  c = b;
  EXPECT_EQ(a.c_str(), b.c_str());
  EXPECT_EQ(a.c_str(), c.c_str());
  // The three owners are a, the copy-constructed b and the copy-assigned c.
  EXPECT_EQ(StringRefCount(a), 3);

  UniqueString(b);
  EXPECT_NE(b.c_str(), a.c_str());
  EXPECT_EQ(b, a);
  EXPECT_EQ(StringRefCount(b), 1);
  // Detaching b gives up its share, so the old buffer drops from 3 owners to 2, a and c.
  EXPECT_EQ(StringRefCount(a), 2);

  // Already unique: stays where it is.
  const wchar_t* before = b.c_str();
  UniqueString(b);
  EXPECT_EQ(b.c_str(), before);

  UnicodeString empty;
  UniqueString(empty);
  EXPECT_TRUE(empty.IsEmpty());
}

TEST(UnicodeStringTest, WritingThroughUniqueDataLeavesSharersAlone) {
  UnicodeString a(L"abc");
  UnicodeString b = a;
  // UniqueData must detach b from a before handing out the writable pointer; otherwise this write
  // would show in both strings.
  b.UniqueData()[0] = L'x';
  EXPECT_EQ(a, UnicodeString(L"abc"));
  EXPECT_EQ(b, UnicodeString(L"xbc"));
}

TEST(UnicodeStringTest, AssignmentAndMoveKeepCountsRight) {
  UnicodeString a(L"text");
  // Self-assignment must not free the buffer.
  a = a;  // NOLINT(clang-diagnostic-self-assign-overloaded)
  EXPECT_EQ(a, UnicodeString(L"text"));
  EXPECT_EQ(StringRefCount(a), 1);

  // The cast selects the move constructor. The buffer changes hands without gaining an owner, so
  // the count stays 1 and the source reads as empty.
  UnicodeString b(static_cast<UnicodeString&&>(a));
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_EQ(StringRefCount(b), 1);
  UnicodeString c;
  c = static_cast<UnicodeString&&>(b);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(c, UnicodeString(L"text"));
  {
    UnicodeString d = c;  // NOLINT(performance-unnecessary-copy-initialization): counted
    EXPECT_EQ(StringRefCount(c), 2);
  }
  // The destructor of d has released its share at the end of the block, taking the count from 2
  // back to 1.
  EXPECT_EQ(StringRefCount(c), 1);
}

TEST(UnicodeStringTest, ConcatenationAndComparison) {
  UnicodeString a(L"ab");
  UnicodeString b(L"cd");
  EXPECT_EQ(a + b, UnicodeString(L"abcd"));
  EXPECT_EQ(StringRefCount(a), 1) << "operands are not changed";
  a += b;
  EXPECT_EQ(a, UnicodeString(L"abcd"));
  EXPECT_EQ(a.Length(), 4);
  // The terminator is read through c_str() because operator[] rejects an index equal to the
  // length.
  EXPECT_EQ(a.c_str()[4], L'\0');

  // Adding an empty string gives the other operand's buffer, no new one.
  UnicodeString e;
  UnicodeString s = b + e;
  EXPECT_EQ(s.c_str(), b.c_str());
  e += b;
  EXPECT_EQ(e.c_str(), b.c_str());

  EXPECT_NE(UnicodeString(L"ab"), UnicodeString(L"abc"));
  EXPECT_NE(UnicodeString(L"abc"), UnicodeString(L"abd"));
  EXPECT_EQ(UnicodeString(L"a\0b", 3).Length(), 3) << "counted text may hold zeros";
  // These differ only at index 2, behind the embedded zero. A comparison that stopped at the first
  // zero would see "a" in both and call them equal.
  EXPECT_NE(UnicodeString(L"a\0b", 3), UnicodeString(L"a\0c", 3));
}

TEST(UnicodeStringTest, IndexingIsZeroBasedAndChecked) {
  UnicodeString s(L"xyz");
  EXPECT_EQ(s[0], L'x');
  EXPECT_EQ(s[2], L'z');
  // With three characters the valid indexes are 0 to 2, so 3 is the first one past the end.
  for (int bad : {-1, 3, INT_MIN}) {
    try {
      (void)s[bad];
      ADD_FAILURE() << "index " << bad << " should raise ERangeError";
    } catch (const ERangeError& e) {
      EXPECT_EQ(e.Message(), UnicodeString(L"範囲チェックエラー"));
      // The object the array-bounds fault becomes, though no instruction faulted.
      EXPECT_EQ(e.ExceptionCode(), static_cast<unsigned long>(EXCEPTION_ARRAY_BOUNDS_EXCEEDED));
      EXPECT_EQ(e.ExceptionAddress(), nullptr);
    }
  }
}

// INT_MIN is the delicate case: its magnitude, 2147483648, does not fit in an int, so negating it
// as an int would overflow. INT_MIN + 1 is the lowest value that can be negated.
TEST(IntToStrTest, WholeRange) {
  const struct {
    int value;
    const wchar_t* text;
  } cases[] = {
      {0, L"0"},
      {1, L"1"},
      {-1, L"-1"},
      {42, L"42"},
      {-7, L"-7"},
      {10, L"10"},
      {1000000000, L"1000000000"},
      {INT_MAX, L"2147483647"},
      {INT_MIN, L"-2147483648"},
      {INT_MIN + 1, L"-2147483647"},
  };
  for (const auto& c : cases) EXPECT_EQ(IntToStr(c.value), UnicodeString(c.text)) << c.value;
}

TEST(FormatTest, Specifiers) {
  const UnicodeString name(L"ntdll.dll");
  // Only formatted as a number, never dereferenced.
  const void* p = reinterpret_cast<const void*>(0x7BC4A1F0);

  // Each Format call runs while this array is initialized, so an exception from one ends the test
  // before any comparison. The argument's own type matters as well as the specifier: 0xFFFFFFFFU
  // under %d stays 4294967295, while -1 under %u wraps to that same value. Precision counts digits
  // without the sign, so -7 under %.3d gives -007.
  const struct {
    UnicodeString got;
    const wchar_t* want;
  } cases[] = {
      {Format(L"%x", {0xE0001234UL}), L"E0001234"},
      {Format(L"%x", {0x1BU}), L"1B"},
      {Format(L"%.4x", {0x1BU}), L"001B"},
      // Pointers take as many digits as the processor's addresses have.
      {Format(L"%p", {static_cast<const void*>(nullptr)}), ADDRESS_PAD L"00000000"},
      {Format(L"%0:p", {p}), ADDRESS_PAD L"7BC4A1F0"},
      {Format(L"%1:s at %0:p", {p, name}), L"ntdll.dll at " ADDRESS_PAD L"7BC4A1F0"},
      // After an indexed specifier the next one takes the following argument.
      {Format(L"%1:s %s %0:s", {L"a", L"b", L"c"}), L"b c a"},
      {Format(L"%d|%5d|%-5d|%.3d", {-7, 42, 42, -7}), L"-7|   42|42   |-007"},
      {Format(L"%d", {INT_MIN}), L"-2147483648"},
      {Format(L"%u", {-1}), L"4294967295"},
      {Format(L"%d", {0xFFFFFFFFU}), L"4294967295"},
      {Format(L"100%% %s", {L"done"}), L"100% done"},
      {Format(L"%.2s|%4s", {L"abcdef", L"ab"}), L"ab|  ab"},
      {Format(L"no specifiers", {}), L"no specifiers"},
      {Format(L"", {1}), L""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, UnicodeString(c.want));
}

TEST(FormatTest, BadPatternsRaiseEConvertError) {
  const struct {
    const wchar_t* pattern;
    // Selects the argument list in the loop: 1 passes {5}, anything else {5, 6}. With two
    // arguments the valid indexes are 0 and 1, so %2:d is just out of range.
    int args;
  } cases[] = {
      {L"%z", 1},     // unknown type
      {L"%5", 1},     // no type
      {L"%", 1},      // cut short
      {L"%2:d", 2},   // index past the arguments
      {L"%d %d", 1},  // too few arguments
      {L"%s", 1},     // a number where a string is wanted
      {L"%p", 1},     // a number where a pointer is wanted
      {L"%.x", 1},    // precision without digits
  };
  for (const auto& c : cases) {
    try {
      if (c.args == 1) {
        Format(c.pattern, {5});
      } else {
        Format(c.pattern, {5, 6});
      }
      ADD_FAILURE() << "pattern " << Utf8(c.pattern, lstrlenW(c.pattern))
                    << " should raise EConvertError";
    } catch (const EConvertError& e) {
      // The wording is left open; only an empty message fails.
      EXPECT_FALSE(e.Message().IsEmpty());
    }
  }
}
