// A library the program of tools/trial_needs_library.cc needs at its start: a test ships the
// program without it, so that the system's loader refuses to start it (on Windows the process
// ends with 0xC0000135, a DLL not found).
extern "C" __declspec(dllexport) int quill_trial_library_answer() { return 0; }
