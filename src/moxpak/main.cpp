// moxpak: lists, extracts, builds and replaces the entries of a pic.pak.
#include "moxpak/moxpak_main.h"

int main(int argc, char** argv) { return moxcv::moxpak_main(argc, argv); }
