// Form streams of the tests' own: a form that uses what TFORM1 does not, and
// streams that name a class, property, field, method or value the framework
// does not know, each refused with an error that names it.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "test_app.h"

namespace {

// The pointers start null, so a non-null one after Create shows that the loader filled it from the
// stream. clicked_by keeps the Sender, which proves both that OnClick reached the handler and
// which component raised it.
class TTestForm : public TForm {
 public:
  using TForm::TForm;
  TButton* Button1 = nullptr;
  TMemo* Memo1 = nullptr;
  void Button1Click(TObject* Sender) { clicked_by = Sender; }
  TObject* clicked_by = nullptr;
};

}  // namespace

// This stands outside the unnamed namespaces because a specialisation must be declared in a scope
// that encloses its template. It comes ahead of the tests because it must be seen before the first
// use of PublishedOf for this class.
template <>
const TPublishedTable& PublishedOf<TTestForm>() {
  static constexpr TPublishedField fields[] = {
      PUBLISHED_FIELD(TTestForm, Button1),
      PUBLISHED_FIELD(TTestForm, Memo1),
  };
  static constexpr TPublishedMethod methods[] = {
      PUBLISHED_METHOD(TTestForm, Button1Click),
  };
  // The arrays and the table are static because the caller gets a reference that has to stay valid
  // after the return. A name in neither array is refused, as Button2 and Button2Click are in the
  // cases below.
  static constexpr TPublishedTable table = PUBLISHED_TABLE(TTestForm, fields, methods);
  return table;
}

namespace {

// Returns a copy of the raw bytes, so a test can cut or change a stream without touching the
// resource in the module. A missing resource is recorded as a failure and gives an empty vector;
// the ASSERT macros cannot be used in a function that returns a value.
std::vector<unsigned char> Resource(const wchar_t* name) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC info = FindResourceW(module, name, reinterpret_cast<LPCWSTR>(RT_RCDATA));
  EXPECT_NE(info, nullptr) << name;
  if (info == nullptr) return {};
  auto* data = static_cast<const unsigned char*>(LockResource(LoadResource(module, info)));
  return std::vector<unsigned char>(data, data + SizeofResource(module, info));
}

// The message of the EReadError that making the form raised.
template <class T>
std::wstring ReadError(const std::vector<unsigned char>& stream) {
  // Taken before the attempt, so that the handler can tell whether a half-made form was removed
  // from the application again.
  const int before = Application->ComponentCount();
  try {
    std::unique_ptr<T> form(TForm::CreateFromStream<T>(Application, stream.data(), stream.size()));
    // Reached only when the stream was accepted. No expected message equals this text, so the
    // caller's comparison fails and shows it. An exception of another type is not caught here and
    // fails the test through GoogleTest.
    return L"(no error)";
  } catch (const EReadError& e) {
    EXPECT_EQ(Application->ComponentCount(), before) << "a failed form was left behind";
    return e.Message().c_str();
  }
}

// Position and size as one string, such as "120,70 75x25", so that one comparison covers four
// numbers and a failure prints them together.
std::string Bounds(TWinControl* c) {
  return std::to_string(c->Left()) + "," + std::to_string(c->Top()) + " " +
         std::to_string(c->Width()) + "x" + std::to_string(c->Height());
}

TEST(FormStream, BuildsAFormByNameInStreamOrder) {
  std::unique_ptr<TTestForm> form(TForm::Create<TTestForm>(Application));
  ASSERT_NE(form->Button1, nullptr);
  ASSERT_NE(form->Memo1, nullptr);
  EXPECT_STREQ(form->ClassName(), L"TTestForm");
  EXPECT_STREQ(form->Name().c_str(), L"Test1");
  EXPECT_STREQ(form->Caption().c_str(), L"It's a test\r\nform");
  EXPECT_EQ(form->Button1->Owner(), form.get());
  EXPECT_EQ(form->Button1->Parent(), form.get());
  EXPECT_EQ(form->FindComponent(L"Memo1"), form->Memo1);
  EXPECT_EQ(form->Memo1->Lines->Count(), 2);
  EXPECT_EQ(form->Memo1->Font().Style(), (1u << fsBold) | (1u << fsItalic));
  EXPECT_FALSE(form->Memo1->ParentFont()) << "a font of its own ends ParentFont";
  EXPECT_TRUE(form->Button1->ParentFont());
  EXPECT_EQ(form->Memo1->Color(), clWhite);
  // TabOrder, not stream order, decides the window order.
  EXPECT_EQ(GetWindow(form->Handle(), GW_CHILD), form->Button1->Handle());

  // Click goes through the bound event, so clicked_by changes only if the loader turned the method
  // name in the stream into a call on this form.
  form->Button1->Click();
  EXPECT_EQ(form->clicked_by, form->Button1) << "OnClick is bound to Button1Click";

  form->Show();
  RECT window;
  GetWindowRect(form->Handle(), &window);
  EXPECT_EQ(window.left, 40) << "poDesigned keeps Left and Top";
  EXPECT_EQ(window.top, 50);
  EXPECT_EQ(Bounds(form->Memo1), "0,0 200x40");
  EXPECT_EQ(Bounds(form->Button1), "120,70 75x25");
  // alTop stretches across; akRight + akBottom follow that corner.
  form->SetClientWidth(260);
  form->SetClientHeight(130);
  Pump(50);
  EXPECT_EQ(Bounds(form->Memo1), "0,0 260x40");
  // The client area was 200x100 and grows by 60 and 30. The button keeps its size and its distance
  // to the bottom right corner, so 120+60 gives 180 and 70+30 gives 100.
  EXPECT_EQ(Bounds(form->Button1), "180,100 75x25");
}

