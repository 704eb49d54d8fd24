// The main form: a button that runs the library test and a memo that shows
// its outcome. Its controls and its handler are bound by name from the form
// resource TFORM1 (Unit1.form).
#pragma once

#include "forms/button.h"
#include "forms/forms.h"
#include "forms/memo.h"
#include "runtime/dynlib.h"

class TForm1 : public TForm {
 public:
  using TForm::TForm;

  // Published: the form resource fills these and binds to this by name.
  TButton* Button1 = nullptr;
  TMemo* Memo1 = nullptr;
  void Button1Click(TObject* Sender);

 private:
  // The library's module when it was still loaded after the last press's
  // release: the next press compares it with the file before it runs it.
  HMODULE kept_library_ = nullptr;
  // What its file held when a press mapped it, held unchanged through the
  // load; unnoted when that press could not hold the file, and the image
  // alone is then compared with the file.
  bool kept_noted_ = false;
  FileContents kept_contents_;
};

template <>
const TPublishedTable& PublishedOf<TForm1>();

extern TForm1* Form1;
