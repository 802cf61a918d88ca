#pragma once

// Export macro of the image kit module (xImage).
#if defined(_WIN32)
#if defined(XIMAGE_BUILDING)
#define XIMAGE_API __declspec(dllexport)
#elif defined(UTILGIF_NO_DLLIMPORT)
#define XIMAGE_API
#else
#define XIMAGE_API __declspec(dllimport)
#endif
#else
#define XIMAGE_API __attribute__((visibility("default")))
#endif
