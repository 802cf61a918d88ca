#pragma once

// The "OSRoot:" namespace: host paths whose rest is an operating-system path.

#include <UtilGif/host/ZuNamespace.h>

namespace ZuOs {

// The namespace's provider; lives for the whole process.
IZuNamespace& Namespace();

} // namespace ZuOs
