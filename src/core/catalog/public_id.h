#pragma once

#include <QString>

namespace kestrin {

// 12 bytes from the operating system's strong random source as 24 lowercase
// hexadecimal digits: names an album on the backend and in its public link.
QString generate_album_public_id();

}  // namespace kestrin
