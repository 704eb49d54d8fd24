// The message table: its texts, its language, and its reading at start-up.
#include "runtime/messages.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "test_support.h"

namespace {

const struct {
  unsigned id;
  const wchar_t* text;
} kTable[] = {
    {65476, L"外部例外 %x"},
    {65486, L"モジュール '%1:s' のアドレス %0:p でアドレス %3:p に対する%2:s違反がおきました。"},
    {65487, L"アクセス違反"},
    {65488, L"読み取り"},
    {65489, L"書き込み"},
    {65504, L"不正な浮動小数点数演算命令"},
    {65505, L"0 による浮動小数点数除算"},
    {65506, L"浮動小数点数のオーバーフロー"},
    {65507, L"浮動小数点数のアンダーフロー"},
    {65510, L"アドレス %0:p でアドレス %2:p に対する%1:s違反がおきました。"},
    {65512, L"スタックオーバーフロー"},
    {65513, L"CTRL-C"},
    {65514, L"特権命令"},
    {65533, L"ゼロによる除算"},
    {65534, L"範囲チェックエラー"},
    {65535, L"整数のオーバーフロー"},
};

// What LoadStringW gives for `id` from this program, read by the system.
UnicodeString SystemLoadString(unsigned id) {
  wchar_t buffer[256];
  int n = LoadStringW(GetModuleHandleW(nullptr), id, buffer, 256);
  return UnicodeString(buffer, n);
}

// A static object of ordinary priority, as the application object is: the
// start-up texts must already be there when it is built.
struct SeenAtStaticInit {
  SeenAtStaticInit() : div_by_zero(StartupText(65533)), control_c(StartupText(65513)) {}
  UnicodeString div_by_zero;
  UnicodeString control_c;
} seen_at_static_init;

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD lang, LONG_PTR param) {
  reinterpret_cast<std::vector<LANGID>*>(param)->push_back(lang);
  return TRUE;
}

}  // namespace

TEST(MessagesTest, TableHoldsEveryTextExactly) {
  for (const auto& row : kTable) {
    EXPECT_EQ(SystemLoadString(row.id), UnicodeString(row.text)) << "entry " << row.id;
    EXPECT_EQ(LoadRuntimeString(row.id), UnicodeString(row.text)) << "entry " << row.id;
  }
  EXPECT_TRUE(LoadRuntimeString(65477).IsEmpty()) << "an entry that does not exist reads as empty";
}

// The texts are neutral, so the system finds them whatever language the
// thread, the user or the system prefers.
TEST(MessagesTest, SameTextsUnderEveryThreadLanguage) {
  const LANGID original = GetThreadUILanguage();
  for (LANGID lang : {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                      MAKELANGID(LANG_JAPANESE, SUBLANG_JAPANESE_JAPAN),
                      MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN)}) {
    SetThreadUILanguage(lang);
    SetThreadLocale(MAKELCID(lang, SORT_DEFAULT));
    for (const auto& row : kTable) {
      EXPECT_EQ(SystemLoadString(row.id), UnicodeString(row.text))
          << "entry " << row.id << " under language 0x" << std::hex << lang;
    }
  }
  SetThreadUILanguage(original);
  SetThreadLocale(MAKELCID(original, SORT_DEFAULT));
}

TEST(MessagesTest, EveryBlockIsInTheNeutralLanguageOnly) {
  for (unsigned block :
       {65476u / 16 + 1, 65486u / 16 + 1, 65504u / 16 + 1, 65512u / 16 + 1, 65533u / 16 + 1}) {
    std::vector<LANGID> langs;
    EnumResourceLanguagesW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(6), MAKEINTRESOURCEW(block),
                           CollectLanguage, reinterpret_cast<LONG_PTR>(&langs));
    ASSERT_EQ(langs.size(), 1u) << "string block " << block;
    EXPECT_EQ(langs[0], MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)) << "string block " << block;
  }
}

TEST(MessagesTest, FixedTextsAreReadBeforeStaticObjects) {
  EXPECT_EQ(seen_at_static_init.div_by_zero, UnicodeString(L"ゼロによる除算"));
  EXPECT_EQ(seen_at_static_init.control_c, UnicodeString(L"CTRL-C"));
  const unsigned fixed[] = {65533, 65534, 65535, 65504, 65505, 65506,
                            65507, 65514, 65512, 65513, 65487};
  for (unsigned id : fixed) {
    EXPECT_FALSE(StartupText(id).IsEmpty()) << "entry " << id << " not read at start-up";
    EXPECT_EQ(StartupText(id), LoadRuntimeString(id)) << "entry " << id;
  }
  // Nothing else is read at start-up.
  for (unsigned id : kStartupEntries) {
    EXPECT_NE(std::find(std::begin(fixed), std::end(fixed), id), std::end(fixed))
        << "entry " << id << " is read at start-up; this test does not know it";
  }
  // The texts built when a fault happens are not read ahead.
  for (unsigned id : {65476u, 65486u, 65488u, 65489u, 65510u}) {
    EXPECT_TRUE(StartupText(id).IsEmpty()) << "entry " << id;
  }
  // Read once: the static object above still shares the start-up copy.
  EXPECT_EQ(seen_at_static_init.div_by_zero.c_str(), StartupText(65533).c_str());
  EXPECT_EQ(StartupText(65507).c_str(), StartupText(65507).c_str());
}

// CTest runs this program under several locales and names the language the
// run must see, so a run that silently fell back to another locale fails.
TEST(MessagesTest, RunsUnderTheLocaleCTestAskedFor) {
  const char* want = std::getenv("RUNTIME_EXPECT_LANGID");
  if (want == nullptr) GTEST_SKIP() << "no locale asked for";
  const LANGID expected = static_cast<LANGID>(std::strtoul(want, nullptr, 16));
  EXPECT_EQ(PRIMARYLANGID(GetUserDefaultUILanguage()), PRIMARYLANGID(expected));
  EXPECT_EQ(PRIMARYLANGID(GetSystemDefaultLangID()), PRIMARYLANGID(expected));
}
