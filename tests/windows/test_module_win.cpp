// A DLL that does nothing: loaded by the holder, so that a test can ask who
// holds a loaded module.
#include <windows.h>

extern "C" __declspec(dllexport) int quorvel_test_module_answer() { return 42; }

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
