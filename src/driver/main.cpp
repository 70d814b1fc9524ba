// moxcv: converts the pictures of pic.pak into BMP or PIC files.
#include "driver/command_main.h"

int main(int argc, char** argv) { return moxcv::moxcv_main(argc, argv); }
