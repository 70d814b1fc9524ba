// The moxpak command, from its arguments to its exit status.
#pragma once

namespace moxcv {

int moxpak_main(int argc, char** argv);

}  // namespace moxcv
