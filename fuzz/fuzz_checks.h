// What every fuzz target checks about a composed picture and a message.
#pragma once

#include <string>

#include "compose/picture.h"

// A failure message is one line: text ending in its only line feed.
void check_message(const std::string& message);

// The picture has a size the writers can take; both writers at both widths
// produce files of the right length, and every PIC file decodes back to the
// picture's colours. Aborts on any difference.
void check_picture_writers(const moxcv::Picture& picture);
