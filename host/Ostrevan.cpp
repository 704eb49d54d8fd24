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
  // Before anything can load a library by a bare name: what the program
  // and the framework load that way must not come from a library planted
  // in the working directory or a folder on PATH. The press loads Krellix
  // by its full path beside the program.
  RestrictLibrarySearch();
  Application->Initialize();
  Application->MainFormOnTaskBar = true;
  Application->CreateForm(Form1);
  Application->Run();
  return 0;
}
