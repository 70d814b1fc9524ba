// Standard input, output and error, made sure of before any file is opened.
//
// A command started with one of them closed would give that number to the
// first file it opens, and what it prints would land in a picture. Each
// closed one is opened on the null device the wrong way round (standard
// input for writing, output and error for reading), so that using it fails
// as using a closed one would, and no file can take its number.
#pragma once

namespace moxcv {

// False if a closed one could not be filled: the command must not go on.
bool open_standard_descriptors();

}  // namespace moxcv
