#include <windows.h>

#include "app/vantro_chat_win.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return vantro::run_vantro_chat(); }