TEST(FormStream, UnknownNamesAndValuesAreRefusedByName) {
  // The path in a message stops at the element at fault: Test1 for the form, Test1.Button1 for a
  // component, and a property name after that when its value is wrong. The texts are compared
  // whole, so a reworded error has to be changed here too.
  struct Case {
    const wchar_t* resource;
    const wchar_t* message;
  } const cases[] = {
      {L"BAD_CLASS", L"Error reading Test1.Button1: class TButtn is not registered"},
      {L"BAD_PROPERTY", L"Error reading Test1.Button1: TButton has no property Captoin"},
      {L"BAD_FIELD", L"Error reading Test1.Button2: TTestForm has no published field Button2"},
      {L"BAD_METHOD",
       L"Error reading Test1.Button1.OnClick: TTestForm has no published method Button2Click"},
      {L"BAD_IDENT",
       L"Error reading Test1.Memo1.Align: alBotom is not a value of TAlign (alNone, alTop, "
       L"alBottom, alLeft, alRight, alClient)"},
      {L"BAD_TYPE", L"Error reading Test1.Button1.Left: An integer was expected, not a string"},
      {L"WRONG_CLASS",
       L"Error reading Test1.Button1: the published field TTestForm.Button1 is a TButton, the "
       L"stream makes a TMemo"},
      {L"MISSING_FIELD",
       L"Error reading Test1: no component in the stream for the published field "
       L"TTestForm.Memo1"},
      {L"WRONG_ROOT", L"Error reading Test1: the stream describes a TOtherForm, not a TTestForm"},
      {L"NESTED", L"Error reading Test1.Button1.Memo1: TButton cannot hold controls"},
      {L"FORM_PROPERTY", L"Error reading Test1: TTestForm has no property Lines.Strings"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadError<TTestForm>(Resource(c.resource)), c.message) << c.resource;
  }
}

TEST(FormStream, DamagedStreamsAreRefused) {
  const std::vector<unsigned char> good = Resource(L"TFORM1");
  // Fatal on purpose: offset 22 is written below without a bounds check.
  ASSERT_GT(good.size(), 100u);
  // Every cut short of the whole stream, and a byte too many.
  for (std::size_t n = 0; n <= good.size(); ++n) {
    std::vector<unsigned char> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    // At the full length the uncut stream would be valid, so a byte is added to make this last
    // pass a damaged stream as well.
    if (n == good.size()) cut.push_back(0);
    std::wstring message = ReadError<TForm1>(cut);
    // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
    // The offset and the reason after the prefix differ from cut to cut.
    EXPECT_EQ(message.rfind(L"The form stream TForm1 is damaged at offset ", 0), 0u)
        << n << " bytes: " << message;
  }
  std::vector<unsigned char> bad_type = good;
  // The sum walks the stream: 4 bytes of signature, then TForm1, Form1 and Left, each with a
  // length byte in front. That is 4+7+6+5 = 22, the offset the message must name.
  bad_type[4 + 1 + 6 + 1 + 5 + 1 + 4] = 0x42;  // the type of TForm1's first value, Left
  EXPECT_EQ(ReadError<TForm1>(bad_type),
            L"The form stream TForm1 is damaged at offset 22: a value has an unknown type");
}

// A stream of one TTestForm with one property, built by hand so that any
// name can stand in it.
std::vector<unsigned char> StreamWith(const std::string& property, const std::string& ident) {
  std::vector<unsigned char> s = {'O', 'F', 'S', '1'};
  auto name = [&s](const std::string& n) {
    s.push_back(static_cast<unsigned char>(n.size()));
    s.insert(s.end(), n.begin(), n.end());
  };
  name("TTestForm");
  name("Test1");
  name(property);
  s.push_back(0x05);  // an identifier
  name(ident);
  s.push_back(0);
  s.push_back(0);
  return s;
}

TEST(FormStream, NamesAreReadAsTheFormCompilerWritesThem) {
  // The table the compiler's own test reads too: a name either side takes
  // and the other refuses would make a form that builds and cannot load.
  const std::vector<unsigned char> table = Resource(L"STREAM_NAMES");
  std::istringstream lines(std::string(table.begin(), table.end()));
  int rows = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    std::string name, plain, property;
    row >> name >> plain >> property;
    ++rows;
    const std::wstring damaged = L"The form stream TTestForm is damaged";
    std::wstring as_ident = ReadError<TTestForm>(StreamWith("Color", name));
    std::wstring as_property = ReadError<TTestForm>(StreamWith(name, "clBtnFace"));
    EXPECT_EQ(as_ident.rfind(damaged, 0) != 0, plain == "yes")
        << name << " as an identifier: " << testing::PrintToString(as_ident);
    EXPECT_EQ(as_property.rfind(damaged, 0) != 0, property == "yes")
        << name << " as a property's name: " << testing::PrintToString(as_property);
  }
  EXPECT_GT(rows, 0) << "the table of names is empty";
}

TEST(FormStream, AMissingResourceIsAnError) {
  try {
    std::unique_ptr<TFormWithoutStream> form(TForm::Create<TFormWithoutStream>(Application));
    ADD_FAILURE() << "made a form without its resource";
  } catch (const EReadError& e) {
    // The resource name is the class name in capitals.
    EXPECT_STREQ(e.Message().c_str(),
                 L"The form resource TFORMWITHOUTSTREAM of TFormWithoutStream is missing");
  }
}

}  // namespace
