#pragma once

// Export macro of the transforms module (UtilGif).
#if defined(_WIN32)
#if defined(UTILGIF_BUILDING)
#define UTILGIF_API __declspec(dllexport)
#elif defined(UTILGIF_NO_DLLIMPORT)
#define UTILGIF_API
#else
#define UTILGIF_API __declspec(dllimport)
#endif
#else
#define UTILGIF_API __attribute__((visibility("default")))
#endif
