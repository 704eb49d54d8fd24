// Ostrevan's start-up block.
//
// The platform's units are initialised before this runs, in their fixed
// order: the run-time (its message texts), then the forms (the class
// registry and the Application object). Unit1 has no initialisation of its
// own. They are finalised in reverse order after this returns.
#include <windows.h>

#include "Unit1.h"
#include "forms/application.h"
#include "runtime/dynlib.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  // Before anything can load a library by a bare name: the press loads
  // Krellix that way, and must find only the one beside the program, not
  // one planted in the working directory or a folder on PATH.
  RestrictLibrarySearch();
  Application->Initialize();
  Application->MainFormOnTaskBar = true;
  Application->CreateForm(Form1);
  Application->Run();
  return 0;
}
